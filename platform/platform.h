// The small host layer beneath the kernel: clock, waiting, randomness, the
// debugger output and process exit. Everything else host-specific lives in
// console/, fs/'s host files and drivers/.
#pragma once

#include "kernel/types.h"

// The host platform's name, as the system tells it to peers (the IRC
// client's CTCP VERSION answer).
#if defined(_WIN32)
inline constexpr const char* PLAT_NAME = "win32";
#else
inline constexpr const char* PLAT_NAME = "linux";
#endif

// Milliseconds from a monotonic clock, counted from the first call.
u32 plat_clock_ms();

// Waits until one of the registered handles is readable or the time-out
// passes; a signal also ends the wait. Returns at once with a zero time-out.
void plat_wait(u32 timeout_ms);
void plat_wait_add(int handle);
void plat_wait_remove(int handle);
// Ends the current or the next wait at once. Safe to call from a signal
// handler: a signal that lands between the caller's last look at its flags
// and the start of the wait is not left waiting for the time-out.
void plat_wake();

// Unpredictable bits from the host (initial sequence numbers, query ids).
u32 plat_random_u32();

// One finished debug-log line for the host's debugger output.
void plat_debug_output(const char* line);

[[noreturn]] void plat_exit(int status);
