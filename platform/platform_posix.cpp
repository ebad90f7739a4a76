// POSIX host layer.
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr int PLAT_MAX_WAIT = 4;
std::array<int, PLAT_MAX_WAIT> plat_handles{-1, -1, -1, -1};

u32 plat_now_raw() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<u32>(static_cast<unsigned long long>(ts.tv_sec) * 1000ull +
                          static_cast<unsigned long long>(ts.tv_nsec) / 1000000ull);
}

}  // namespace

u32 plat_clock_ms() {
  static const u32 origin = plat_now_raw();
  return plat_now_raw() - origin;
}

void plat_wait_add(int handle) {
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

void plat_wait_remove(int handle) {
  for (int& h : plat_handles) {
    if (h == handle) h = -1;
  }
}

void plat_wait(u32 timeout_ms) {
  std::array<pollfd, PLAT_MAX_WAIT> fds{};
  nfds_t n = 0;
  for (int h : plat_handles) {
    if (h >= 0) fds[n++] = pollfd{h, POLLIN, 0};
  }
  // EINTR (a signal) simply ends the wait; the caller looks at its flags.
  (void)poll(fds.data(), n, static_cast<int>(timeout_ms));
}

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

void plat_debug_output(const char* line) {
  static const int to_stderr = isatty(STDERR_FILENO) ? 0 : 1;
  if (to_stderr != 0) std::fputs(line, stderr);
}

void plat_exit(int status) {
  std::fflush(stdout);
  std::exit(status);
}
