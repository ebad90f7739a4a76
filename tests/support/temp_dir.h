// A fresh folder under the system's temporary folder, made the current
// directory for the life of the object (the filesystem service works
// relative to it) and removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  // A file of `bytes` bytes ('x' and then zeros), or with this content.
  void file(const std::string& name, std::uintmax_t bytes);
  void write(const std::string& name, const std::string& content);
  void folder(const std::string& name);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path old_;
};

// Descriptors this process has open, to show that nothing was left open
// (0 on hosts that do not show them).
int temp_open_descriptors();
