// The IRC client over the scripted peer: the program started, the server
// and nick typed into its setup window, and the peer playing the IRC
// server on port 6667 (and the name server). What the protocol shows is
// read from the program's scroll-back, what it sends from the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "apps/irc/irc_window.h"
#include "console/con_mem.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "platform/platform.h"
#include "tests/support/peer_fixture.h"

namespace {

constexpr const char* REGISTRATION = R"(expect "NICK alice\r\nUSER alice velmora 10.10.0.2 :Velmora\r\n")";

class IrcProtocol : public PeerTest {
 protected:
  // The main window is 78 x 31: the screen is tall enough to show it whole.
  IrcProtocol() {
    boot.toolkit = true;
    boot.resolver = true;
    boot.height = 34;
  }

  void SetUp() override {
    PeerTest::SetUp();
    // What program_register does at boot.
    irc_instance.pid = EK_ID_ALL;
    irc_instance.reset();
    irc_start(nullptr);
    peer_settle();
  }

  static void keys(std::string_view text) {
    for (char c : text) con_mem_push_key(static_cast<u8>(c));
    peer_settle();
  }

  // The setup window: server, Tab, nick, Tab to "Connect", Enter.
  static void connect(std::string_view server = "10.10.0.2") {
    keys(server);
    keys("\t");
    keys("alice");
    keys("\t\r");
  }

  // A line typed into the input line and entered.
  static void type(std::string_view line) {
    keys(line);
    keys("\r");
  }

  // Connected to 10.10.0.2 and registered.
  void registered() {
    connect();
    run("accept 6667");
    run(REGISTRATION);
  }

  // The display lines so far, oldest first.
  static std::vector<std::string> shown() {
    std::vector<std::string> rows;
    for (int r = 0; r < IRC_HISTORY; ++r) {
      const char* row = irc_scrollback.data() + r * IRC_COLS;
      if (row[0] != '\0') rows.emplace_back(row, strnlen(row, IRC_COLS));
    }
    return rows;
  }

  // The display lines added since `before` lines were shown.
  static std::vector<std::string> shown_since(std::size_t before) {
    std::vector<std::string> rows = shown();
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(std::min(before, rows.size())));
    return rows;
  }
};

TEST_F(IrcProtocol, RegistersThenShowsLinesAsTheyCome) {
  registered();
  EXPECT_EQ(shown(), std::vector<std::string>{"10.10.0.2:connected"});
  EXPECT_EQ(irc_client.conn, peer_slot(*peer_current()));

  struct line_case {
    const char* received;
    const char* shown;  // "" = nothing
  };
  const line_case cases[] = {
      {":srv 001 alice :Welcome to the lab\r\n", "srv:Welcome to the lab"},
      {":bob!u@h JOIN #chan\r\n", "Joined channel:bob"},
      {":bob!u@h JOINxyz #chan\r\n", "Joined channel:bob"},
      {":bob!u@h PART #chan :bye\r\n", "Left channel:bob"},
      {":bob!u@h PRIVMSG #chan :hello: there\r\n", "bob:hello: there"},
      {":bob!u@h PRIVMSG #chan :\x01" "ACTION waves\x01\r\n", "* bob waves"},
      {":bob!u@h PRIVMSG #chan :\x01" "ACTION waves\r\n", "* bob waves"},
      {":bob!u@h PRIVMSG alice :just you\r\n", "*bob* just you"},
      {":bob!u@h PRIVMSG alice :\x01" "ACTION winks\x01\r\n", "* bob winks"},
      {":bob!u@h QUIT :Quit: gone\r\n", "bob has quit (Quit: gone)"},
      {":srv 322 alice #velmora 5 :the lab's channel\r\n", "srv:#velmora 5 the lab's channel"},
      {":srv 353 alice = #velmora :alice @bob\r\n", "srv:= #velmora alice @bob"},
      {":srv 005 alice NICKLEN=9 TARGMAX=PRIVMSG:4 :are supported\r\n", "srv:NICKLEN=9 TARGMAX=PRIVMSG:4 are supported"},
      {":srv 366 alice #velmora :End of NAMES list\r\n", "srv:#velmora End of NAMES list"},
      {":srv 376 alice :End of MOTD\r\n", "srv:End of MOTD"},
      {":srv 004 alice srv ngircd-26 abc\r\n", "srv:srv ngircd-26 abc"},
      {":bob!u PRIVMSG #chan :Energ\xc3\xad" "a \xe2\x80\x93 \xe2\x9c\x93\r\n", "bob:Energ\xc3\xad" "a \xe2\x80\x93 \xe2\x9c\x93"},
      {":bob!u PRIVMSG #chan :H\xe4ufig\r\n", "bob:H\xc3\xa4ufig"},
      {"NOTICE AUTH :no prefix\r\n", ":no prefix"},
      {":bob!u MODE alice +i\r\n", ""},
      {":srv PONG\r\n", ""},  // a prefix and a command word only
      {":srv 002 alice :ends at LF\n", "srv:ends at LF\n"},
      {"\r\n", ""},
      {"JOIN\r\n", "Joined channel:"},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(peer_escape(c.received));
    const std::size_t before = shown().size();
    peer_send({c.received});
    std::vector<std::string> want;
    if (*c.shown != '\0') want.emplace_back(c.shown);
    EXPECT_EQ(shown_since(before), want);
  }
  run("expect nothing\nrst");
  EXPECT_EQ(shown().back(), "10.10.0.2:connection closed");
}

TEST_F(IrcProtocol, PingAndVersionAreAnsweredAndNotShown) {
  registered();
  const std::size_t before = shown().size();
  run(R"(
    send "PING :abc\r\n"
    expect "PONG :abc\r\n"
  )");
  peer_send({":bob!u@h PRIVMSG alice :\x01VERSION\x01\r\n"});
  EXPECT_TRUE(peer_expect(std::string("NOTICE bob :\x01VERSION Velmora 1.2 ") + plat_name + "\x01\r\n"));
#if defined(__linux__)
  EXPECT_STREQ(plat_name, "linux");
#elif defined(_WIN32)
  EXPECT_STREQ(plat_name, "win32");
#endif
  // The registration, the PONG, and the answer in its seven pieces, one
  // acknowledgement each.
  EXPECT_EQ(peer_current()->segments.size(), 9u);
  // A query without a sender has no one to answer.
  peer_send({"PRIVMSG alice :\x01VERSION\x01\r\n"});
  run("expect nothing\nrst");
  EXPECT_EQ(shown_since(before), std::vector<std::string>{"10.10.0.2:connection closed"});
}

TEST_F(IrcProtocol, APingInTheMiddleOfASegmentKeepsTheLinesBehindIt) {
  registered();
  const std::size_t before = shown().size();
  // The PONG is not acknowledged at first, so it is repeated, the same
  // bytes from the output line; the line behind it waits in the rsock.
  run("acks off");
  peer_send({":a!u PRIVMSG #c :one\r\nPING :x\r\n:b!u PRIVMSG #c :three\r\n"});
  run(R"(
    expect "PONG :x\r\n"
    expect repeat
  )");
  EXPECT_EQ(shown_since(before), std::vector<std::string>{"a:one"});
  run("acks on\nexpect nothing");
  EXPECT_EQ(shown_since(before), (std::vector<std::string>{"a:one", "b:three"}));
  run("rst");
}

TEST_F(IrcProtocol, LongLinesAreCutAndStillEndTheirLine) {
  registered();
  const std::size_t before = shown().size();
  // 1000 bytes, more than a segment: the first 399 are the line, the rest is
  // dropped up to its LF, and the next line is read whole.
  const std::string text(981, 'x');
  peer_send({":bob!u PRIVMSG #c :" + text + "\r\n:bob!u PRIVMSG #c :after\r\n"});
  const std::string kept = text.substr(0, IRC_LINE_MAX - 19);
  EXPECT_EQ(shown_since(before), (std::vector<std::string>{"bob:" + kept.substr(0, 74), kept.substr(74, 78), "bob:after"}));

  // A PONG that does not fit the output line keeps its CR LF, so the next
  // line the client sends is not taken for part of it.
  peer_send({"PING :" + std::string(994, 'p') + "\r\n"});
  EXPECT_TRUE(peer_expect("PONG :" + std::string(IRC_OUTPUT_SIZE - 1 - 8, 'p') + "\r\n"));
  irc_join(&irc_client, "#c");
  run(R"(
    expect "JOIN #c\r\n"
    rst
  )");
}

TEST_F(IrcProtocol, CommandsWaitForTheSendInFlight) {
  registered();
  type("/join #velmora");
  run(R"(expect "JOIN #velmora\r\n")");
  // One send of three pieces, one acknowledgement each.
  EXPECT_EQ(peer_current()->segments.size(), 4u);
  EXPECT_EQ(irc_input_text[0], '\0');

  run("acks off");
  type("hello");
  run(R"(expect "PRIVMSG #velmora :hello\r\n")");
  EXPECT_EQ(irc_input_text[0], '\0');  // emptied at Enter, the line kept until sent
  irc_part(&irc_client);
  run("expect repeat\nexpect nothing");
  run("acks on");
  run(R"(expect "PART #velmora\r\n")");
  EXPECT_EQ(irc_input_text[0], '\0');

  // Requests made between two calls: the later replaces the earlier.
  irc_say(&irc_client, "first");
  irc_say(&irc_client, "second");
  irc_list(&irc_client);
  irc_action(&irc_client, "waves");
  run(R"(expect "PRIVMSG #velmora :\x01ACTION waves\x01\r\n")");
  irc_part(&irc_client);
  irc_list(&irc_client);
  run(R"(
    expect "LIST #velmora\r\n"
    expect nothing
    rst
  )");
}

TEST_F(IrcProtocol, LinesEnteredAheadGoOutInTurnAndWhole) {
  registered();
  type("/join #c");
  run(R"(expect "JOIN #c\r\n")");
  // Pasted while the first line is still unacknowledged: each goes out on
  // its own, in order, and typing on never changes one waiting to be sent.
  run("acks off");
  type("one");
  type("two");
  type("/me three");
  keys("fou");
  run(R"(
    expect "PRIVMSG #c :one\r\n"
    expect nothing
    acks on
    expect "PRIVMSG #c :two\r\n"
    expect "PRIVMSG #c :\x01ACTION three\x01\r\n"
    expect nothing
  )");
  EXPECT_STREQ(irc_input_text.data(), "fou");
  const std::vector<std::string> lines = shown();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"alice:one", "alice:two", "* alice three"}));
  run("rst");
}

TEST_F(IrcProtocol, ALongMessageKeepsItsLineEnd) {
  registered();
  irc_join(&irc_client, std::string(40, 'c').c_str());  // cut to 31 characters
  const std::string channel(31, 'c');
  run("expect \"JOIN " + channel + "\\r\\n\"");
  // Longer than the input line allows, as a text from elsewhere might be.
  const std::string text(200, 't');
  for (u8 command : {IRC_CMD_SAY, IRC_CMD_ACTION}) {
    if (command == IRC_CMD_SAY) irc_say(&irc_client, text.c_str());
    else irc_action(&irc_client, text.c_str());
    const std::string head = "PRIVMSG " + channel + " :" + (command == IRC_CMD_ACTION ? "\x01" "ACTION " : "");
    const std::string end = command == IRC_CMD_ACTION ? "\x01\r\n" : "\r\n";
    EXPECT_TRUE(peer_expect(head + text.substr(0, IRC_OUTPUT_SIZE - 1 - head.size() - end.size()) + end));
  }
  run("rst");
}

TEST_F(IrcProtocol, QuitBeforeTheConnectionIsUpIsForgotten) {
  connect();
  type("/quit");
  EXPECT_EQ(irc_client.pending, IRC_CMD_QUIT);
  run("accept 6667");
  run(REGISTRATION);
  EXPECT_EQ(irc_client.pending, IRC_CMD_NONE);
  run("wait 1000\nexpect nothing");
  EXPECT_NE(irc_instance.pid, EK_ID_ALL);
  run("fin\nexpect close");
  EXPECT_EQ(shown().back(), "10.10.0.2:connection closed");
}

TEST_F(IrcProtocol, QuitSaysSoThenClosesAndEndsTheProgram) {
  registered();
  type("/quit");
  run(R"(
    expect "QUIT :Leaving\r\n"
    expect close
    fin
  )");
  peer_settle();
  EXPECT_EQ(irc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
}

TEST_F(IrcProtocol, QuitWithNoConnectionLeftEndsTheProgramAtOnce) {
  // No call of a connection will come to carry the quit out: the refused
  // connection has gone, and a name not found never had one.
  connect();
  run("refuse 6667");
  type("/quit");
  EXPECT_EQ(irc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);

  irc_start(nullptr);
  peer_settle();
  irc_server_text.fill('\0');
  irc_nick_text.fill('\0');
  run("resolve gone.lab fails");
  connect("gone.lab");
  run("wait 1000");
  ASSERT_EQ(shown(), std::vector<std::string>{"gone.lab:hostname not found"});
  type("/quit");
  EXPECT_EQ(irc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
}

TEST_F(IrcProtocol, TheServersCloseIsShownOnce) {
  // The close comes in two calls: the server's FIN, then the
  // acknowledgement of the client's own.
  registered();
  run(R"(
    fin
    expect close
    wait 3000
  )");
  EXPECT_EQ(shown(), (std::vector<std::string>{"10.10.0.2:connected", "10.10.0.2:connection closed"}));
}

TEST_F(IrcProtocol, ConnectsByNameAndOnlyOnce) {
  run(R"(
    resolve irc.lab 10.10.0.2
    resolve other.lab 10.10.0.5
  )");
  connect("irc.lab");
  run("accept 6667");
  run(R"(expect "NICK alice\r\nUSER alice velmora irc.lab :Velmora\r\n")");
  const tcp_conn* first = irc_client.conn;
  EXPECT_FALSE(irc_resolving);
  // Later reports, of the server's name or another, open nothing more.
  dns_query("irc.lab");
  dns_query("other.lab");
  run("wait 2000");
  EXPECT_EQ(std::count(peer_dns_asked().begin(), peer_dns_asked().end(), "other.lab"), 1);
  int open = 0;
  for (const tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && net_htons(c.remote_port) == IRC_PORT) ++open;
  }
  EXPECT_EQ(open, 1);
  EXPECT_EQ(irc_client.conn, first);
  EXPECT_EQ(shown(), std::vector<std::string>{"irc.lab:connected"});
  run("rst");
}

TEST_F(IrcProtocol, AnotherNameReportedWhileWaitingIsNotTheServers) {
  run(R"(
    resolve slow.lab silent
    resolve other.lab 10.10.0.5
  )");
  connect("slow.lab");
  dns_query("other.lab");
  run("wait 2000");
  ASSERT_NE(dns_lookup("other.lab"), nullptr);
  EXPECT_EQ(shown(), std::vector<std::string>{});
  EXPECT_TRUE(irc_resolving);
  // The resolver gives the silent name up after its eighth query.
  run("wait 16000");
  EXPECT_EQ(shown(), std::vector<std::string>{"slow.lab:hostname not found"});
  EXPECT_FALSE(irc_resolving);
}

TEST_F(IrcProtocol, ControlBytesReachTheScreenAsPlaceholders) {
  registered();
  // Colour, bold, reverse, underline, reset, a bell and an escape sequence
  // that would clear a real terminal.
  // The formatting codes are dropped; the others show as placeholders.
  const std::string codes = "\x03" "4,1red\x02" "bold\x16\x1f\x0f\x03" "12blue\x03" "9,x\x07\x1b[2J\x7f\x05";
  peer_send({":bob!u PRIVMSG #c :" + codes + "\r\n"});
  peer_settle();
  (void)ek_run_once();  // the redraw
  EXPECT_EQ(shown().back(), "bob:redboldblue,x\x07\x1b[2J\x7f\x05");
  // Scroll-back row r is screen row 2 + r, from column 1.
  const int row = 2 + IRC_ROWS - 1;
  EXPECT_EQ(con_mem_row(row).substr(1, 23), "bob:redboldblue,x??[2J?");
  for (int x = 0; x < 80; ++x) {
    const u8 g = con_mem_at(x, row).glyph;
    EXPECT_TRUE((g >= 0x20 && g < 0x7F) || g == CON_GLYPH_PLACEHOLDER) << "column " << x;
  }
  run("rst");
}

TEST_F(IrcProtocol, ANickInUseTakesAnother) {
  connect();
  run("accept 6667");
  run(REGISTRATION);
  // Underscores up to nine characters, then a digit in the last place.
  for (const char* next : {"alice_", "alice__", "alice___", "alice____", "alice___1", "alice___2"}) {
    SCOPED_TRACE(next);
    peer_send({":srv 433 * " + std::string(irc_client.nick_now) + " :Nickname is already in use\r\n"});
    EXPECT_TRUE(peer_expect("NICK " + std::string(next) + "\r\n"));
  }
  EXPECT_EQ(shown().back(), "Nick alice___1 is in use; trying alice___2");
  peer_send({":srv 001 alice___2 :Welcome\r\n"});
  EXPECT_STREQ(irc_client.nick_now, "alice___2");
  EXPECT_STREQ(irc_window.title, "IRC - alice___2");
  // Registered: a later 433 (of a nick we did not ask for) changes nothing.
  peer_send({":srv 433 alice___2 bob :Nickname is already in use\r\n"});
  run("expect nothing");
  // Our own lines show the nick the server gave.
  type("hi");
  run(R"(expect "PRIVMSG  :hi\r\n")");
  EXPECT_EQ(shown().back(), "alice___2:hi");
  run("rst");
}

TEST_F(IrcProtocol, ANickTooLongForTheServerIsCutToNine) {
  keys("10.10.0.2");
  keys("\t");
  keys("bartholomew12");
  keys("\t\r");
  run(R"(
    accept 6667
    expect "NICK bartholomew12\r\nUSER bartholomew12 velmora 10.10.0.2 :Velmora\r\n"
    send ":srv 432 * bartholomew12 :Erroneous nickname\r\n"
    expect "NICK bartholom\r\n"
    send ":srv 433 * bartholom :Nickname is already in use\r\n"
    expect "NICK bartholo1\r\n"
    send ":srv 432 * bartholo1 :Erroneous nickname\r\n"
    expect nothing
  )");
  EXPECT_EQ(shown_since(1), (std::vector<std::string>{"Nick bartholomew12 refused; trying bartholom",
                                                      "Nick bartholom is in use; trying bartholo1",
                                                      "Nick bartholo1 refused by the server: Erroneous nickname"}));
  run("rst");
}

TEST_F(IrcProtocol, PrivateMessagesBothWays) {
  registered();
  type("/join #c");
  run(R"(expect "JOIN #c\r\n")");
  EXPECT_STREQ(irc_window.title, "IRC - alice on #c");
  type("/msg bob psst");
  run(R"(expect "PRIVMSG bob :psst\r\n")");
  EXPECT_EQ(shown().back(), "-> *bob* psst");
  type("/msg #c to the channel");
  run(R"(expect "PRIVMSG #c :to the channel\r\n")");
  peer_send({":bob!u@h PRIVMSG alice :back at you\r\n"});
  EXPECT_EQ(shown().back(), "*bob* back at you");
  type("/names");
  run(R"(expect "NAMES #c\r\n")");
  type("/part");
  run(R"(expect "PART #c\r\n")");
  EXPECT_EQ(shown().back(), "Leaving channel:#c");
  peer_send({":alice!u@h PART #c\r\n"});
  EXPECT_STREQ(irc_window.title, "IRC - alice");

  run("rst");
}

TEST_F(IrcProtocol, RefusedConnectionIsShownAsClosed) {
  connect();
  run("refuse 6667");
  EXPECT_EQ(shown(), std::vector<std::string>{"10.10.0.2:connection closed"});
}

}  // namespace
