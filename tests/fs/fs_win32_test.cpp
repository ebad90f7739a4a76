// Host files on Windows: the directory search behind opendir and readdir,
// the sizes and cut names it lists, files that pass unchanged, and failed
// or stopped searches that keep no handle.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fs/fs.h"
#include "kernel/ek.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fsys = std::filesystem;


class FsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ek_init();
    fs_start(nullptr);
    while (ek_run_once() != 0) {
    }
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void make_file(const std::string& name, std::size_t bytes) const {
    std::ofstream f(dir_ / name, std::ios::binary);
    f << std::string(bytes, 'x');
  }
  temp_dir folder_;
  const fsys::path& dir_ = folder_.path();
};

TEST_F(FsWin32Test, ListingHasDotEntriesSizesAndCutNames) {
  make_file("one", 1);
  make_file("block", 512);
  make_file("big", 513);
  make_file("wraps", 512000);
  const std::string longname(40, 'n');
  make_file(longname, 10);
  fsys::create_directory(dir_ / "sub");

  const fs_interface* fs = fs_lookup();
  fs_dir d{};
  ASSERT_EQ(fs->opendir(&d, dir_.string().c_str()), 0);
  std::set<std::string> names;
  std::string first;
  fs_dirent e{};
  for (int i = 0; i < 20 && fs->readdir(&d, &e) == 0; ++i) {
    if (first.empty()) first = e.name;
    names.insert(e.name);
    const std::string n = e.name;
    const u32 want = n == "one" || n == "block" ? 1 : n == "big" ? 2 : n == "wraps" ? 1000 : n == "sub" ? 0 : e.size;
    EXPECT_EQ(e.size, want) << n;
  }
  EXPECT_NE(fs->readdir(&d, &e), 0);
  fs->closedir(&d);
  EXPECT_EQ(first, ".");
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "block", "big", "wraps", "sub", longname.substr(0, 31)}));
}

// Binary mode: the runtime's text mode would write "\r\r\n" for "\r\n" and
// end the read at the Ctrl+Z byte.
TEST_F(FsWin32Test, FilesPassUnchangedAndModeOneEmptiesThem) {
  const fs_interface* fs = fs_lookup();
  const std::string p = path("f.bin");
  const std::string data("line\r\nnext\n\x1A" "after", 17);
  int fd = fs->open(p.c_str(), FS_MODE_WRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->write(fd, data.data(), static_cast<int>(data.size())), 17);
  fs->close(fd);
  EXPECT_EQ(fsys::file_size(p), 17u);

  char buf[32] = {};
  fd = fs->open(p.c_str(), FS_MODE_READ);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 17);
  EXPECT_EQ(std::string(buf, 17), data);
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 0);
  fs->close(fd);

  fd = fs->open(p.c_str(), FS_MODE_WRITE);
  fs->close(fd);
  EXPECT_EQ(fsys::file_size(p), 0u);
  EXPECT_EQ(fs->open(path("missing").c_str(), FS_MODE_READ), -1);
}

// Only a file on disk opens: a device name opens the device (whose reads
// wait for the console or a line), in any folder; a folder does not open.
// A new file is made only where the name is free.
TEST_F(FsWin32Test, WhatIsNoFileOnDiskIsRefused) {
  const fs_interface* fs = fs_lookup();
  fsys::create_directory(dir_ / "sub");
  make_file("taken", 3);
  for (const std::string& name : {std::string("NUL"), path("sub")}) {
    EXPECT_EQ(fs->open(name.c_str(), FS_MODE_READ), FS_ERR_NOT_REGULAR) << name;
    EXPECT_EQ(fs->open(name.c_str(), FS_MODE_WRITE), FS_ERR_NOT_REGULAR) << name;
  }
  // The console opens only where there is one; either way it is no file.
  EXPECT_LT(fs->open("CON", FS_MODE_READ), 0);
  EXPECT_EQ(fs->open(path("taken").c_str(), FS_MODE_CREATE), FS_ERR_EXISTS);
  EXPECT_EQ(fsys::file_size(path("taken")), 3u);
  const int fd = fs->open(path("new").c_str(), FS_MODE_CREATE);
  ASSERT_GE(fd, 0);
  fs->close(fd);
  EXPECT_TRUE(fsys::exists(path("new")));
}

// A whole download replaces an older file of its name: the runtime's own
// rename would refuse to.
TEST_F(FsWin32Test, RenameReplacesAndRemoveDeletes) {
  const fs_interface* fs = fs_lookup();
  make_file("a.txt", 3);
  make_file("a.txt.part", 7);
  EXPECT_EQ(fs->rename(path("a.txt.part").c_str(), path("a.txt").c_str()), 0);
  EXPECT_EQ(fsys::file_size(path("a.txt")), 7u);
  EXPECT_FALSE(fsys::exists(path("a.txt.part")));
  EXPECT_NE(fs->rename(path("none").c_str(), path("b").c_str()), 0);
  EXPECT_EQ(fs->remove(path("a.txt").c_str()), 0);
  EXPECT_FALSE(fsys::exists(path("a.txt")));
  EXPECT_NE(fs->remove(path("a.txt").c_str()), 0);
}

// A failed opendir holds nothing a caller could leak by skipping closedir,
// and closedir gives back what a search stopped half-way holds.
TEST_F(FsWin32Test, FailedAndStoppedSearchesKeepNoHandle) {
  make_file("plain", 3);
  for (int i = 0; i < 5; ++i) make_file("f" + std::to_string(i), 1);
  const fs_interface* fs = fs_lookup();
  struct row {
    const char* what;
    std::string path;
  };
  // A path longer than a search pattern may be is refused, not searched
  // cut short.
  const std::string too_long = dir_.string() + "/" + std::string(300, 'p');
  for (const row& r : {row{"missing", path("nope")}, row{"a file", path("plain")}, row{"too long", too_long}}) {
    fs_dir d{};
    EXPECT_NE(fs->opendir(&d, r.path.c_str()), 0) << r.what;
    EXPECT_EQ(d.handle, nullptr) << r.what;
    EXPECT_FALSE(d.pending) << r.what;
    fs_dirent e{};
    EXPECT_NE(fs->readdir(&d, &e), 0) << r.what;
    fs->closedir(&d);
  }
  fs_dir d{};
  ASSERT_EQ(fs->opendir(&d, dir_.string().c_str()), 0);
  fs_dirent e{};
  EXPECT_EQ(fs->readdir(&d, &e), 0);
  ASSERT_NE(d.handle, nullptr);
  ASSERT_TRUE(d.pending);
  fs->closedir(&d);
  EXPECT_FALSE(d.pending);
  EXPECT_EQ(d.handle, nullptr);
}

}  // namespace
