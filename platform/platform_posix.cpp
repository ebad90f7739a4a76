// POSIX host layer.
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int PLAT_MAX_WAIT = 4;
std::array<int, PLAT_MAX_WAIT> plat_handles{-1, -1, -1, -1};
// Self-pipe for plat_wake: its read end is part of every wait.
int plat_wake_pipe[2] = {-1, -1};

void plat_wake_setup() {
  if (plat_wake_pipe[0] < 0 && pipe2(plat_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    plat_wake_pipe[0] = plat_wake_pipe[1] = -1;
  }
}

u32 plat_now_raw() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                          static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

// A descriptor is an int; a handle holding anything else is none of ours.
int plat_fd_of(plat_wait_handle handle) {
  return handle.raw >= 0 && handle.raw <= INT_MAX ? static_cast<int>(handle.raw) : -1;
}

}  // namespace

bool plat_local_time(plat_time* out) {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &t) == nullptr) return false;
  *out = plat_time{static_cast<u16>(t.tm_year + 1900), static_cast<u8>(t.tm_mon + 1), static_cast<u8>(t.tm_mday),
                   static_cast<u8>(t.tm_hour),          static_cast<u8>(t.tm_min),     static_cast<u8>(t.tm_sec),
                   static_cast<u8>(t.tm_wday),          static_cast<s16>(t.tm_gmtoff / 60)};
  return true;
}

u32 plat_clock_ms() {
  static const u32 origin = plat_now_raw();
  return plat_now_raw() - origin;
}

void plat_wait_add(plat_wait_handle wait) {
  const int handle = plat_fd_of(wait);
  if (handle < 0) return;
  plat_wake_setup();
  for (int& h : plat_handles) {
    if (h == handle) return;
  }
  for (int& h : plat_handles) {
    if (h < 0) {
      h = handle;
      return;
    }
  }
}

void plat_wait_remove(plat_wait_handle wait) {
  const int handle = plat_fd_of(wait);
  if (handle < 0) return;
  for (int& h : plat_handles) {
    if (h == handle) h = -1;
  }
}

void plat_wake() {
  if (plat_wake_pipe[1] >= 0) {
    const char b = 0;
    (void)!write(plat_wake_pipe[1], &b, 1);  // a full pipe already wakes
  }
}

void plat_wait(u32 timeout_ms) {
  plat_wake_setup();
  std::array<pollfd, PLAT_MAX_WAIT + 1> fds{};
  nfds_t n = 0;
  if (plat_wake_pipe[0] >= 0) fds[n++] = pollfd{plat_wake_pipe[0], POLLIN, 0};
  for (int h : plat_handles) {
    if (h >= 0) fds[n++] = pollfd{h, POLLIN, 0};
  }
  // EINTR (a signal) simply ends the wait; the caller looks at its flags.
  (void)poll(fds.data(), n, static_cast<int>(timeout_ms));
  // Drained only when poll saw a wake-up in it: a read of the empty pipe
  // on every other return would be one more system call between a frame's
  // arrival and its reply. A byte that a signal wrote while poll was
  // interrupted makes the next wait return at once, and is drained there.
  if (plat_wake_pipe[0] >= 0 && fds[0].revents != 0) {
    char drain[64];
    while (read(plat_wake_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

#ifdef VELMORA_FUZZ_RANDOM
// Fuzz target only (never defined in the system's own build): the target
// supplies the values, so that a run replays exactly and a mutated reply can
// carry the id a service asked with.
u32 plat_fuzz_random_u32();
u32 plat_random_u32() { return plat_fuzz_random_u32(); }
#else
u32 plat_random_u32() {
  u32 v = 0;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  // No entropy source answered: fall back to the clock, which is still far
  // better than a fixed value.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<u32>(ts.tv_nsec) ^ static_cast<u32>(ts.tv_sec) * 2654435761u ^
         static_cast<u32>(getpid());
}
#endif

void plat_debug_output(const char* line) {
  static const int to_stderr = isatty(STDERR_FILENO) ? 0 : 1;
  if (to_stderr != 0) std::fputs(line, stderr);
}

// A terminal outlives the program that ran in it.
bool plat_console_own() { return false; }
void plat_hold_console() {}

void plat_exit(int status) {
  std::fflush(stdout);
  std::exit(status);
}
