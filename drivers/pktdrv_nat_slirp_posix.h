// The NAT link's inner parts that tests reach (pktdrv_nat_slirp_posix.cpp).
#pragma once

#include <span>

#include "kernel/types.h"
#include "net/net.h"

// Frames of libslirp's that may wait for the driver at once. libslirp
// sends as much as our window allows the moment our ACK reaches it, all
// within that one call: the ring holds a whole window, or the burst's tail
// is dropped and waits for libslirp's retransmission, a second or more
// (16 frames held 5 MB to 78 s).
inline constexpr int PKTDRV_NAT_QUEUE = 64;
static_assert(PKTDRV_NAT_QUEUE * TCP_MSS >= TCP_WINDOW, "a window's worth of segments fits the ring");

// Velmora's hardware address on the virtual network: locally administered;
// libslirp learns it from the first frame.
inline constexpr u8 PKTDRV_NAT_HW[6] = {0x02, 0x56, 0x4D, 0x00, 0x00, 0x11};

// What libslirp's send_packet does: queues a frame for the driver's next
// read, or drops it (and counts) when PKTDRV_NAT_QUEUE frames already wait.
void pktdrv_nat_deliver(std::span<const u8> frame);
// Frames dropped since the link opened.
[[nodiscard]] u32 pktdrv_nat_dropped();
