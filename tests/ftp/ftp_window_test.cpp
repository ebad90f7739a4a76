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

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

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
  static std::string remote_row(int r) { return rtrim(row(1 + r).substr(19, FTP_SLOT)); }
  static std::string local_row(int r) { return rtrim(row(1 + r).substr(1, FTP_SLOT)); }
  static std::string status() { return rtrim(row(20)); }
  // The three marker cells of list row r: columns A, B, C.
  static std::string marks(int r) {
    std::string line = row(1 + r);
    return {line[0], line[18], line[36]};
  }
  static std::string dialog_row(const vwt_window* d, int r) { return rtrim(desktop_window_row(d, r)); }

  static void keys(const std::vector<u8>& k) {
    gui_keys(k);
    peer_settle();
  }

  // Server name, the Anonymous button, Connect.
  static void connect_anonymously(const char* server) {
    keys({VWT_KEY_ENTER});  // "Connection..." has the focus
    ASSERT_EQ(vwt_current_dialog(), &ftp_connect_dialog);
    gui_type(server);
    keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // editing ends, "Anonymous" next
    ASSERT_EQ(ftp_connect_dialog.focused, &ftp_anonymous_button.head);
    keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});  // user, password, "Connect"
  }

  // Logged in anonymously to 10.10.0.2, the first listing in: the given
  // lines, one name each.
  void logged_in_with(const std::vector<std::string>& names) {
    start();
    connect_anonymously("10.10.0.2");
    EXPECT_EQ(status(), "Connecting to 10.10.0.2");
    std::string listing;
    for (const std::string& n : names) listing += peer_escape(n) + "\\r\\n";
    run(R"(
      accept 21 as control
      send "220 ready\r\n"
      expect "USER ftp\r\n"
      send "331 password\r\n"
      expect "PASS )" + std::string(VELMORA_FTP_ANONYMOUS_PASSWORD) + R"(\r\n"
      send "230 in\r\n"
    )");
    run(FTP_SCRIPT_SETUP);
    run(R"(
      expect "NLST\r\n"
      send "150 listing\r\n"
      open 10.10.0.2:20 -> 6510 as list
      send ")" + listing + R"(" fin
      expect close
      on control
      send "226 done\r\n"
      expect "PORT 10,10,0,11,25,111\n"
      send "200 port\r\n"
    )");
    desktop_settle();
    EXPECT_EQ(status(), "Connected");
  }

  // Enter on "pub", the first name of logged_in_with({"pub", ...}): the
  // server changes into it and lists inner.txt, up to the PORT after the
  // listing, which is left unanswered.
  void into_pub() {
    keys({VWT_KEY_DOWN, VWT_KEY_UP, VWT_KEY_ENTER});
    run(R"(
      expect "CWD pub\r\n"
      send "250 changed\r\n"
      expect "NLST\r\n"
      send "150 listing\r\n"
      open 10.10.0.2:20 -> 6511 as list2
      send "inner.txt\r\n" fin
      expect close
      on control
      send "226 done\r\n"
      expect "PORT 10,10,0,11,25,112\n"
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
  run("send \"200 port\\r\\n\"");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "inner.txt");
  EXPECT_EQ(remote_row(1), "");  // the old names are gone from the screen too
  keys({'u'});
  run(R"(
    expect "CDUP\r\n"
    send "250 changed\r\n"
    expect "NLST\r\n"
    send "550 no listing here\r\n"
    expect "PORT 10,10,0,11,25,113\n"
    send "200 port\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "");
  EXPECT_EQ(status(), "Connected");
  server_closes();
}

// The status says "Connected" when a listing's data connection ends, while
// the reply to the PORT after it may still be on its way: Enter or "u"
// pressed then is carried out once that reply is in, not lost.
TEST_F(FtpWindowTest, AKeyPressedBeforeThePortReplyIsCarriedOutAfterIt) {
  logged_in_with({"pub", "readme"});
  into_pub();
  desktop_settle();
  EXPECT_EQ(status(), "Connected");
  keys({'u'});
  run(R"(
    expect nothing
    send "200 port\r\n"
    expect "CDUP\r\n"
    send "250 changed\r\n"
    expect "NLST\r\n"
    send "150 listing\r\n"
    open 10.10.0.2:20 -> 6512 as list3
    send "pub\r\n" fin
    expect close
    on control
    send "226 done\r\n"
    expect "PORT 10,10,0,11,25,113\n"
    send "200 port\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(remote_row(0), "pub");
  // Nothing is left waiting: the next reply to a PORT starts nothing.
  server_closes();
}

// A refused CWD makes the name a file: the download dialog offers it, the
// local name being the remote name's last path component; names that could
// leave the current folder are refused when the download starts.
TEST_F(FtpWindowTest, RefusedCwdOffersTheDownloadWithTheNameRule) {
  struct name_case {
    std::string remote;
    std::string local;  // proposed, and shown in the dialog
    bool accepted;
  };
  const std::vector<name_case> cases = {
      {"a.txt", "a.txt", true},  {"dir/a.txt", "a.txt", true}, {"../x", "x", true},
      {"..", "..", false},       {"", "", false},              {"a\\b", "a\\b", false},
      {"sub/", "", false},       {".", ".", false},
  };
  std::vector<std::string> names;
  for (const name_case& c : cases) names.push_back(c.remote);
  logged_in_with(names);
  int port = 6511;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const name_case& c = cases[i];
    SCOPED_TRACE("remote name \"" + c.remote + "\"");
    for (int k = 0; k < FTP_ROWS; ++k) keys({VWT_KEY_UP});
    for (std::size_t k = 0; k < i; ++k) keys({VWT_KEY_DOWN});
    refused_as_directory(c.remote);
    ASSERT_EQ(vwt_current_dialog(), &ftp_download_dialog);
    EXPECT_EQ(dialog_row(&ftp_download_dialog, 1), "      Download file");
    EXPECT_EQ(dialog_row(&ftp_download_dialog, 5), "  |" + c.local + std::string(FTP_FIELD_LEN - c.local.size(), ' ') + "|");
    EXPECT_EQ(dialog_row(&ftp_download_dialog, 9), rtrim("   " + c.remote));
    keys({VWT_KEY_ENTER});  // "Download file" has the focus
    EXPECT_EQ(vwt_current_dialog(), nullptr);
    if (!c.accepted) {
      EXPECT_EQ(status(), rtrim("Could not create " + c.local));
      run("expect nothing");
      continue;
    }
    EXPECT_EQ(status(), "Downloading " + c.remote);
    std::string p = std::to_string(port);
    run("expect \"RETR " + peer_escape(c.remote) + "\\r\\n\"\nsend \"150 here\\r\\n\"\nopen 10.10.0.2:20 -> " + p +
        " as f" + p + "\nsend \"bytes of " + c.remote + "\" fin\nexpect close\non control\nsend \"226 done\\r\\n\"\n" +
        "expect \"PORT 10,10,0,11,25," + std::to_string(port + 1 - 6400) + "\\n\"\nsend \"200 port\\r\\n\"");
    desktop_settle();
    EXPECT_EQ(status(), "Download complete");
    EXPECT_EQ(file(c.local), "bytes of " + c.remote);
    ++port;
  }
  // Nothing was written outside the folder, and nothing under another name.
  std::vector<std::string> files;
  for (const auto& e : fsys::directory_iterator(dir)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "x"}));
  EXPECT_FALSE(fsys::exists(dir.parent_path() / "x"));
  server_closes();
}

TEST_F(FtpWindowTest, FailedDownloadsSayWhy) {
  logged_in_with({"gone.bin", "full.bin"});
  // A refused RETR: the file is closed again (empty) and the status says
  // the connection is there.
  keys({VWT_KEY_DOWN, VWT_KEY_UP});
  refused_as_directory("gone.bin");
  keys({VWT_KEY_ENTER});
  run(R"(
    expect "RETR gone.bin\r\n"
    send "550 Failed to open file.\r\n"
    expect "PORT 10,10,0,11,25,112\n"
    send "200 port\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(status(), "Connected");
  EXPECT_EQ(ftp_state.fd, -1);
  EXPECT_EQ(file("gone.bin"), "");

  // A local file whose writes fail (a full disk, on the memory twin of the
  // host's files): the transfer is aborted and the status says so, also
  // after the server's answer to the abort.
  fs_mem_reset();
  fs_use_host(&fs_mem_interface);
  fs_mem_fail(FS_MEM_OP_WRITE, 1);
  keys({VWT_KEY_DOWN});
  refused_as_directory("full.bin");
  keys({VWT_KEY_ENTER});
  EXPECT_EQ(status(), "Downloading full.bin");
  run(R"(
    expect "RETR full.bin\r\n"
    send "150 here\r\n"
    open 10.10.0.2:20 -> 6512 as file
    send "some bytes"
    expect reset
    on control
    send "426 Failure writing network stream.\r\n"
    expect "PORT 10,10,0,11,25,113\n"
    send "200 port\r\n"
  )");
  desktop_settle();
  EXPECT_EQ(status(), "Could not write full.bin");
  EXPECT_EQ(ftp_state.fd, -1);
  EXPECT_EQ(fs_mem_open_descriptors(), 0);
  fs_use_host(nullptr);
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
  keys({VWT_KEY_TAB, VWT_KEY_ENTER});  // "Close"
  EXPECT_EQ(vwt_current_dialog(), nullptr);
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
  keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});
  for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
  EXPECT_EQ(status(), "Out of memory error");
  EXPECT_EQ(ftp_state.conn, nullptr);
}

}  // namespace
