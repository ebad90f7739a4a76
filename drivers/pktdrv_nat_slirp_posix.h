// The NAT link's inner parts that tests reach (pktdrv_nat_slirp_posix.cpp).
#pragma once

#include <span>

#include "kernel/types.h"

// Frames of libslirp's that may wait for the driver at once.
inline constexpr int PKTDRV_NAT_QUEUE = 16;

// Velmora's hardware address on the virtual network: locally administered;
// libslirp learns it from the first frame.
inline constexpr u8 PKTDRV_NAT_HW[6] = {0x02, 0x56, 0x4D, 0x00, 0x00, 0x11};

// What libslirp's send_packet does: queues a frame for the driver's next
// read, or drops it (and counts) when PKTDRV_NAT_QUEUE frames already wait.
void pktdrv_nat_deliver(std::span<const u8> frame);
// Frames dropped since the link opened.
[[nodiscard]] u32 pktdrv_nat_dropped();
