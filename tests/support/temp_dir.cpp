#include "tests/support/temp_dir.h"

#include <random>
#include <string>

std::filesystem::path test_temp_dir(const char* prefix) {
  std::random_device random;
  for (int i = 0; i < 100; ++i) {
    std::filesystem::path p = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(p, ec)) return p;
  }
  return {};
}
