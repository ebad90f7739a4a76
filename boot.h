// Boot sequence and main loop.
#pragma once

#include "console/con.h"
#include "drivers/pktdrv.h"

struct boot_options {
  const con_backend* console;  // the real terminal, or the memory grid in tests
  // The packet driver's start argument: its link (the host's capture link,
  // or the memory link) and what the command line gives it. Without a link
  // no driver is started, for tests that publish their own.
  pktdrv_config driver;
};

// Brings the system up in its fixed order; the processes it launches get
// their start events once the loop runs.
void boot_system(const boot_options& options);

// One pass of the main loop: run steps while events wait, then the resize
// check and the idle wait of at most wait_ms. Returns after the pass.
void boot_loop_pass(u32 wait_ms);

// How long the idle wait of a pass may be, at most max_ms: 0 while the packet
// driver may have more frames, 1 ms while anything else is pending (a queued
// event, a redraw, a key) or the TCP/IP process's tick is due, else until the
// next tick. Waits of 0 or 1 ms are given as asked.
[[nodiscard]] u32 boot_idle_wait(u32 max_ms);

// The longest idle wait of the real loop. Keys, frames and signals end a
// wait early; the bound caps how late a timer that a process checks from its
// own poll handler (rather than on the TCP/IP tick) can be seen.
inline constexpr u32 BOOT_IDLE_WAIT_MAX_MS = 100;

// How long the loop goes on without a wait after it took a frame, in
// microseconds: long enough for the peer's answer to a segment on a LAN to
// arrive, short enough to cost little CPU per exchange. Never while idle.
inline constexpr u32 BOOT_SPIN_US = 100;
// An empty pass that took longer than this was interrupted by the host: the
// machine is busy, and the loop does not spin for the pause that follows.
inline constexpr u32 BOOT_SPIN_PREEMPTED_US = 50;
inline constexpr u32 BOOT_SPIN_PAUSE_MS = 100;

[[noreturn]] void boot_main_loop();
