/*
 * Runs the filesystem service against real files through the function table that fs_lookup
 * returns. The fixture gives each of its tests a new temporary folder, starts the kernel and then
 * the service, and runs the event loop until it is idle, so a lookup made in a test finds the
 * host's table. Two tests then swap that table: one by sending the service an exit event, the
 * other by publishing a second service under the same name. Both must drain the event loop again
 * before they check what a lookup returns.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "fs/fs.h"
#include "kernel/ek.h"

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-fs-XXXXXX").string();
    // mkdtemp writes the folder's real name over the X characters in place, so it needs the
    // string's own buffer, and dir_ is copied only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ek_init();
    fs_start(nullptr);
    while (ek_run_once() != 0) {
    }
  }
  void TearDown() override {
    // The tests leave files and subfolders behind, so the folder is removed with its contents. The
    // quotes keep a path with spaces as one argument.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void make_file(const std::string& name, std::size_t bytes) const {
    FILE* f = std::fopen(path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string data(bytes, 'x');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  std::string dir_;
};

TEST(FsBlocks, SizesInWholeBlocks) {
  struct row {
    unsigned long long bytes;
    u32 blocks;
  };
  // A started block counts as a whole one: 513 bytes take 2. 0x100000000 + 1024 bytes give 8388608
  // + 2 blocks, which is lost if the byte count is cut to 32 bits. The last row would need
  // 0x100000000 blocks, one more than a u32 holds, and must stay at the maximum instead of
  // wrapping to 0.
  for (row r : {row{0, 0}, row{1, 1}, row{512, 1}, row{513, 2}, row{512000, 1000}, row{512001, 1001},
                row{10485760, 20480}, row{0x100000000ull + 1024, 8388610},
                row{0xFFFFFFFFull * 512 + 1, 0xFFFFFFFFu}}) {
    EXPECT_EQ(fs_blocks_of(r.bytes), r.blocks) << r.bytes;
  }
}

TEST_F(FsTest, ListingHasDotEntriesSizesAndCutNames) {
  make_file("one", 1);
  make_file("big", 513);
  std::string longname(40, 'n');
  make_file(longname, 10);
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);

  const fs_interface* fs = fs_lookup();
  fs_dir d{};
  ASSERT_EQ(fs->opendir(&d, dir_.c_str()), 0);
  std::set<std::string> names;
  fs_dirent e{};
  // Six entries are expected; the bound of 20 ends the test even if readdir never reports the end.
  for (int i = 0; i < 20 && fs->readdir(&d, &e) == 0; ++i) {
    names.insert(e.name);
    std::string n = e.name;
    if (n == "one") {
      EXPECT_EQ(e.size, 1u);
    } else if (n == "big") {
      EXPECT_EQ(e.size, 2u);
    } else if (n == "sub") {
      EXPECT_EQ(e.size, 0u);
    }
  }
  EXPECT_NE(fs->readdir(&d, &e), 0);
  fs->closedir(&d);
  // A set, because the host lists entries in no fixed order. The name of 40 characters comes back
  // as its first 31.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "big", "sub", longname.substr(0, 31)}));
}

TEST_F(FsTest, NullOrEmptyPathListsTheRoot) {
  const fs_interface* fs = fs_lookup();
  for (const char* p : {static_cast<const char*>(nullptr), ""}) {
    fs_dir d{};
    ASSERT_EQ(fs->opendir(&d, p), 0);
    bool saw_dotdot = false;
    fs_dirent e{};
    // What the root holds differs between machines, so only ".." is looked for, and the count
    // keeps a large root from running on.
    for (int i = 0; i < 1000 && fs->readdir(&d, &e) == 0; ++i) saw_dotdot |= std::string(e.name) == "..";
    fs->closedir(&d);
    EXPECT_TRUE(saw_dotdot);
  }
}

// The lowest free descriptor: it moves up when a failed call leaves one open.
int lowest_free_fd() {
  // dup takes the lowest free number, and closing it at once leaves the table as it was, so two
  // probes can be compared.
  int fd = dup(0);
  close(fd);
  return fd;
}

TEST_F(FsTest, DirectoryThatCannotBeListedFailsHoldingNothing) {
  make_file("plain", 3);
  ASSERT_EQ(mkdir(path("gone").c_str(), 0755), 0);
  // Kept open to find the way back: the last row leaves the process in a folder that no longer
  // exists, where no path leads home.
  int home = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(home, 0);
  const fs_interface* fs = fs_lookup();
  struct row {
    const char* what;
    std::string path;
  };
  // A directory removed while it is the current one still opens, but reads
  // no entry at all, not even "." and "..".
  const row rows[] = {{"missing", path("nope")}, {"a file", path("plain")}, {"removed", "."}};
  for (const row& r : rows) {
    // This row must stay last, as it changes the current folder. The chdir has to come before the
    // rmdir, or there would be no removed folder to stand in.
    if (std::string(r.what) == "removed") {
      ASSERT_EQ(chdir(path("gone").c_str()), 0);
      ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    }
    int before = lowest_free_fd();
    fs_dir d{};
    EXPECT_NE(fs->opendir(&d, r.path.c_str()), 0) << r.what;
    // Checked before closedir runs, so opendir itself must have given back what it took. The
    // readdir and closedir below show that a failed fs_dir may still be passed to both.
    EXPECT_EQ(lowest_free_fd(), before) << r.what << ": a failed opendir kept a descriptor";
    fs_dirent e{};
    EXPECT_NE(fs->readdir(&d, &e), 0) << r.what;
    fs->closedir(&d);
  }
  EXPECT_EQ(fchdir(home), 0);
  close(home);
}

TEST_F(FsTest, ReadWriteAndTruncatingOpen) {
  const fs_interface* fs = fs_lookup();
  std::string p = path("f.txt");
  int fd = fs->open(p.c_str(), FS_MODE_WRITE);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->write(fd, "line\r\nnext\n", 11), 11);
  fs->close(fd);

  char buf[32] = {};
  fd = fs->open(p.c_str(), FS_MODE_READ);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 11);  // bytes pass unchanged
  // buf starts zeroed and is longer than the 11 bytes read, so the text ends in a null.
  EXPECT_EQ(std::string(buf), "line\r\nnext\n");
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 0);
  fs->close(fd);

  fd = fs->open(p.c_str(), FS_MODE_WRITE);  // mode 1 empties an existing file
  fs->close(fd);
  fd = fs->open(p.c_str(), FS_MODE_READ);
  EXPECT_EQ(fs->read(fd, buf, sizeof buf), 0);
  fs->close(fd);
  EXPECT_EQ(fs->open(path("missing").c_str(), FS_MODE_READ), -1);
}

// A file written under a name of its own replaces the real one whole, or
// goes without a trace.
TEST_F(FsTest, RenameReplacesAndRemoveDeletes) {
  const fs_interface* fs = fs_lookup();
  make_file("a.txt", 3);
  make_file("a.txt.part", 7);
  EXPECT_EQ(fs->rename(path("a.txt.part").c_str(), path("a.txt").c_str()), 0);
  // The sizes tell the files apart: 7 bytes are the renamed file's, 3 would be the old one's.
  EXPECT_EQ(std::filesystem::file_size(path("a.txt")), 7u);
  EXPECT_FALSE(std::filesystem::exists(path("a.txt.part")));
  EXPECT_NE(fs->rename(path("none").c_str(), path("b").c_str()), 0);
  EXPECT_EQ(fs->remove(path("a.txt").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(path("a.txt")));
  EXPECT_NE(fs->remove(path("a.txt").c_str()), 0);
}

// After the exit event a lookup still returns a table that can be called, but a different one,
// whose calls report failure. Callers therefore need no check for a service that has gone.
TEST_F(FsTest, ServiceToldToExitLeavesTheFailingTable) {
  u8 id = ek_find_process("Filesystem");
  ASSERT_NE(id, EK_ID_ALL);
  EXPECT_EQ(fs_lookup(), &fs_host_interface);
  ek_queue_event(id, EK_EV_EXIT, nullptr);
  while (ek_run_once() != 0) {
  }
  const fs_interface* fs = fs_lookup();
  EXPECT_NE(fs, &fs_host_interface);
  EXPECT_EQ(fs->open(path("x").c_str(), FS_MODE_WRITE), -1);
  // The file exists, so the failures of remove and rename come from the table and not from a
  // missing name.
  make_file("y", 1);
  EXPECT_NE(fs->remove(path("y").c_str()), 0);
  EXPECT_NE(fs->rename(path("y").c_str(), path("z").c_str()), 0);
  fs_dir d{};
  EXPECT_NE(fs->opendir(&d, dir_.c_str()), 0);
  fs->closedir(&d);
}

}  // namespace

namespace {

// A second filesystem published under the same name: the running one hands
// it the old table, and lookups go to the new one under the same id.
const void* fs_handed_over;
int fs_replacement_open(const char*, int) { return 77; }
// Only open is filled in. The other calls are null, so nothing but open may be used while this
// table is published.
const fs_interface fs_replacement_table = {FS_VERSION, fs_replacement_open, nullptr, nullptr,
                                           nullptr,    nullptr,             nullptr, nullptr,
                                           nullptr,    nullptr};
void fs_replacement_event(u8 ev, ek_data data) {
  if (ev == EK_EV_REPLACE) fs_handed_over = data;
}

TEST_F(FsTest, PublishingAgainHandsTheOldTableToTheReplacement) {
  u8 id = ek_find_process("Filesystem");
  ASSERT_NE(id, EK_ID_ALL);
  fs_handed_over = nullptr;
  ek_process replacement =
      ek_process_record("Filesystem", fs_replacement_event, nullptr, &fs_replacement_table);
  EXPECT_EQ(ek_service_publish("Filesystem", &replacement), id);
  while (ek_run_once() != 0) {
  }
  EXPECT_EQ(replacement.id, id);
  EXPECT_EQ(fs_handed_over, &fs_host_interface);
  // 77 is the replacement's fixed answer, so it shows that the call reached the new table; no file
  // named "x" is involved.
  EXPECT_EQ(fs_lookup()->open("x", FS_MODE_READ), 77);
  ek_init();  // the replacement record lives on this stack frame
}

}  // namespace
