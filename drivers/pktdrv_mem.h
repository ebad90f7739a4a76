// In-memory link back-end: a queue of frames to be read and a sink for the
// frames sent, so tests and the fuzz target run the packet driver's own
// receive and output paths without a network. Faults can be asked for: an
// open that fails, a read that fails; a sink that returns -1 fails a send.
#pragma once

#include <span>

#include "drivers/pktdrv.h"

extern const pktdrv_link pktdrv_mem_link;

// Frames that may wait to be read at once.
inline constexpr int PKTDRV_MEM_QUEUE = 4;

// Where sent frames go. The sink's result is the send's: 0, or -1 for a
// failure. Without a sink, sent frames are dropped.
using pktdrv_mem_sink = int (*)(std::span<const u8> frame);

// Closed, nothing queued, no faults, no sink; the link reports hw (6 bytes)
// as the adapter's hardware address when it is opened.
void pktdrv_mem_reset(const u8* hw);
void pktdrv_mem_set_sink(pktdrv_mem_sink sink);

// Queues a frame for the driver's next read: its first NET_BUF_SIZE bytes,
// as a capture of that size keeps them, and wire_len as its length on the
// wire. False, queuing nothing, when PKTDRV_MEM_QUEUE frames already wait.
bool pktdrv_mem_queue(std::span<const u8> frame, u32 wire_len);
// Queues the frame and runs the driver's poll handler once, as the kernel's
// run step does: it reads the frame and the stack answers at once.
void pktdrv_mem_receive(std::span<const u8> frame, u32 wire_len);
void pktdrv_mem_receive(std::span<const u8> frame);  // wire_len = frame.size()

// Faults: the next open fails with message (null: opens again); every read
// fails while on.
void pktdrv_mem_fail_open(const char* message);
void pktdrv_mem_fail_read(bool on);

// What the driver did with the link: whether it is open, and the address it
// was opened for.
[[nodiscard]] bool pktdrv_mem_is_open();
[[nodiscard]] ip_addr pktdrv_mem_opened_addr();
