// The small host layer beneath the kernel: clock, waiting, randomness, the
// debugger output and process exit. Everything else host-specific lives in
// the back-end files of console/, drivers/ and fs/, each named for the
// platform it needs (*_posix, *_linux, *_win32) so the build takes only the
// host's own.
#pragma once

#include "kernel/types.h"

// The host platform's name as the system tells it to peers (the IRC
// client's CTCP VERSION answer): "linux", "win32". Each host's own file
// defines it.
extern const char plat_name[];

// Milliseconds from a monotonic clock, counted from the first call.
u32 plat_clock_ms();

// Something the idle wait can watch: a descriptor on a POSIX host, a HANDLE
// on Win32. Only platform/ and the back-end that made one look inside it.
struct plat_wait_handle {
  std::intptr_t raw;
};
static_assert(sizeof(std::intptr_t) >= sizeof(void*), "a Win32 HANDLE must fit");
// No handle: -1 is neither a descriptor nor a usable HANDLE (it is
// INVALID_HANDLE_VALUE).
inline constexpr plat_wait_handle PLAT_NO_WAIT = {-1};

// Waits until one of the registered handles is readable or the time-out
// passes; a signal also ends the wait. Returns at once with a zero time-out.
void plat_wait(u32 timeout_ms);
// Adding PLAT_NO_WAIT, or removing a handle that is not registered, does
// nothing.
void plat_wait_add(plat_wait_handle handle);
void plat_wait_remove(plat_wait_handle handle);
// Ends the current or the next wait at once. Safe to call from a signal
// handler: a signal that lands between the caller's last look at its flags
// and the start of the wait is not left waiting for the time-out.
void plat_wake();

// Unpredictable bits from the host (initial sequence numbers, query ids).
u32 plat_random_u32();

// The host's wall-clock time in its own zone, and the zone's offset from
// UTC then (the Date of a mail, RFC 5322 3.3). False when the host cannot
// tell.
struct plat_time {
  u16 year;
  u8 month;    // 1 .. 12
  u8 day;      // 1 .. 31
  u8 hour;
  u8 minute;
  u8 second;
  u8 weekday;  // 0 = Sunday
  s16 zone_minutes;  // east of UTC
};
[[nodiscard]] bool plat_local_time(plat_time* out);

// One finished debug-log line for the host's debugger output.
void plat_debug_output(const char* line);

// Whether the console is the program's alone, as when it was started from
// Explorer by a double-click: its window closes the moment the program
// ends. Never on a POSIX terminal.
[[nodiscard]] bool plat_console_own();
// On a console of its own, says so and waits for a key, so that what was
// printed can be read before the window closes; elsewhere does nothing.
void plat_hold_console();

// Ends the process. A failure (a status other than 0) on a console of its
// own waits for a key first.
[[noreturn]] void plat_exit(int status);
