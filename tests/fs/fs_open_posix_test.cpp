// What the host's open refuses without waiting: a FIFO (whose open would
// block the system's one thread until a writer came), a folder, a device;
// and the exclusive create that a save's new file is made with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fs/fs.h"
#include "kernel/ek.h"
#include "tests/support/temp_dir.h"

namespace {

class FsOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    ek_init();
    fs_use_host(nullptr);
    fs_start(nullptr);
    while (ek_run_once() != 0) {
    }
    fs = fs_lookup();
  }
  temp_dir dir;
  const fs_interface* fs = nullptr;
};

TEST_F(FsOpenTest, WhatIsNoRegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  dir.folder("sub");
  dir.write("plain", "kept");
  const int before = temp_open_descriptors();
  struct row {
    const char* name;
    int mode;
  };
  // A blocking open of the FIFO for reading would hang here until the
  // test's time-out; for writing it would fail for want of a reader.
  for (row r : {row{"pipe", FS_MODE_READ}, row{"pipe", FS_MODE_WRITE}, row{"sub", FS_MODE_READ},
                row{"sub", FS_MODE_WRITE}, row{"/dev/null", FS_MODE_READ}, row{"/dev/zero", FS_MODE_WRITE}}) {
    EXPECT_EQ(fs->open(r.name, r.mode), FS_ERR_NOT_REGULAR) << r.name << " mode " << r.mode;
  }
  EXPECT_EQ(temp_open_descriptors(), before) << "a refused open kept its descriptor";
  EXPECT_STREQ(fs_error_text(FS_ERR_NOT_REGULAR), "not a regular file");

  // A regular file still opens, and reads block as files do (the open's
  // no-wait flag is taken off again).
  const int fd = fs->open("plain", FS_MODE_READ);
  ASSERT_GE(fd, 0);
  char buf[8] = {};
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 4);
  fs->close(fd);
  EXPECT_EQ(fs->open("missing", FS_MODE_READ), FS_ERR_FAILED);
}

TEST_F(FsOpenTest, CreateMakesOnlyANewFile) {
  dir.write("taken", "old");
  EXPECT_EQ(fs->open("taken", FS_MODE_CREATE), FS_ERR_EXISTS);
  const int fd = fs->open("new", FS_MODE_CREATE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->write(fd, "abc", 3), 3);
  fs->close(fd);
  EXPECT_EQ(fs->open("new", FS_MODE_CREATE), FS_ERR_EXISTS);
  // The taken file was not touched by the refused create.
  const int old = fs->open("taken", FS_MODE_READ);
  char buf[8] = {};
  EXPECT_EQ(fs->read(old, buf, sizeof buf), 3);
  fs->close(old);
}

}  // namespace
