// The FTP client program on the memory console, its protocol against the
// scripted peer, and its local files in a folder of the test's own: the
// lists and their cursor marks, the dialogs and what their buttons do, the
// name rule for local files, and how a download ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "apps/ftp/ftp.h"
#include "fs/fs.h"
#include "fs/fs_mem.h"
#include "kernel/config.h"
#include "netsvc/dns.h"
#include "tests/ftp/ftp_scripts.h"
#include "tests/support/desktop_fixture.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/peer_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fsys = std::filesystem;

class FtpWindowTest : public PeerTest {
 protected:
  // The program's current folder: made once the peer has booted, removed
  // after the peer's end check, which runs the program's last steps in it.
  std::optional<temp_dir> local;
  fsys::path dir;

  FtpWindowTest() {
    boot.toolkit = true;
    boot.resolver = true;
  }

  void SetUp() override {
    PeerTest::SetUp();
    local.emplace();
    dir = local->path();
    fs_start(nullptr);
    ftp_instance.pid = EK_ID_ALL;
    ftp_instance.reset();
    peer_watch_pool(ftpc_pool(), "ftpc");
  }

  void TearDown() override {
    PeerTest::TearDown();
    fs_use_host(nullptr);
    local.reset();
  }

  static void start() {
    ftp_start(nullptr);
    desktop_settle();
    ASSERT_EQ(vwt_top_window(), &ftp_window);
  }

  // Row r of the window's content as the screen shows it.
  static std::string row(int r) { return desktop_window_row(&ftp_window, r); }
  // The remote list's column of row r (1..18 are the list rows).
  static std::string remote_row(int r) { return gui_rtrim(row(1 + r).substr(19, FTP_SLOT)); }
  static std::string local_row(int r) { return gui_rtrim(row(1 + r).substr(1, FTP_SLOT)); }
  static std::string status() { return gui_rtrim(row(20)); }
  // The three marker cells of list row r: columns A, B, C.
  static std::string marks(int r) {
    std::string line = row(1 + r);
    return {line[0], line[18], line[36]};
  }
  static std::string dialog_row(const vwt_window* d, int r) { return gui_rtrim(desktop_window_row(d, r)); }

  static void keys(const std::vector<u8>& k) {
    gui_keys(k);
    peer_settle();
  }

  // Server name, the Anonymous button, Connect (passive mode, unless the
  // mode button is pressed first).
  static void connect_anonymously(const char* server, bool active = false) {
    keys({VWT_KEY_ENTER});  // "Connection..." has the focus
    ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
    gui_type(server);
    keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // editing ends, "Anonymous" next
    ASSERT_EQ(ftp_connect_dialog.focused, &ftp_anonymous_button.head);
    keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB});  // user, password, mode
    ASSERT_EQ(ftp_connect_dialog.focused, &ftp_mode_button.head);
    if (active) keys({VWT_KEY_ENTER});
    keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // "Connect"
  }

  // The server's part of a passive transfer up to its 150: EPSV answered
  // with the next port, the client's data connection taken (named DATA),
  // and the command.
  int next_port = 40000;
  std::string passive(const std::string& command, const std::string& data) {
    const std::string p = std::to_string(++next_port);
    return "on control\nexpect \"EPSV\\r\\n\"\nsend \"229 Entering Extended Passive Mode (|||" + p +
           "|)\\r\\n\"\naccept " + p + " as " + data + "\non control\nexpect \"" + command +
           "\\r\\n\"\nsend \"150 here\\r\\n\"\n";
  }
  // A whole listing of the given lines, one name each.
  std::string listing(const std::vector<std::string>& names, const std::string& data = "list") {
    std::string text;
    for (const std::string& n : names) text += peer_escape(n) + "\\r\\n";
    return passive("NLST", data) + "on " + data + "\nsend \"" + text +
           "\" fin\nexpect close\non control\nsend \"226 done\\r\\n\"\n";
  }

  // Logged in anonymously to 10.10.0.2, the first listing in: the given
  // lines, one name each.
  void logged_in_with(const std::vector<std::string>& names) {
    start();
    connect_anonymously("10.10.0.2");
    EXPECT_EQ(status(), "Connecting to 10.10.0.2");
    run(R"(
      accept 21 as control
      send "220 ready\r\n"
      expect "USER ftp\r\n"
      send "331 password\r\n"
      expect "PASS )" + std::string(VELMORA_FTP_ANONYMOUS_PASSWORD) + R"(\r\n"
      send "230 in\r\n"
    )");
    run(FTP_SCRIPT_SETUP);
    run(listing(names));
    desktop_settle();
    EXPECT_EQ(status(), "Connected");
  }

  // Enter on "pub", the first name of logged_in_with({"pub", ...}): the
  // server changes into it, and its listing of inner.txt is in up to the
  // final reply, which is left unsent.
  void into_pub() {
    keys({VWT_KEY_DOWN, VWT_KEY_UP, VWT_KEY_ENTER});
    run(R"(
      expect "CWD pub\r\n"
      send "250 changed\r\n"
    )" + passive("NLST", "list2") + R"(
      on list2
      send "inner.txt\r\n" fin
      expect close
    )");
  }

  // Enter on the name under the cursor; the server refuses it as a
  // directory, so the download dialog opens for it.
  void refused_as_directory(const std::string& name) {
    keys({VWT_KEY_ENTER});
    run("on control\nexpect \"CWD " + peer_escape(name) + "\\r\\n\"\nsend \"550 Failed to change directory.\\r\\n\"");
    desktop_settle();
    EXPECT_EQ(vwt_current_dialog(), &ftp_download_dialog);
  }

  void server_closes() {
    run(FTP_SCRIPT_SERVER_CLOSES);
    desktop_settle();
    EXPECT_EQ(status(), "Connection closed");
  }

  std::string file(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(FtpProgram, RegisteredFifthAndStartedOnce) {
  desktop_boot();
  EXPECT_EQ(desktop_menu_index("FTP client"), desktop_menu_index("Web server") + 1);
  EXPECT_STREQ(ftp_program.icon->textmap, "FTP   FTP");
  desktop_choose("FTP client");
  desktop_choose("FTP client");
  EXPECT_EQ(desktop_count_processes("FTP client"), 1);
  ASSERT_EQ(vwt_top_window(), &ftp_window);
  EXPECT_EQ(ftp_window.width, 37);
  EXPECT_EQ(ftp_window.height, 21);
  EXPECT_EQ(ftp_window.focused, &ftp_connection_button.head);
  auto row = [](int r) { return desktop_window_row(&ftp_window, r); };
  EXPECT_EQ(row(0), " Local files       Remote files      ");
  EXPECT_EQ(row(19), "[Reload][Connection...]        [Quit]");
  EXPECT_EQ(std::string({row(1)[0], row(1)[18], row(1)[36]}), " ><");
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // "Quit"
  EXPECT_EQ(desktop_count_processes("FTP client"), 0);
  EXPECT_EQ(vwt_top_window(), nullptr);
}

TEST_F(FtpWindowTest, LocalDirectoryOfThirtyEntriesShowsEighteen) {
  for (int i = 0; i < 30; ++i) std::ofstream(dir / ("f" + std::to_string(i) + "-a-long-local-name"));
  start();
  int shown = 0;
  for (int r = 0; r < FTP_ROWS; ++r) shown += !local_row(r).empty();
  EXPECT_EQ(shown, FTP_ROWS);
  EXPECT_EQ(ftp_state.local_count, FTP_ROWS);
  // Sorted, and the first 18 of that order whatever order the host lists
  // them in: "." and "..", then f0, f1, f10 ... f19, f2, f20 ... f22.
  std::vector<std::string> rows;
  for (int r = 0; r < FTP_ROWS; ++r) rows.push_back(local_row(r));
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(rows[0], ".");
  EXPECT_EQ(rows[1], "..");
  EXPECT_EQ(rows[2], "f0-a-long-local-n");
  EXPECT_EQ(rows[17], "f22-a-long-local-");
  // A name longer than the slot is cut at its 17 cells, and the marker
  // column beside it stays apart.
  for (int r = 0; r < FTP_ROWS; ++r) {
    std::string name = local_row(r);
    if (name == "." || name == "..") continue;
    EXPECT_EQ(name.size(), FTP_SLOT) << name;
  }
  // Reload reads it again, from the start; a reload during a reading ends
  // that reading first.
  keys({VWT_KEY_FOCUS_PREV, VWT_KEY_ENTER, VWT_KEY_ENTER});
  EXPECT_EQ(ftp_state.local_count, FTP_ROWS);
  EXPECT_EQ(ftp_window.focused, &ftp_reload_button.head);
}

TEST_F(FtpWindowTest, CursorStaysInsideTheEighteenRows) {
  logged_in_with({"a", "b"});
  EXPECT_EQ(remote_row(0), "a");
  EXPECT_EQ(remote_row(1), "b");
  keys({VWT_KEY_UP});
  EXPECT_EQ(ftp_state.remote_cursor, 0);
  EXPECT_EQ(marks(0), " ><");
  // Below the last name too, to the last row and no further.
  for (int i = 0; i < 20; ++i) keys({VWT_KEY_DOWN});
  EXPECT_EQ(ftp_state.remote_cursor, FTP_ROWS - 1);
  EXPECT_EQ(marks(FTP_ROWS - 1), " ><");
  EXPECT_EQ(marks(1), "   ");
  EXPECT_EQ(marks(0), "   ");
  keys({VWT_KEY_UP});
  EXPECT_EQ(marks(FTP_ROWS - 2), " ><");
  EXPECT_EQ(marks(FTP_ROWS - 1), "   ");
  server_closes();
}

TEST_F(FtpWindowTest, EnterTriesADirectoryAndUGoesUp) {
  logged_in_with({"pub", "readme"});
  into_pub();
  run("on control\nsend \"226 done\\r\\n\"");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "inner.txt");
  EXPECT_EQ(remote_row(1), "");  // the old names are gone from the screen too
  keys({'u'});
  run(R"(
    expect "CDUP\r\n"
    send "250 changed\r\n"
  )" + passive("NLST", "list3") + R"(
    on control
    send "450 No files found\r\n"
    on list3
    expect reset
  )");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "");
  EXPECT_EQ(status(), "450 No files found");
  server_closes();
}

// The data connection of a listing can end before its final reply: Enter
// or "u" pressed then is carried out once the reply is in, not lost.
TEST_F(FtpWindowTest, AKeyPressedBeforeTheFinalReplyIsCarriedOutAfterIt) {
  logged_in_with({"pub", "readme"});
  into_pub();
  desktop_settle();
  keys({'u'});
  run(R"(
    on control
    expect nothing
    send "226 done\r\n"
    expect "CDUP\r\n"
    send "250 changed\r\n"
  )" + listing({"pub"}, "list3"));
  desktop_settle();
  EXPECT_EQ(remote_row(0), "pub");
  EXPECT_EQ(status(), "Connected");
  server_closes();
}

// Active mode, chosen in the connection dialog: every transfer announces a
// port of its own with PORT, and the server connects to it.
TEST_F(FtpWindowTest, ActiveModeIsAChoiceOfTheDialog) {
  start();
  connect_anonymously("10.10.0.2", true);
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    send "230 in\r\n"
  )");
  run(FTP_SCRIPT_SETUP);
  run(R"(
    expect "PORT 10,10,0,11,25,110\r\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
    send "150 listing\r\n"
    open 10.10.0.2:20 -> 6510 as list
    send "one\r\n" fin
    expect close
    on control
    send "226 done\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "one");
  EXPECT_EQ(status(), "Connected");
  keys({VWT_KEY_ENTER});
  ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 7), "Password  [Active mode ]");
  keys({VWT_KEY_FOCUS_PREV, VWT_KEY_ENTER});  // "Close"
  server_closes();
}

// What the server says reaches the status: a refused login with its
// reply; a PASV reply naming another host than the server (the client
// connects to the server all the same).
TEST_F(FtpWindowTest, RefusedLoginAndAPasvElsewhereAreSaid) {
  start();
  connect_anonymously("10.10.0.2");
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    send "530 This FTP server does not allow anonymous logins.\r\n"
    expect close
    fin
  )");
  desktop_settle();
  EXPECT_EQ(status(), "Refused: 530 This FTP server does not");
  EXPECT_EQ(ftp_state.conn, nullptr);

  keys({VWT_KEY_ENTER});  // the dialog again, "Connect" as before
  keys({VWT_KEY_FOCUS_PREV, VWT_KEY_FOCUS_PREV, VWT_KEY_ENTER});
  run(R"(
    accept 21 as control2
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    send "230 in\r\n"
    expect "TYPE I\r\n"
    send "200 binary\r\n"
    expect "EPSV\r\n"
    send "502 no EPSV\r\n"
    expect "PASV\r\n"
    send "227 Entering Passive Mode (172,16,0,5,156,64)\r\n"
    accept 40000 as list
    on control2
    expect "NLST\r\n"
    send "150 here\r\n"
    on list
    send "x.txt\r\n" fin
    expect close
    on control2
    send "226 done\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "x.txt");
  EXPECT_EQ(status(), "Connected; PASV named another host");
  run("on control2\nsend \"421 Goodbye.\\r\\n\" fin\nexpect close");
}

// A refused CWD makes the name a file: the download dialog offers it, the
// local name being the remote name's last path component; names that could
// leave the current folder, hold control bytes or read as an option are
// refused when the download starts. RETR asks for the whole remote name.
// The files are the memory twin's, which records every name given to it:
// the host itself would refuse to make "..", and so hide a missing rule.
TEST_F(FtpWindowTest, RefusedCwdOffersTheDownloadWithTheNameRule) {
  fs_mem_reset();
  fs_use_host(&fs_mem_interface);
  struct name_case {
    std::string remote;
    std::string local;  // proposed
    bool accepted;
  };
  const std::vector<name_case> cases = {
      {"a.txt", "a.txt", true},
      {"dir/a.txt", "a.txt", true},
      {"../x", "x", true},
      {"a-long-remote-file-name.bin", "a-long-remote-fi", true},
      {"..", "..", false},
      {"", "", false},
      {"a\\b", "a\\b", false},
      {"sub/", "", false},
      {".", ".", false},
      {"-rf", "-rf", false},
      {"a\x1b[2Jb", "a\x1b[2Jb", false},
  };
  std::vector<std::string> names;
  for (const name_case& c : cases) names.push_back(c.remote);
  logged_in_with(names);
  // A control byte shows as "?", on the list as in the dialog.
  EXPECT_EQ(remote_row(10), "a?[2Jb");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const name_case& c = cases[i];
    SCOPED_TRACE("remote name \"" + peer_escape(c.remote) + "\"");
    for (int k = 0; k < FTP_ROWS; ++k) keys({VWT_KEY_UP});
    for (std::size_t k = 0; k < i; ++k) keys({VWT_KEY_DOWN});
    refused_as_directory(c.remote);
    ASSERT_EQ(vwt_current_dialog(), &ftp_download_dialog);
    EXPECT_EQ(dialog_row(&ftp_download_dialog, 1), "      Download file");
    EXPECT_STREQ(ftp_state.local_name, c.local.c_str());
    std::string shown = c.remote.substr(0, FTP_FIELD_LEN);
    std::replace(shown.begin(), shown.end(), '\x1b', '?');
    EXPECT_EQ(dialog_row(&ftp_download_dialog, 9), gui_rtrim("   " + shown));
    keys({VWT_KEY_ENTER});  // "Download file" has the focus
    EXPECT_EQ(vwt_current_dialog(), nullptr);
    if (!c.accepted) {
      std::string local = c.local;
      std::replace(local.begin(), local.end(), '\x1b', '?');
      EXPECT_EQ(status(), gui_rtrim("Could not create " + local));
      run("expect nothing");
      continue;
    }
    EXPECT_EQ(status(), ("Downloading " + c.remote).substr(0, FTP_STATUS_SIZE - 1));
    run("on control\nexpect \"SIZE " + c.remote + "\\r\\n\"\nsend \"550 no size\\r\\n\"\n" +
        passive("RETR " + c.remote, "f" + std::to_string(i)) + "on f" + std::to_string(i) + "\nsend \"bytes of " +
        c.remote + "\" fin\nexpect close\non control\nsend \"226 done\\r\\n\"");
    desktop_settle();
    EXPECT_EQ(status(), "Download complete");
    std::string got;
    EXPECT_TRUE(fs_mem_get(c.local.c_str(), &got));
    EXPECT_EQ(got, "bytes of " + c.remote);
  }
  // No refused name reached the host, not even to be looked at: only the
  // accepted ones, their new files, and the folder's listing.
  const std::vector<std::string> allowed = {".",     "a.txt", "a.txt.part", "x", "x.part", "a-long-remote-fi",
                                            "a-long-remote-fi.part"};
  for (u16 i = 0; i < fs_mem_call_count(); ++i) {
    const fs_mem_call& call = fs_mem_call_at(i);
    for (const char* name : {call.name, call.to}) {
      if (name[0] == '\0') continue;
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end())
          << "the host was given \"" << peer_escape(name) << "\"";
    }
  }
  EXPECT_EQ(fs_mem_names(), "a-long-remote-fi a.txt x");
  server_closes();
}

// A download that does not end whole leaves no file under its name (and
// an older file of that name as it was), and the status says why: a 550,
// the server's error after the data, a data connection cut, a full disk.
TEST_F(FtpWindowTest, FailedDownloadsSayWhyAndLeaveNoFile) {
  logged_in_with({"gone.bin", "cut.bin", "reset.bin", "full.bin"});
  std::ofstream(dir / "cut.bin") << "older";
  struct fail_case {
    std::string name;
    std::string server;  // the server's part after the 150
    std::string status;
  };
  const std::vector<fail_case> cases = {
      {"gone.bin", "", "File not found: gone.bin"},
      {"cut.bin", "on d\nsend \"half of it\" fin\nexpect close\non control\nsend \"426 Failure writing network stream.\\r\\n\"",
       "Failed: 426 Failure writing network s"},
      {"reset.bin", "on d\nsend \"half\"\nrst\non control\nsend \"226 Transfer complete.\\r\\n\"",
       "Failed: data connection broken"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fail_case& c = cases[i];
    SCOPED_TRACE(c.name);
    for (int k = 0; k < FTP_ROWS; ++k) keys({VWT_KEY_UP});
    for (std::size_t k = 0; k < i; ++k) keys({VWT_KEY_DOWN});
    refused_as_directory(c.name);
    keys({VWT_KEY_ENTER});
    if (c.server.empty()) {
      run("on control\nexpect \"SIZE " + c.name + "\\r\\n\"\nsend \"550 No such file.\\r\\n\"\n" +
          "expect \"EPSV\\r\\n\"\nsend \"229 Entering Extended Passive Mode (|||41000|)\\r\\n\"\naccept 41000 as d\n" +
          "on control\nexpect \"RETR " + c.name + "\\r\\n\"\nsend \"550 Failed to open file.\\r\\n\"\non d\nexpect reset");
    } else {
      const std::string p = std::to_string(++next_port);
      run("on control\nexpect \"SIZE " + c.name + "\\r\\n\"\nsend \"213 100\\r\\n\"\n" + passive("RETR " + c.name, "d" + p) +
          "\n" + std::regex_replace(c.server, std::regex("on d\n"), "on d" + p + "\n"));
    }
    desktop_settle();
    EXPECT_EQ(status(), c.status);
    EXPECT_EQ(ftp_state.save.fd, -1);
    EXPECT_FALSE(fsys::exists(dir / (c.name + ".part")));
  }
  EXPECT_FALSE(fsys::exists(dir / "gone.bin"));
  EXPECT_FALSE(fsys::exists(dir / "reset.bin"));
  EXPECT_EQ(file("cut.bin"), "older");

  // A local file whose writes fail (a full disk, on the memory twin of the
  // host's files): the transfer is aborted and the status says so, also
  // after the server's answer to the abort, and nothing is left. The
  // download is written a buffer at a time: the failure shows once more
  // than a buffer has come.
  fs_mem_reset();
  fs_use_host(&fs_mem_interface);
  fs_mem_fail(FS_MEM_OP_WRITE, 1);
  keys({VWT_KEY_DOWN});
  refused_as_directory("full.bin");
  keys({VWT_KEY_ENTER});
  EXPECT_EQ(status(), "Downloading full.bin");
  run("on control\nexpect \"SIZE full.bin\\r\\n\"\nsend \"213 100\\r\\n\"\n" + passive("RETR full.bin", "full") +
      "on full\nsend \"" + std::string(FTP_WRITE_BUFFER + 1, 'x') +
      "\"\nexpect reset\non control\nsend \"426 Failure writing network stream.\\r\\n\"");
  desktop_settle();
  EXPECT_EQ(status(), "Could not write full.bin");
  EXPECT_EQ(ftp_state.save.fd, -1);
  EXPECT_EQ(fs_mem_open_descriptors(), 0);
  EXPECT_EQ(fs_mem_names(), "");
  fs_use_host(nullptr);
  server_closes();
}

// While a download runs the status shows the bytes so far and the total
// (from SIZE), redrawn at most every FTP_PROGRESS_MS.
TEST_F(FtpWindowTest, DownloadShowsItsProgress) {
  logged_in_with({"big.bin"});
  keys({VWT_KEY_DOWN, VWT_KEY_UP});
  refused_as_directory("big.bin");
  keys({VWT_KEY_ENTER});
  run("on control\nexpect \"SIZE big.bin\\r\\n\"\nsend \"213 300\\r\\n\"\n" + passive("RETR big.bin", "big") +
      "on big\nsend \"" + std::string(100, 'a') + "\"\nwait 500\nsend \"" + std::string(100, 'b') + "\"");
  desktop_settle();
  EXPECT_EQ(status(), "Got 200 of 300 bytes");
  // Within the same moment: not redrawn.
  run("send \"" + std::string(50, 'c') + "\"");
  desktop_settle();
  EXPECT_EQ(status(), "Got 200 of 300 bytes");
  run("send \"" + std::string(50, 'c') + "\" fin\nexpect close\non control\nsend \"226 Transfer complete.\\r\\n\"");
  desktop_settle();
  EXPECT_EQ(status(), "Download complete");
  EXPECT_EQ(file("big.bin").size(), 300u);
  server_closes();
}

// Every name of a long listing is reachable: the list scrolls with the
// cursor, by a screen with Page Up and Down.
TEST_F(FtpWindowTest, LongListingScrolls) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(100 + i));
  logged_in_with(names);
  EXPECT_EQ(remote_row(17), "n117");
  for (int i = 0; i < 18; ++i) keys({VWT_KEY_DOWN});
  EXPECT_EQ(remote_row(0), "n101");
  EXPECT_EQ(remote_row(17), "n118");
  EXPECT_EQ(marks(17), " ><");
  keys({VWT_KEY_PGDN, VWT_KEY_PGDN});
  EXPECT_EQ(remote_row(17), "n139");  // the last name, and no further
  EXPECT_EQ(marks(17), " ><");
  keys({VWT_KEY_ENTER});
  run("on control\nexpect \"CWD n139\\r\\n\"\nsend \"550 not a directory\\r\\n\"");
  desktop_settle();
  EXPECT_STREQ(ftp_state.remote_name, "n139");
  keys({VWT_KEY_CANCEL});
  vwt_dialog_close();
  keys({VWT_KEY_PGUP});
  EXPECT_EQ(remote_row(0), "n121");
  EXPECT_EQ(marks(0), " ><");
  keys({VWT_KEY_PGUP, VWT_KEY_PGUP});
  EXPECT_EQ(remote_row(0), "n100");
  EXPECT_EQ(marks(0), " ><");
  server_closes();
}

TEST_F(FtpWindowTest, AnonymousFillsTheLoginAndThePasswordIsShownMasked) {
  start();
  keys({VWT_KEY_ENTER});
  ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
  EXPECT_EQ(ftp_connect_dialog.width, 25);
  EXPECT_EQ(ftp_connect_dialog.height, 11);
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 10), "[Connect]         [Close]");
  keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_STREQ(ftp_state.user, "ftp");
  EXPECT_STREQ(ftp_state.password, VELMORA_FTP_ANONYMOUS_PASSWORD);
  std::string stars(std::strlen(VELMORA_FTP_ANONYMOUS_PASSWORD), '*');
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 5), "|ftp             |");
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 8), "|" + stars + std::string(FTP_FIELD_LEN - stars.size(), ' ') + "|");
  // Typed and edited, the password is kept as typed and shown as stars.
  keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});  // user entry, password entry, edit
  for (std::size_t i = 0; i < stars.size(); ++i) keys({VWT_KEY_BACKSPACE});
  gui_type("sekret");
  keys({VWT_KEY_LEFT, VWT_KEY_LEFT, VWT_KEY_BACKSPACE, 'K', VWT_KEY_TAB});
  EXPECT_STREQ(ftp_state.password, "sekKet");
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 8), "|******          |");
  for (int r = 0; r < 11; ++r) EXPECT_EQ(dialog_row(&ftp_connect_dialog, r).find("sek"), std::string::npos);
  keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});  // the mode, "Close"
  EXPECT_EQ(vwt_current_dialog(), nullptr);
}

// The user name and the password hold 16 characters of any length, the
// password shows one "*" for each and is edited character by character,
// and USER and PASS carry every byte.
TEST_F(FtpWindowTest, LoginFieldsHoldSixteenCharactersOfAnyLength) {
  auto times = [](const char* c, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += c;
    return s;
  };
  const char* u = "\xC3\xBC";
  const char* sun = "\xE6\x97\xA5";
  start();
  keys({VWT_KEY_ENTER});
  ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
  gui_type("10.10.0.2");
  keys({VWT_KEY_TAB, VWT_KEY_TAB});
  ASSERT_EQ(ftp_connect_dialog.focused, &ftp_user_entry.head);
  gui_type(times(u, FTP_FIELD_LEN + 1).c_str());
  keys({VWT_KEY_TAB});
  gui_type(times(sun, FTP_FIELD_LEN + 1).c_str());
  keys({VWT_KEY_LEFT, VWT_KEY_BACKSPACE, 'x', VWT_KEY_TAB});
  const std::string user = times(u, FTP_FIELD_LEN);
  const std::string password = times(sun, FTP_FIELD_LEN - 3) + "x" + times(sun, 2);
  EXPECT_EQ(std::string(ftp_state.user), user);
  EXPECT_EQ(std::string(ftp_state.password), password);
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 8), "|" + std::string(FTP_FIELD_LEN, '*') + "|");
  ASSERT_EQ(ftp_connect_dialog.focused, &ftp_mode_button.head);
  keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // "Connect"
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect ")" + peer_escape("USER " + user) + R"(\r\n"
    send "331 password\r\n"
    expect ")" + peer_escape("PASS " + password) + R"(\r\n"
    send "230 in\r\n"
  )");
  run(FTP_SCRIPT_SETUP);
  run(listing({"a.txt"}));
  EXPECT_EQ(remote_row(0), "a.txt");
  server_closes();
}

// Names go to the resolver; only the answer for the name asked for
// connects, and "Connecting to " is shown only for a connection started.
TEST_F(FtpWindowTest, ConnectsByNameOnTheAnswerForThatName) {
  run(R"(
    resolve ftp.velmora.test silent
    resolve other.velmora.test 10.10.0.3
  )");
  start();
  connect_anonymously("ftp.velmora.test");
  EXPECT_EQ(status(), "Resolving host ftp.velmora.test");
  // Another program's name, resolved meanwhile, is not this program's.
  dns_query("other.velmora.test");
  for (int i = 0; i < 20 && dns_lookup("other.velmora.test") == nullptr; ++i) peer_wait(500);
  ASSERT_NE(dns_lookup("other.velmora.test"), nullptr);
  desktop_settle();
  EXPECT_EQ(status(), "Resolving host ftp.velmora.test");
  EXPECT_EQ(ftp_state.conn, nullptr);
  // The server answers the resolver's next try.
  run("resolve ftp.velmora.test 10.10.0.2");
  for (int i = 0; i < 40 && ftp_state.conn == nullptr; ++i) peer_wait(500);
  desktop_settle();
  EXPECT_EQ(status(), "Connecting to ftp.velmora.test");
  ASSERT_NE(ftp_state.conn, nullptr);
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
  )");
  // While connected the dialog offers to close the connection instead.
  keys({VWT_KEY_ENTER});
  ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
  EXPECT_EQ(dialog_row(&ftp_connect_dialog, 10), "[Close connection][Close]");
  keys({VWT_KEY_FOCUS_PREV, VWT_KEY_FOCUS_PREV, VWT_KEY_ENTER});
  run(R"(
    expect close
    fin
  )");
  desktop_settle();
  EXPECT_EQ(status(), "Connection closed");
  EXPECT_EQ(ftp_state.conn, nullptr);
}

TEST_F(FtpWindowTest, UnknownHostAndNoConnectionSlot) {
  run("resolve nowhere.velmora.test fails");
  start();
  connect_anonymously("nowhere.velmora.test");
  peer_wait(2000);
  desktop_settle();
  EXPECT_EQ(status(), "Host not found: nowhere.velmora.test");
  // Every connection slot taken by the server itself: nothing is given up
  // for a connection to it.
  for (tcp_conn& c : tcp_conns) {
    c.tcp_state = TCP_ESTABLISHED;
    c.remote_addr = net_ip(10, 10, 0, 2);
  }
  keys({VWT_KEY_ENTER});
  keys({VWT_KEY_ENTER});
  for (int i = 0; i < 40; ++i) keys({VWT_KEY_BACKSPACE});
  gui_type("10.10.0.2");
  keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});
  for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
  EXPECT_EQ(status(), "Out of memory error");
  EXPECT_EQ(ftp_state.conn, nullptr);
}

}  // namespace
