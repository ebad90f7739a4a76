#include "support/temp_dir.h"

#include <fstream>
#include <random>

namespace fsys = std::filesystem;

// Named at random and made only if new (create_directory says so), on
// every host: mkdtemp is POSIX's alone.
temp_dir::temp_dir() {
  std::random_device random;
  for (int i = 0; i < 100 && path_.empty(); ++i) {
    fsys::path p = fsys::temp_directory_path() / ("velmora-test-" + std::to_string(random()));
    std::error_code ec;
    if (fsys::create_directory(p, ec)) path_ = p;
  }
  old_ = fsys::current_path();
  if (!path_.empty()) fsys::current_path(path_);
}

temp_dir::~temp_dir() {
  std::error_code ec;
  fsys::current_path(old_, ec);
  if (!path_.empty()) fsys::remove_all(path_, ec);
}

void temp_dir::file(const std::string& name, std::uintmax_t bytes) {
  { std::ofstream(path_ / name).put('x'); }
  fsys::resize_file(path_ / name, bytes);
}

void temp_dir::write(const std::string& name, const std::string& content) {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out << content;
}

void temp_dir::folder(const std::string& name) { fsys::create_directory(path_ / name); }

// Where the host shows a process's descriptors (/proc/self/fd); elsewhere
// 0, and the leak checks are the other hosts'. Under wine that folder is
// the emulator's own, whose count moves with its background work.
int temp_open_descriptors() {
#if defined(_WIN32)
  return 0;
#else
  int n = 0;
  for (const auto& e : fsys::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
#endif
}
