// Boot sequence and main loop.
#pragma once

#include "console/con.h"

struct boot_options {
  const con_backend* console;  // the real terminal, or the memory grid in tests
  bool packet_driver;          // false in tests that publish their own driver
};

// The program's command line, read by the packet driver when it starts.
extern int boot_argc;
extern char** boot_argv;

// Brings the system up in its fixed order; the processes it launches get
// their start events once the loop runs.
void boot_system(const boot_options& options);

// One pass of the main loop: run steps while events wait, then the resize
// check and the idle wait of at most wait_ms. Returns after the pass.
void boot_loop_pass(u32 wait_ms);

[[noreturn]] void boot_main_loop();
