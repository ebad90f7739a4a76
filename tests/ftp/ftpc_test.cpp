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
void test_closed(u8 reason) {
  static constexpr const char* why[] = {"closed", "reset", "timed out"};
  ftpc_log.push_back(std::string("closed ") + why[reason]);
  ftpc_current = nullptr;
}
void test_logged_in(ftpc_conn* c) {
  ftpc_log.push_back("logged in");
  if (ftpc_list_on_login) {
    EXPECT_TRUE(ftpc_list(c));
  }
}
void test_list_entry(const char* name) { ftpc_log.push_back(name != nullptr ? "entry " + std::string(name) : "end"); }
void test_cwd_result(u16 code) { ftpc_log.push_back("cwd " + std::to_string(code)); }
bool test_data(const u8* bytes, u16 len) {
  if (bytes == nullptr) {
    ftpc_log.push_back("data end");
  } else {
    ftpc_log.push_back("data " + std::string(reinterpret_cast<const char*>(bytes), len));
  }
  return ftpc_take_data;
}
constexpr ftpc_callbacks test_callbacks = {test_username, test_password,   test_closed, test_logged_in,
                                           test_list_entry, test_cwd_result, test_data, nullptr};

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

  ftpc_conn* connect(ip_addr server = NETF_PEER) {
    netf_as(*app, [&] { ftpc_current = ftpc_connect(server, net_htons(21)); });
    return ftpc_current;
  }

  // Connected, greeted and logged in with a password; the login's PORT
  // answered, so the client is idle. The first listing is not asked for.
  ftpc_conn* logged_in() {
    ftpc_list_on_login = false;
    ftpc_conn* c = connect();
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

  // Logged in, a listing asked for and its 150 sent: the client waits for
  // the data connection.
  ftpc_conn* listing_begun() {
    ftpc_conn* c = logged_in();
    EXPECT_TRUE(ftpc_list(c));
    run(R"(
      expect "NLST\r\n"
      send "150 Here comes the directory listing.\r\n"
    )");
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

TEST_F(FtpcTest, NormalCourseByteForByte) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 21 as control
    send "220 Velmora lab FTP server\r\n"
    expect "USER ftp\r\n"
    send "331 Please specify the password.\r\n"
    expect "PASS secret\r\n"
    send "230 Login successful.\r\n"
    expect "TYPE I\r\n"
    send "200 Switching to Binary mode.\r\n"
    expect "PORT 10,10,0,11,25,110\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    open 10.10.0.2:20 -> 6510 as data
    send "a.txt\r\n" | "do" | "cs\r" | "\n0123456789012345678901234567890123456789\r\n" fin
    expect close
    on control
    acks off
    send "226 Directory send OK.\r\n"
  )");
  // A name cut at 31 characters; CR and LF in no name.
  EXPECT_EQ(ftpc_log, (lines{"logged in", "entry a.txt", "entry docs", "entry 0123456789012345678901234567890",
                             "end"}));
  // The next transfer's port, announced with the same bare LF; a
  // retransmission of it repeats it exactly (the peer compares).
  run(R"(
    expect "PORT 10,10,0,11,25,111\n"
    wait 2000
    expect repeat
    acks on
    send "200 PORT command successful.\r\n"
  )");
  ftpc_log.clear();

  ASSERT_TRUE(ftpc_get(ftpc_current, "docs/lines.txt"));
  run(R"(
    expect "RETR docs/lines.txt\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6511 as file
    send "line 1\r\n" | "\x00\xff" fin
    expect close
    on control
    send "226 Transfer complete.\r\n"
    expect "PORT 10,10,0,11,25,112\n"
    send "200 PORT command successful.\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"data line 1\r\n", std::string("data \0\xff", 7), "data end"}));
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
  EXPECT_EQ(ports_listened(), 1);
  server_closes();
  // The data port goes with the connection, and the record with it.
  EXPECT_EQ(ports_listened(), 0);
  EXPECT_EQ(ftpc_conns_in_use(), 0);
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
    expect "PORT 10,10,0,11,25,110\n"
    send "200 PORT command successful.\r\n"
    expect "NLST\r\n"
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
  run("expect \"NLST\\r\\n\"");
  EXPECT_EQ(ftpc_log, lines{"logged in"});
  server_closes();
}

// Any error as a transfer's final reply ends it as 550 does: the listing or
// download is reported ended, the next port is announced, and requests are
// taken again.
TEST_F(FtpcTest, ErrorRepliesEndTheTransfer) {
  ftpc_conn* c = logged_in();
  int port = 6511;
  for (const char* reply : {"550 No such directory.", "425 Can't open data connection.",
                            "426 Connection closed; transfer aborted.", "451 Local error.", "530 Not logged in."}) {
    SCOPED_TRACE(reply);
    const bool listing = port % 2 == 1;
    ASSERT_TRUE(listing ? ftpc_list(c) : ftpc_get(c, "x.bin"));
    std::string p = "PORT 10,10,0,11,25," + std::to_string(port - 6400) + "\\n";
    run(std::string("on control\nexpect \"") + (listing ? "NLST" : "RETR x.bin") + "\\r\\n\"\n" +
        "send \"" + reply + "\\r\\n\"\n" + "expect \"" + p + "\"\n" + "send \"200 port\\r\\n\"");
    EXPECT_EQ(ftpc_log, lines{"end"});
    ftpc_log.clear();
    // A connection to the finished transfer's port finds nobody listening.
    run("open 10.10.0.2:20 -> " + std::to_string(port - 1) + " refused");
    ++port;
  }
  // The port moved on once per transfer, and the old ones were given back.
  // Idle again, nothing waits: the announced port takes no connection.
  EXPECT_EQ(ports_listened(), 1);
  run("open 10.10.0.2:20 -> " + std::to_string(port - 1) + " refused");
  EXPECT_TRUE(ftpc_cwd(c, "next"));
  run(R"(
    on control
    expect "CWD next\r\n"
    send "550 Failed to change directory.\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"cwd 550"});
  server_closes();
}

TEST_F(FtpcTest, DataConnectionsFromAnotherAddressOrWhileIdleAreReset) {
  ftpc_conn* c = logged_in();
  // Idle: nothing waits for a data connection, the server's own included.
  run("open 10.10.0.2:20 -> 6510 as early refused");
  ASSERT_TRUE(ftpc_list(c));
  run(R"(
    on control
    expect "NLST\r\n"
    send "150 Here comes the directory listing.\r\n"
    open 10.10.0.9:20 -> 6510 as intruder refused
    open 10.10.0.2:20 -> 6510 as data
    send "real.txt\r\n" fin
    expect close
    on control
    send "226 Directory send OK.\r\n"
    expect "PORT 10,10,0,11,25,111\n"
    send "200 port\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry real.txt", "end"}));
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
    expect "PORT 10,10,0,11,25,111\n"
    send "200 port\r\n"
  )");
  EXPECT_EQ(ftpc_log, lines{"end"});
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
  // The record is free again: a new connection starts at port 6510.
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
// rest is not taken and no end is reported; the server's error reply ends
// the transfer.
TEST_F(FtpcTest, DownloadPieceNotTakenAbortsTheTransfer) {
  ftpc_conn* c = logged_in();
  ASSERT_TRUE(ftpc_get(c, "big.bin"));
  ftpc_take_data = false;
  run(R"(
    expect "RETR big.bin\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6510 as file
    send "first piece"
    expect reset
    on control
    send "426 Failure writing network stream.\r\n"
    expect "PORT 10,10,0,11,25,111\n"
    send "200 port\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"data first piece", "end"}));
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
    expect "PORT 10,10,0,11,25,111\n"
    send "200 port\r\n"
  )");
  ASSERT_TRUE(ftpc_get(c, "a.txt"));
  run(R"(
    expect "RETR a.txt\r\n"
    send "150 Opening BINARY mode data connection.\r\n"
    open 10.10.0.2:20 -> 6511 as file ack-lost
    send "first" | "second" fin
    expect close
    on control
    send "226 Transfer complete.\r\n"
    expect "PORT 10,10,0,11,25,112\n"
    send "200 port\r\n"
  )");
  EXPECT_EQ(ftpc_log, (lines{"entry a.txt", "entry b.txt", "end", "data first", "data second", "data end"}));
  server_closes();
}

// The control connection goes while a download's data connection is open:
// the data connection is reset at its next call and never reaches the
// program again.
TEST_F(FtpcTest, DataConnectionOutlivingItsControlConnectionIsReset) {
  ftpc_conn* c = logged_in();
  ASSERT_TRUE(ftpc_get(c, "big.bin"));
  run(R"(
    expect "RETR big.bin\r\n"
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
