#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <vector>

namespace fsys = std::filesystem;

temp_dir::temp_dir() {
  std::string pattern = (fsys::temp_directory_path() / "velmora-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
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

int temp_open_descriptors() {
  int n = 0;
  for (const auto& e : fsys::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}
