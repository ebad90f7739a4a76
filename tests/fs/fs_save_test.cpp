// Saving whole or not at all, on the memory twin (where every step can be
// made to fail) and on the host's files; and the rule for names a program
// may give the host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fs/fs.h"
#include "fs/fs_mem.h"
#include "kernel/ek.h"
#include "tests/support/temp_dir.h"

namespace {

// Callers choose the host table with fs_use_host first; the service is then started on a fresh
// kernel and run until idle.
void start_service() {
  ek_init();
  fs_start(nullptr);
  while (ek_run_once() != 0) {
  }
}

class FsSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs_mem_reset();
    fs_use_host(&fs_mem_interface);
    start_service();
    ASSERT_TRUE(fs_mem_put("a.txt", "old text\n"));
  }
  // The choice of host table outlives a test, so it is put back here; otherwise later tests would
  // run on the memory twin.
  void TearDown() override { fs_use_host(nullptr); }

  // Returns the error of begin as it is, else the result of commit. The write results are dropped
  // on purpose: a failed write must still make the commit fail. Two writes let a test break the
  // second after the first went through.
  static int save(const char* name, const std::string& first, const std::string& second) {
    fs_save s{};
    const int begun = fs_save_begin(&s, name);
    if (begun != 0) return begun;
    (void)fs_save_write(&s, first.data(), static_cast<int>(first.size()));
    (void)fs_save_write(&s, second.data(), static_cast<int>(second.size()));
    return fs_save_commit(&s);
  }
  static std::string content(const char* name) {
    std::string bytes;
    // Tells a missing file from an empty one.
    return fs_mem_get(name, &bytes) ? bytes : "(none)";
  }
};

TEST_F(FsSaveTest, TheNewTextReplacesTheOldWhole) {
  EXPECT_EQ(save("a.txt", "new ", "text\r\n\x80\xff"), 0);
  EXPECT_EQ(content("a.txt"), "new text\r\n\x80\xff");
  EXPECT_EQ(fs_mem_names(), "a.txt");
  // The order of opens is part of the check: the old file is first opened for reading, then the
  // new one is created beside it under its own name.
  EXPECT_EQ(fs_mem_opens(), "r a.txt\nc a.txt.part");
  EXPECT_EQ(fs_mem_open_descriptors(), 0);
  // A file that was not there is made the same way.
  EXPECT_EQ(save("b.txt", "", "b"), 0);
  EXPECT_EQ(content("b.txt"), "b");
}

TEST_F(FsSaveTest, AFailureAtAnyStepLeavesTheOldFileAndNoTrace) {
  struct row {
    const char* what;
    fs_mem_op op;
    u16 nth;
  };
  // nth counts calls of that operation within one save. Open number 2 is the creation of
  // a.txt.part, since number 1 is the look at a.txt.
  for (row r : {row{"the new file cannot be made", FS_MEM_OP_OPEN, 2},
                row{"the first write fails", FS_MEM_OP_WRITE, 1},
                row{"the second write fails (a full disk)", FS_MEM_OP_WRITE, 2},
                row{"the rename fails", FS_MEM_OP_RENAME, 1}}) {
    fs_mem_fail(r.op, r.nth);
    EXPECT_NE(save("a.txt", "new ", "text"), 0) << r.what;
    EXPECT_EQ(content("a.txt"), "old text\n") << r.what;
    EXPECT_EQ(fs_mem_names(), "a.txt") << r.what;
    EXPECT_EQ(fs_mem_open_descriptors(), 0) << r.what;
    // Disarms the failure, so that it cannot strike in the next row's save.
    fs_mem_fail(r.op, 0);
  }
}

TEST_F(FsSaveTest, AnotherFilesNewNameIsNeitherTakenNorRemoved) {
  ASSERT_TRUE(fs_mem_put("a.txt.part", "somebody's"));
  EXPECT_EQ(save("a.txt", "new", ""), 0);
  EXPECT_EQ(content("a.txt"), "new");
  EXPECT_EQ(content("a.txt.part"), "somebody's");
  // With a.txt.part taken, the exclusive create fails and the next name, a.txt.part1, is tried.
  EXPECT_EQ(fs_mem_opens(), "r a.txt\nc a.txt.part\nc a.txt.part1");

  // Given up, the new file goes and the old stays.
  fs_save s{};
  ASSERT_EQ(fs_save_begin(&s, "a.txt"), 0);
  EXPECT_TRUE(fs_save_write(&s, "x", 1));
  fs_save_abort(&s);
  EXPECT_EQ(content("a.txt"), "new");
  EXPECT_EQ(fs_mem_names(), "a.txt a.txt.part");
  EXPECT_EQ(fs_save_commit(&s), FS_ERR_FAILED) << "a save given up cannot be committed";
}

TEST_F(FsSaveTest, NoSaveOverWhatIsNoRegularFileOrUnderAName) {
  ASSERT_TRUE(fs_mem_add("pipe", FS_MEM_FIFO));
  ASSERT_TRUE(fs_mem_add("sub", FS_MEM_FOLDER));
  EXPECT_EQ(save("pipe", "x", ""), FS_ERR_NOT_REGULAR);
  EXPECT_EQ(save("sub", "x", ""), FS_ERR_NOT_REGULAR);
  EXPECT_EQ(save("", "x", ""), FS_ERR_NAME);
  // This name, a suffix such as ".part1" and the ending null come to FS_SAVE_NAME_SIZE + 1 bytes,
  // so it is refused at the start, not cut.
  EXPECT_EQ(save(std::string(FS_SAVE_NAME_SIZE - 6, 'n').c_str(), "x", ""), FS_ERR_NAME);
  EXPECT_EQ(fs_mem_names(), "a.txt pipe sub");
}

TEST(FsSaveHost, BytesRoundTripOnTheHostsFiles) {
  temp_dir dir;
  ASSERT_FALSE(dir.path().empty());
  fs_use_host(nullptr);
  start_service();
  // Longer than the new text, so that writing over it in place would leave a tail of old bytes.
  dir.write("f.txt", "old, and longer than the new text");
  const std::string bytes = "one\r\ntwo\nno end \x80\xfe";
  fs_save s{};
  ASSERT_EQ(fs_save_begin(&s, "f.txt"), 0);
  EXPECT_TRUE(fs_save_write(&s, bytes.data(), static_cast<int>(bytes.size())));
  ASSERT_EQ(fs_save_commit(&s), 0);
  std::ifstream in(dir.path() / "f.txt", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.txt.part"));
}

TEST(FsNames, OnlyPlainNamesOfTheCurrentFolderPass) {
  struct row {
    const char* name;
    bool ok;
  };
  // Only the whole names "." and ".." are refused, so "x..y" passes. Bytes from 0x80 up pass too,
  // while control bytes, 0x7f and both kinds of slash do not, whatever the host.
  for (row r : {row{"a.txt", true}, row{".hidden", true}, row{"x..y", true}, row{"\xc3\xa9t\xc3\xa9", true},
                row{"", false}, row{".", false}, row{"..", false}, row{"a/b", false}, row{"/", false},
                row{"a\\b", false}, row{"tab\there", false}, row{"bell\a", false}, row{"esc\x1b[2J", false},
                row{"del\x7f", false}}) {
    EXPECT_EQ(fs_name_ok(r.name), r.ok) << '"' << r.name << '"';
  }
  EXPECT_FALSE(fs_name_ok(nullptr));
}

}  // namespace
