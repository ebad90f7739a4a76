// The FTP client protocol against the scripted peer: the control connection
// to port 21 of 10.10.0.2 and the data connections the peer opens back to
// the announced port. A test process hands every call to ftpc_appcall, and
// its callbacks write one line each into a log the tests compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/ftp/ftpc.h"
#include "net/tcpip.h"
#include "tests/ftp/ftp_scripts.h"
#include "tests/support/peer_fixture.h"

namespace {

std::vector<std::string> ftpc_log;
bool ftpc_take_data = true;     // what the data callback answers
bool ftpc_list_on_login = true;  // logged_in asks for the first listing, as the program does
ftpc_conn* ftpc_current;

const char* test_username() { return "ftp"; }
const char* test_password() { return "secret"; }
void test_closed(u8 reason, const char* reply) {
  static constexpr const char* why[] = {"closed", "reset", "timed out", "no reply", "refused"};
  ftpc_log.push_back(std::string("closed ") + why[reason] + (reply[0] != '\0' ? std::string(" ") + reply : ""));
  ftpc_current = nullptr;
}
void test_logged_in(ftpc_conn* c) {
  ftpc_log.push_back("logged in");
  if (ftpc_list_on_login) {
    EXPECT_TRUE(ftpc_list(c));
  }
}
void test_list_entry(const char* name) { ftpc_log.push_back("entry " + std::string(name)); }
void test_cwd_result(u16 code) { ftpc_log.push_back("cwd " + std::to_string(code)); }
bool test_data(const u8* bytes, u16 len) {
  ftpc_log.push_back("data " + std::string(reinterpret_cast<const char*>(bytes), len));
  return ftpc_take_data;
}
void test_total(u32 bytes) { ftpc_log.push_back("total " + std::to_string(bytes)); }
void test_elsewhere(const ip_addr& a) {
  ftpc_log.push_back("elsewhere " + std::to_string(net_ip_byte(a, 0)) + "." + std::to_string(net_ip_byte(a, 1)) +
                     "." + std::to_string(net_ip_byte(a, 2)) + "." + std::to_string(net_ip_byte(a, 3)));
}
// "ended whole|cut CODE REPLY"
void test_ended(bool whole, u16 code, const char* reply) {
  ftpc_log.push_back(std::string("ended ") + (whole ? "whole " : "cut ") + std::to_string(code) + " " + reply);
}
constexpr ftpc_callbacks test_callbacks = {test_username,   test_password,   test_closed, test_logged_in,
                                           test_list_entry, test_cwd_result, test_data,   test_total,
                                           test_elsewhere,  test_ended};

using lines = std::vector<std::string>;

class FtpcTest : public PeerTest {
 protected:
  netf_app* app = nullptr;

  void SetUp() override {
    PeerTest::SetUp();
    ftpc_log.clear();
    ftpc_take_data = true;
    ftpc_list_on_login = true;
    app = &netf_app_launch("FTP test");
    app->answer = [](netf_app& a) { ftpc_appcall(a.calls.back().state); };
    netf_as(*app, [] { ftpc_init(&test_callbacks); });
    peer_watch_pool(ftpc_pool(), "ftpc");
  }

  ftpc_conn* connect(bool active = false, ip_addr server = NETF_PEER) {
    netf_as(*app, [&] { ftpc_current = ftpc_connect(server, net_htons(21), active); });
    return ftpc_current;
  }

  // Connected, greeted and logged in with a password, in active or passive
  // mode; the client is idle. The first listing is not asked for.
  ftpc_conn* logged_in(bool active = true) {
    ftpc_list_on_login = false;
    ftpc_conn* c = connect(active);
    run(R"(
      accept 21 as control
      send "220 ready\r\n"
      expect "USER ftp\r\n"
      send "331 password\r\n"
      expect "PASS secret\r\n"
      send "230 in\r\n"
    )");
    run(FTP_SCRIPT_SETUP);
    EXPECT_EQ(ftpc_log, lines{"logged in"});
    ftpc_log.clear();
    return c;
  }

  // Logged in in active mode, a listing asked for, its PORT answered and
  // its 150 sent: the client waits for the data connection.
  ftpc_conn* listing_begun(const std::string& port = "25,110") {
    ftpc_conn* c = logged_in();
    EXPECT_TRUE(ftpc_list(c));
    run(R"(
      on control
      expect "PORT 10,10,0,11,)" + port + R"(\r\n"
      send "200 PORT command successful.\r\n"
      expect "NLST\r\n"
      send "150 Here comes the directory listing.\r\n"
    )");
    return c;
  }

  // Logged in in active mode, a download of name asked for, its SIZE
  // refused and its PORT answered.
  ftpc_conn* download_begun(const char* name, const std::string& port = "25,110") {
    ftpc_conn* c = logged_in();
    EXPECT_TRUE(ftpc_get(c, name));
    run(std::string("on control\nexpect \"SIZE ") + name + "\\r\\n\"\nsend \"550 Could not get file size.\\r\\n\"\n" +
        "expect \"PORT 10,10,0,11," + port + "\\r\\n\"\nsend \"200 PORT command successful.\\r\\n\"\n" +
        "expect \"RETR " + name + "\\r\\n\"");
    return c;
  }

  // The control connection ends from the peer's side, as a server's QUIT
  // answer would end it.
  void server_closes() {
    run(FTP_SCRIPT_SERVER_CLOSES);
    EXPECT_EQ(ftpc_log.back(), "closed closed");
  }

  // Listening ports of the test process (the data port among them).
  int ports_listened() const {
    int n = 0;
    for (const tcpip_listener& l : tcpip_listeners) n += l.port != 0 && l.pid == app->id();
    return n;
  }
};

// Active mode, a listing, a download and the directory commands: every
// line ends in CR LF (ProFTPD waits for the CR of a PORT for ever), and
// each transfer announces a port of its own.
TEST_F(FtpcTest, ActiveCourseByteForByte) {
  ASSERT_NE(connect(true), nullptr);
  run(R"(
    accept 21 as control
    send "220 Velmora lab FTP server\r\n"
    expect "USER ftp\r\n"
    send "331 Please specify the password.\r\n"
    expect "PASS secret\r\n"
    send "230 Login successful.\r\n"
    expect "TYPE I\r\n"
    send "200 Switching to Binary mode.\r\n"
    expect "PORT 10,10,0,11,25,110\r\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    open 10.10.0.2:20 -> 6510 as data
    send "a.txt\r\n" | "do" | "cs\r" | "\n0123456789012345678901234567890123456789012345678901234567890123456789\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  // A name cut at 63 bytes; CR and LF in no name.
  EXPECT_EQ(ftpc_log, (lines{"logged in", "entry a.txt", "entry docs",
                             "entry 012345678901234567890123456789012345678901234567890123456789012",
                             "ended whole 226 226 Directory send OK."}));
  ftpc_log.clear();

  // The next transfer's port; a retransmission of the PORT repeats it
  // exactly (the peer compares).
  ASSERT_TRUE(ftpc_get(ftpc_current, "docs/lines.txt"));
  run(R"(
    expect "SIZE docs/lines.txt\r\n"
    acks off
    send "213 10\r\n"
    expect "PORT 10,10,0,11,25,111\r\n"
    wait 2000
    expect repeat
    acks on
    send "200 PORT command successful.\r\n"
    expect "RETR docs/lines.txt\r\n"
    send "150 Opening BINARY mode data connection for docs/lines.txt (10 bytes).\r\n"
    open 10.10.0.2:20 -> 6511 as file
    send "line 1\r\n" | "\x00\xff" fin
    expect close
    on control
    send "226 Transfer complete.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"total 10", "total 10", "data line 1\r\n", std::string("data \0\xff", 7),
                             "ended whole 226 226 Transfer complete."}));
  ftpc_log.clear();

  // A request leaves at once, not with the next periodic poll.
  const u32 asked = netf_now_ms;
  ASSERT_TRUE(ftpc_cwd(ftpc_current, "docs"));
  run("expect \"CWD docs\\r\\n\"");
  EXPECT_EQ(netf_now_ms, asked);
  run("send \"250 Directory successfully changed.\\r\\n\"");
  ASSERT_TRUE(ftpc_cdup(ftpc_current));
  run(R"(
    expect "CDUP\r\n"
    send "250 Directory successfully changed.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"cwd 250", "cwd 250"}));
  // Idle, the client listens on no data port.
  EXPECT_EQ(ports_listened(), 0);
  server_closes();
  EXPECT_EQ(ftpc_conns_in_use(), 0);
}

// Passive by default: EPSV, then PASV where the server refuses it, then
// PORT where it refuses that too; each refusal holds for the rest of the
// connection. The data connection goes to the control connection's
// address, whatever a PASV reply names.
TEST_F(FtpcTest, PassiveFallsBackFromEpsvToPasvToPort) {
  ftpc_conn* c = logged_in(false);
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "EPSV\r\n"
    send "229 Entering Extended Passive Mode (|||40001|)\r\n"
    accept 40001 as d1
    on control
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    on d1
    send "a.txt\r\nlast-without-line-end" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry a.txt", "entry last-without-line-end", "ended whole 226 226 Directory send OK."}));
  ftpc_log.clear();

  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "EPSV\r\n"
    send "500 Unknown command.\r\n"
    expect "PASV\r\n"
    send "227 Entering Passive Mode (192,168,7,9,156,66).\r\n"
    accept 40002 as d2
    on control
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    on d2
    send "b.txt\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"elsewhere 192.168.7.9", "entry b.txt", "ended whole 226 226 Directory send OK."}));
  ftpc_log.clear();

  // PASV from now on; refused, PORT from then on.
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "PASV\r\n"
    send "502 PASV not allowed.\r\n"
    expect "PORT 10,10,0,11,25,110\r\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    open 10.10.0.2:20 -> 6510 as d3
    send "c.txt\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "PORT 10,10,0,11,25,111\r\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
    send "550 No files.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry c.txt", "ended whole 226 226 Directory send OK.", "ended cut 550 550 No files."}));
  server_closes();
}

// A multi-line reply ("xyz-" up to "xyz ") counts once, on its last line,
// whatever the lines between hold.
TEST_F(FtpcTest, MultiLineRepliesCountOnTheirLastLine) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as control
    send "220-Welcome to the lab.\r\n" | "  231 no code here\r\n" | "230 another code\r\n" | "220-\r\n"
    expect nothing
    send "220 Ready.\r\n"
    expect "USER ftp\r\n"
    send "331 Please specify the password.\r\n"
    expect "PASS secret\r\n"
    send "230-Welcome\r\n" | "230-\r\n" | "200 not the end either\r\n"
    expect nothing
    send "230 Login successful.\r\n"
    expect "TYPE I\r\n"
    send "200-Switching\r\n200 to binary.\r\n"
    expect "EPSV\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"logged in"});
  server_closes();
}

TEST_F(FtpcTest, TwoHundredThirtyToUserLogsInWithoutPassword) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    send "230 Login successful.\r\n"
  )");
  run(FTP_SCRIPT_SETUP);
  run("expect \"EPSV\\r\\n\"");
  EXPECT_EQ(ftpc_log, lines{"logged in"});
  server_closes();
}

// A refused login closes the connection and says what the server said; so
// does a greeting that is an error.
TEST_F(FtpcTest, RefusedLoginClosesWithTheReply) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    send "331 password\r\n"
    expect "PASS secret\r\n"
    send "530 Login incorrect.\r\n"
    expect close
    fin
  )");
  EXPECT_EQ(ftpc_log, lines{"closed refused 530 Login incorrect."});
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as busy
    send "421 Too many users.\r\n"
    expect close
    fin
  )");
  EXPECT_EQ(ftpc_log.back(), "closed refused 421 Too many users.");
  EXPECT_EQ(ftpc_conns_in_use(), 0);
}

// Any error as a transfer's final reply ends it: the listing or download is
// reported cut with the reply, its port is given back, and requests are
// taken again.
TEST_F(FtpcTest, ErrorRepliesEndTheTransfer) {
  ftpc_conn* c = logged_in();
  int port = 6510;
  for (const char* reply : {"550 No such directory.", "425 Can't open data connection.",
                            "426 Connection closed; transfer aborted.", "451 Local error.", "530 Not logged in."}) {
    SCOPED_TRACE(reply);
    const bool listing = port % 2 == 0;
    ASSERT_TRUE(listing ? ftpc_list(c) : ftpc_get(c, "x.bin"));
    std::string p = "PORT 10,10,0,11,25," + std::to_string(port - 6400) + "\\r\\n";
    run(std::string("on control\n") + (listing ? "" : "expect \"SIZE x.bin\\r\\n\"\nsend \"213 5\\r\\n\"\n") +
        "expect \"" + p + "\"\nsend \"200 port\\r\\n\"\nexpect \"" + (listing ? "NLST" : "RETR x.bin") +
        "\\r\\n\"\nsend \"" + reply + "\\r\\n\"");
    lines want = {"ended cut " + std::string(reply, 3) + " " + reply};
    if (!listing) want.insert(want.begin(), "total 5");
    EXPECT_EQ(ftpc_log, want);
    ftpc_log.clear();
    // A connection to the finished transfer's port finds nobody listening.
    run("open 10.10.0.2:20 -> " + std::to_string(port) + " refused");
    ++port;
  }
  EXPECT_EQ(ports_listened(), 0);
  // A PORT refused ends the transfer before it began.
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "PORT 10,10,0,11,25,115\r\n"
    send "500 Illegal PORT command.\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"ended cut 500 500 Illegal PORT command."});
  ftpc_log.clear();
  EXPECT_TRUE(ftpc_cwd(c, "next"));
  run(R"(
    on control
    expect "CWD next\r\n"
    send "550 Failed to change directory.\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"cwd 550"});
  server_closes();
}

// A download is whole only when its data connection closed after the last
// byte and the final reply is positive, in either order; a 426 after the
// data, or a reset in the middle, ends it cut.
TEST_F(FtpcTest, DownloadEndedByTheServerIsCut) {
  ftpc_conn* c = download_begun("a.bin");
  run(R"(
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6510 as file
    send "first"
    on control
    send "226 Transfer complete.\r\n"
    expect nothing
    on file
    send "last" fin
    expect close
  )");
  EXPECT_EQ(ftpc_log, (lines{"data first", "data last", "ended whole 226 226 Transfer complete."}));
  ftpc_log.clear();

  ASSERT_TRUE(ftpc_get(c, "b.bin"));
  run(R"(
    on control
    expect "SIZE b.bin\r\n"
    send "213 100\r\n"
    expect "PORT 10,10,0,11,25,111\r\n"
    send "200 port\r\n"
    expect "RETR b.bin\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6511 as file2
    send "all of it" fin
    expect close
    on control
    send "426 Failure writing network stream.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"total 100", "data all of it", "ended cut 426 426 Failure writing network stream."}));
  ftpc_log.clear();

  ASSERT_TRUE(ftpc_get(c, "c.bin"));
  run(R"(
    on control
    expect "SIZE c.bin\r\n"
    send "213 100\r\n"
    expect "PORT 10,10,0,11,25,112\r\n"
    send "200 port\r\n"
    expect "RETR c.bin\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6512 as file3
    send "half"
    rst
    on control
    send "226 Transfer complete.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"total 100", "data half", "ended cut 226 226 Transfer complete."}));
  server_closes();
}

// A reply cut short (no line end) or never sent: after a bounded wait the
// connection is given up, not left waiting for ever. A data connection
// that runs holds the wait off.
TEST_F(FtpcTest, ReplyWithoutItsLineEndEndsInAnError) {
  ftpc_conn* c = logged_in(false);
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "EPSV\r\n"
    send "500 no\r\n"
    expect "PASV\r\n"
    send "227 Entering Passive Mode (10,10"
    wait 20000
  )");
  EXPECT_EQ(ftpc_log, lines{});
  run(R"(
    wait 12000
    expect reset
  )");
  EXPECT_EQ(ftpc_log, lines{"closed no reply"});
  EXPECT_EQ(ftpc_conns_in_use(), 0);
  ftpc_log.clear();

  // A long download: no reply on the control connection for longer than
  // the bound, but the data keeps coming.
  c = download_begun("long.bin");
  run(R"(
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6510 as file
    send "a"
    wait 20000
    send "b"
    wait 20000
    send "c" fin
    expect close
    on control
    send "226 Transfer complete.\r\n"
  )");
  EXPECT_EQ(ftpc_log.back(), "ended whole 226 226 Transfer complete.");
  (void)c;
  server_closes();
}

TEST_F(FtpcTest, DataConnectionsFromAnotherAddressOrWhileIdleAreReset) {
  ftpc_conn* c = logged_in();
  // Idle: nothing waits for a data connection, the server's own included.
  run("open 10.10.0.2:20 -> 6510 as early refused");
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "PORT 10,10,0,11,25,110\r\n"
    send "200 port\r\n"
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    open 10.10.0.9:20 -> 6510 as intruder refused
    open 10.10.0.2:20 -> 6510 as data
    send "real.txt\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry real.txt", "ended whole 226 226 Directory send OK."}));
  server_closes();
}

TEST_F(FtpcTest, RequestsOutsideIdleAreRefused) {
  ftpc_conn* c = listing_begun();
  EXPECT_FALSE(ftpc_get(c, "a.txt"));
  EXPECT_FALSE(ftpc_list(c));
  EXPECT_FALSE(ftpc_cwd(c, "pub"));
  EXPECT_FALSE(ftpc_cdup(c));
  EXPECT_FALSE(ftpc_list(nullptr));
  run(R"(
    wait 1000
    expect nothing
    open 10.10.0.2:20 -> 6510 as data
    fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"ended whole 226 226 Directory send OK."});
  // A name with a line end would be a second command: refused, nothing sent.
  EXPECT_FALSE(ftpc_get(c, "a\r\nDELE b"));
  EXPECT_FALSE(ftpc_cwd(c, "a\nb"));
  EXPECT_FALSE(ftpc_get(c, std::string(FTPC_NAME_SIZE, 'x').c_str()));
  run("expect nothing");
  // A second connection while the record is taken: none.
  netf_as(*app, [&] { EXPECT_EQ(ftpc_connect(NETF_PEER, net_htons(21)), nullptr); });
  server_closes();
}

TEST_F(FtpcTest, CloseDuringLoginSendsNoQuit) {
  ftpc_conn* c = connect();
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
  )");
  ftpc_close(c);
  run(R"(
    expect close
    fin
  )");
  EXPECT_EQ(ftpc_log, lines{"closed closed"});
  EXPECT_EQ(ports_listened(), 0);
  // The record is free again.
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as second
    send "220 ready\r\n"
    expect "USER ftp\r\n"
    rst
  )");
  EXPECT_EQ(ftpc_log.back(), "closed reset");
}

// A close asked for while the peer resets: the record still goes back.
TEST_F(FtpcTest, CloseRequestedWhenThePeerResets) {
  ftpc_conn* c = connect();
  run(R"(
    accept 21 as control
    send "220 ready\r\n"
    expect "USER ftp\r\n"
  )");
  ftpc_close(c);
  peer_rst();
  peer_settle();
  EXPECT_EQ(ftpc_log, lines{"closed reset"});
  EXPECT_EQ(ftpc_conns_in_use(), 0);
}

// The program could not keep a piece: the data connection is reset, the
// rest is not taken, and the transfer ends cut with the server's answer.
TEST_F(FtpcTest, DownloadPieceNotTakenAbortsTheTransfer) {
  download_begun("big.bin");
  ftpc_take_data = false;
  run(R"(
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6510 as file
    send "first piece"
    expect reset
    on control
    send "426 Failure writing network stream.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"data first piece", "ended cut 426 426 Failure writing network stream."}));
  server_closes();
}

// A data connection whose handshake the server's first segment ends (its
// ACK lost on the way): the bytes that came with it are the listing's or
// the file's first, and are taken, not dropped.
TEST_F(FtpcTest, FirstBytesThatEndTheDataHandshakeAreTaken) {
  ftpc_conn* c = listing_begun();
  run(R"(
    open 10.10.0.2:20 -> 6510 as list ack-lost
    send "a.txt\r\nb.txt\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
  )");
  ASSERT_TRUE(ftpc_get(c, "a.txt"));
  run(R"(
    expect "SIZE a.txt\r\n"
    send "550 no size\r\n"
    expect "PORT 10,10,0,11,25,111\r\n"
    send "200 port\r\n"
    expect "RETR a.txt\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6511 as file ack-lost
    send "first" | "second" fin
    expect close
    on control
    send "226 Transfer complete.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry a.txt", "entry b.txt", "ended whole 226 226 Directory send OK.", "data first",
                             "data second", "ended whole 226 226 Transfer complete."}));
  server_closes();
}

// The control connection goes while a download's data connection is open:
// the data connection is reset at its next call and never reaches the
// program again.
TEST_F(FtpcTest, DataConnectionOutlivingItsControlConnectionIsReset) {
  download_begun("big.bin");
  run(R"(
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6510 as file
    on control
    rst
  )");
  EXPECT_EQ(ftpc_log, lines{"closed reset"});
  // A new session takes the record again at once: the old data connection
  // still goes (at its next poll), not on to the new session.
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as second
    on file
    expect reset
  )");
  EXPECT_EQ(ftpc_log, lines{"closed reset"});
  run(R"(
    on second
    rst
  )");
  EXPECT_EQ(ports_listened(), 0);
}

}  // namespace
