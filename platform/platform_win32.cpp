// Win32 host layer.
//
// The idle wait is WaitForMultipleObjects on the registered handles (the
// console's input handle, the capture's event) and an auto-reset event of
// our own that plat_wake sets: the console's control handler runs on a
// thread of the host's, and its wake must end a wait that has already begun.
// The clock is the performance counter, which is monotonic and far finer
// than the tick count's 10 to 16 ms.
#include "platform/platform.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform_win32.h"

namespace {

struct win_large_integer {
  long long quad;
};

WIN_API win_bool __stdcall QueryPerformanceCounter(win_large_integer* count);
WIN_API win_bool __stdcall QueryPerformanceFrequency(win_large_integer* frequency);
WIN_API win_handle __stdcall CreateEventA(void* security, win_bool manual_reset, win_bool initial, const char* name);
WIN_API win_bool __stdcall SetEvent(win_handle event);
WIN_API win_dword __stdcall WaitForMultipleObjects(win_dword count, const win_handle* handles, win_bool all,
                                                   win_dword ms);
WIN_API void __stdcall OutputDebugStringA(const char* text);
WIN_API win_dword __stdcall GetFileType(win_handle file);
WIN_API win_dword __stdcall GetCurrentProcessId();
// bcrypt: the system's preferred generator, with no algorithm handle.
WIN_API long __stdcall BCryptGenRandom(void* algorithm, unsigned char* buffer, unsigned long size,
                                       unsigned long flags);
constexpr unsigned long WIN_BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x00000002;
WIN_API win_dword __stdcall GetConsoleProcessList(win_dword* ids, win_dword count);
WIN_API win_bool __stdcall FlushConsoleInputBuffer(win_handle input);
// The leading fields of INPUT_RECORD: its type, then (for a key event)
// whether the key went down; the rest is room for the union.
struct plat_input_record {
  u16 type;
  u16 pad;
  win_bool key_down;
  unsigned char rest[12];
};
static_assert(sizeof(plat_input_record) == 20, "INPUT_RECORD");
constexpr u16 PLAT_KEY_EVENT = 1;
WIN_API win_bool __stdcall ReadConsoleInputW(win_handle input, plat_input_record* records, win_dword count,
                                             win_dword* read);
constexpr win_dword WIN_FILE_TYPE_CHAR = 2;

constexpr int PLAT_MAX_WAIT = 4;
std::array<win_handle, PLAT_MAX_WAIT> plat_handles{};
// Created on first use; its handle is read by the control handler's thread
// only after the main thread made it (plat_wait_add runs at boot).
win_handle plat_wake_event;

void plat_wake_setup() {
  if (plat_wake_event == nullptr) plat_wake_event = CreateEventA(nullptr, 0, 0, nullptr);
}

long long plat_counter() {
  win_large_integer c{};
  (void)QueryPerformanceCounter(&c);
  return c.quad;
}

long long plat_frequency() {
  win_large_integer f{};
  if (QueryPerformanceFrequency(&f) == 0 || f.quad <= 0) f.quad = 1000;
  return f.quad;
}

win_handle plat_handle_of(plat_wait_handle wait) {
  const win_handle h = reinterpret_cast<win_handle>(wait.raw);
  return win_handle_ok(h) ? h : nullptr;
}

}  // namespace

// The runtime's local and UTC times of one instant: their difference is
// the zone's offset then (the runtime has no tm_gmtoff here). The two
// differ by at most a day, across a year's end too.
bool plat_local_time(plat_time* out) {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return false;
  const std::tm* lp = std::localtime(&now);
  if (lp == nullptr) return false;
  const std::tm lt = *lp;
  const std::tm* up = std::gmtime(&now);
  if (up == nullptr) return false;
  const std::tm ut = *up;
  int days = lt.tm_yday - ut.tm_yday;
  if (lt.tm_year != ut.tm_year) days = lt.tm_year > ut.tm_year ? 1 : -1;
  const int minutes = days * 1440 + (lt.tm_hour - ut.tm_hour) * 60 + (lt.tm_min - ut.tm_min);
  *out = plat_time{static_cast<u16>(lt.tm_year + 1900), static_cast<u8>(lt.tm_mon + 1), static_cast<u8>(lt.tm_mday),
                   static_cast<u8>(lt.tm_hour),          static_cast<u8>(lt.tm_min),     static_cast<u8>(lt.tm_sec),
                   static_cast<u8>(lt.tm_wday),          static_cast<s16>(minutes)};
  return true;
}

u32 plat_clock_ms() {
  static const long long frequency = plat_frequency();
  static const long long origin = plat_counter();
  const long long ticks = plat_counter() - origin;
  // Split so that ticks * 1000 cannot overflow however long the run.
  return static_cast<u32>(ticks / frequency * 1000 + ticks % frequency * 1000 / frequency);
}

void plat_wait_add(plat_wait_handle wait) {
  const win_handle handle = plat_handle_of(wait);
  if (handle == nullptr) return;
  plat_wake_setup();
  for (win_handle h : plat_handles) {
    if (h == handle) return;
  }
  for (win_handle& h : plat_handles) {
    if (h == nullptr) {
      h = handle;
      return;
    }
  }
}

void plat_wait_remove(plat_wait_handle wait) {
  const win_handle handle = plat_handle_of(wait);
  if (handle == nullptr) return;
  for (win_handle& h : plat_handles) {
    if (h == handle) h = nullptr;
  }
}

void plat_wake() {
  if (plat_wake_event != nullptr) (void)SetEvent(plat_wake_event);
}

void plat_wait(u32 timeout_ms) {
  plat_wake_setup();
  std::array<win_handle, PLAT_MAX_WAIT + 1> handles{};
  win_dword n = 0;
  if (plat_wake_event != nullptr) handles[n++] = plat_wake_event;
  for (win_handle h : plat_handles) {
    if (h != nullptr) handles[n++] = h;
  }
  if (n == 0) {
    Sleep(timeout_ms);
    return;
  }
  // The wake event resets itself when it ends the wait; a handle that is
  // signalled ends it too, and the caller looks at everything again.
  (void)WaitForMultipleObjects(n, handles.data(), 0, timeout_ms);
}

u32 plat_random_u32() {
  u32 v = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<unsigned char*>(&v), sizeof v, WIN_BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
      0) {
    return v;
  }
  // No generator answered: the counter and the process id are still far
  // better than a fixed value.
  const long long c = plat_counter();
  return static_cast<u32>(c) ^ static_cast<u32>(c >> 32) * 2654435761u ^ GetCurrentProcessId();
}

// The debugger's output always; standard error too when it is redirected
// (a file or a pipe), as on POSIX hosts, so that a run's log can be kept. On
// the console it would draw over the desktop.
void plat_debug_output(const char* line) {
  OutputDebugStringA(line);
  static const bool to_stderr = [] {
    const win_handle err = GetStdHandle(WIN_STD_ERROR_HANDLE);
    return win_handle_ok(err) && GetFileType(err) != WIN_FILE_TYPE_CHAR;
  }();
  if (to_stderr) {
    std::fputs(line, stderr);
    std::fflush(stderr);
  }
}

// One process on the console, ours: nobody started us from a prompt, and
// the window goes when we do.
bool plat_console_own() {
  win_dword ids[4] = {};
  return GetConsoleProcessList(ids, 4) == 1;
}

void plat_hold_console() {
  if (!plat_console_own()) return;
  std::fputs("\nPress a key to close this window.\n", stdout);
  std::fflush(stdout);
  const win_handle in = GetStdHandle(WIN_STD_INPUT_HANDLE);
  if (!win_handle_ok(in)) return;
  (void)FlushConsoleInputBuffer(in);
  // Key presses only: the window's focus and mouse events are not an answer.
  for (;;) {
    plat_input_record rec{};
    win_dword read = 0;
    if (ReadConsoleInputW(in, &rec, 1, &read) == 0 || read == 0) return;
    if (rec.type == PLAT_KEY_EVENT && rec.key_down != 0) return;
  }
}

void plat_exit(int status) {
  std::fflush(stdout);
  if (status != 0) plat_hold_console();
  std::exit(status);
}
