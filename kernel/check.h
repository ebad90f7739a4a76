// Rules the system's own code keeps, checked where breaking one would
// otherwise go on quietly (a record linked twice makes the process list a
// loop, and the kernel spins for ever). A broken rule is a fault of the
// code, never of a peer or a user: remote input is bounded and refused
// where it arrives, not here.
//
// The checks stay on in every build: each costs a comparison, and a stop
// with the rule's name is worth more than a hang or a corrupted table in a
// build nobody debugs.
#pragma once

#include "kernel/types.h"

// The status a broken rule ends the program with (sysexits' EX_SOFTWARE).
inline constexpr int EK_CHECK_EXIT_STATUS = 70;

// Runs once before any stop, to give the terminal back (boot installs the
// console's restore). Null runs nothing.
using ek_exit_hook_fn = void (*)();
void ek_set_exit_hook(ek_exit_hook_fn hook);

// Ends the program: the exit hook, then text (one line) on standard output,
// then the host's exit with status. A stop from inside the hook skips it.
[[noreturn]] void ek_stop(const char* text, int status);

// Reports the rule (with the file and line of the check) in the debug log
// and on standard output, and stops with EK_CHECK_EXIT_STATUS.
[[noreturn]] void ek_check_failed(const char* rule, const char* file, int line);

// `rule` says what must hold, in words a reader of the message understands
// without the source: "a process record is launched only while it is not
// running".
// The caller's file and line come from the compiler's builtins (what
// std::source_location is made of; not every compiler we build with has
// that yet).
inline void ek_check(bool holds, const char* rule, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE()) {
  if (!holds) [[unlikely]]
    ek_check_failed(rule, file, line);
}
