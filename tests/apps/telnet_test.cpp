// The Telnet window on the memory console, with the scripted peer as the
// host and its name server: the port and host rules of Connect, what the
// area shows of received text and escape sequences, option negotiation,
// typing key by key or a line at a time, and the messages of a
// connection's life.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/telnet/telnet.h"
#include "console/con_mem.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "support/desktop_fixture.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/peer_fixture.h"

namespace {

class TelnetWindow : public PeerTest {
 protected:
  TelnetWindow() {
    boot.resolver = true;
    boot.toolkit = true;
  }

  void SetUp() override {
    PeerTest::SetUp();
    telnet_instance.pid = EK_ID_ALL;
    telnet_start(nullptr);
    peer_settle();
    gui_step(2);  // the toolkit draws the new window at its next poll
  }

  static void press(vwt_button& b) {
    ASSERT_EQ(ek_queue_event(telnet_instance.pid, VWT_EV_BUTTON_ACTIVATE, &b), 0);
    peer_settle();
  }

  template <std::size_t N>
  static void set(std::array<char, N>& text, const char* value) {
    text.fill('\0');
    std::strncpy(text.data(), value, N - 1);
  }

  static void connect_to(const char* host, const char* port = "23") {
    set(telnet_host_text, host);
    set(telnet_port_text, port);
    press(telnet_connect_button);
  }

  // The area's rows and the status line as the window shows them.
  static std::string area_row(int r) { return gui_rtrim(desktop_window_row(&telnet_window, 8 + r)); }
  static std::string status_line() { return gui_rtrim(desktop_window_row(&telnet_window, 19)); }

  // Connections opening or open (closing ones and TIME-WAIT not counted).
  static int open_connections() {
    int n = 0;
    for (const tcp_conn& c : tcp_conns) {
      const u8 state = c.tcp_state & TCP_STATE_MASK;
      n += state == TCP_SYN_SENT || state == TCP_ESTABLISHED;
    }
    return n;
  }

  // Disconnect, and the host closes its side too.
  void disconnect() {
    press(telnet_disconnect_button);
    run(R"(
      expect close
      fin
    )");
  }
};

TEST_F(TelnetWindow, OpensWithPort23AndTheHostFocused) {
  EXPECT_EQ(telnet_window.width, 38);
  EXPECT_EQ(telnet_window.height, 20);
  EXPECT_NE(gui_row(telnet_window.y + 1).find("[Simple telnet]"), std::string::npos);
  EXPECT_STREQ(telnet_port_text.data(), "23");
  EXPECT_EQ(telnet_window.focused, &telnet_host_entry.head);
  EXPECT_EQ(gui_rtrim(desktop_window_row(&telnet_window, 0)), " Host" + std::string(26, ' ') + "Port");
  EXPECT_EQ(desktop_window_row(&telnet_window, 1).substr(30, 7), "|23   |");
  EXPECT_EQ(gui_rtrim(desktop_window_row(&telnet_window, 3)), "  [Connect]" + std::string(14, ' ') + "[Disconnect]");
  EXPECT_EQ(desktop_window_row(&telnet_window, 5).substr(32, 6), "[Send]");
  EXPECT_EQ(desktop_window_row(&telnet_window, 7), std::string(38, '-'));
  EXPECT_EQ(desktop_window_row(&telnet_window, 18), std::string(38, '-'));
  for (int r = 0; r < TELNET_ROWS; ++r) EXPECT_EQ(area_row(r), "");
  EXPECT_EQ(status_line(), "");

  // One instance: a second start changes nothing.
  set(telnet_port_text, "80");
  telnet_start(nullptr);
  peer_settle();
  EXPECT_STREQ(telnet_port_text.data(), "80");
}

TEST_F(TelnetWindow, PortTextDecidesThePortOrRefuses) {
  struct row {
    const char* port;
    u16 connects_to;  // 0: "Port number error", nothing opened
  };
  const row rows[] = {
      {"23", 23}, {"2x", 0},  {"80 foo", 80}, {"", 0}, {"0", 0}, {"65536", 0}, {"65535", 65535}, {"99999", 0},
      {" 23", 0},  // nothing before the space
  };
  for (const row& c : rows) {
    SCOPED_TRACE(std::string("port \"") + c.port + "\"");
    connect_to("10.10.0.2", c.port);
    if (c.connects_to != 0) peer_accept(NETF_PEER, c.connects_to);
    if (c.connects_to == 0) {
      peer_wait(2000);
      EXPECT_EQ(status_line(), "Port number error");
      EXPECT_EQ(area_row(8), "Port number error");
      EXPECT_EQ(open_connections(), 0);
    } else {
      report();
      EXPECT_EQ(area_row(7), "Connecting...");
      EXPECT_EQ(status_line(), "Connected");
      disconnect();
    }
  }
}

TEST_F(TelnetWindow, HostIsCutAtItsSpaceAndAnAddressNeedsNoResolver) {
  connect_to("10.10.0.2 and more");
  EXPECT_STREQ(telnet_host_text.data(), "10.10.0.2");
  EXPECT_EQ(desktop_window_row(&telnet_window, 1).substr(0, 12), "|10.10.0.2  ");
  EXPECT_EQ(status_line(), "Connecting...");
  run("accept 23");
  EXPECT_TRUE(peer_dns_asked().empty());
  disconnect();
}

TEST_F(TelnetWindow, NamesGoThroughTheResolver) {
  run("resolve shell.lab 10.10.0.2");
  connect_to("shell.lab");
  run("accept 23");
  EXPECT_EQ(peer_dns_asked(), std::vector<std::string>{"shell.lab"});
  EXPECT_EQ(area_row(6), "Resolving host...");
  EXPECT_EQ(area_row(7), "Connecting...");
  EXPECT_EQ(area_row(8), "Connected");

  // The name's event again, unasked for, opens nothing more.
  (void)ek_queue_event(telnet_instance.pid, dns_found_event, telnet_host_text.data());
  peer_wait(2000);
  EXPECT_EQ(open_connections(), 1);
  disconnect();

  // A name the server does not know.
  run("resolve nosuch.lab fails");
  connect_to("nosuch.lab");
  peer_wait(2000);
  EXPECT_EQ(status_line(), "Host not found");
  EXPECT_EQ(area_row(8), "Host not found");
  EXPECT_EQ(area_row(7), "Resolving host...");
}

TEST_F(TelnetWindow, AreaShowsReceivedText) {
  struct row {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> rows;  // the area's last rows, bottom row last
  };
  const std::string fifty = std::string(38, 'a') + std::string(12, 'b');
  const std::vector<row> rows = {
      {"a line of 50 fills a row and 12 of the next", {fifty + "\r\n"}, {std::string(38, 'a'), std::string(12, 'b'), ""}},
      {"CR goes back to column 0", {"abc\rde\n"}, {"dec", ""}},
      {"a prompt stays and the next piece goes on after it", {"login: ", "root"}, {"", "login: root"}},
      {"a line split between pieces is whole", {"hel", "lo\r\n", "> "}, {"hello", ">"}},
      {"control bytes and broken UTF-8 are dropped", {"a\x01\x7f" "b\x80\xe9" "c\x07\xc2\x9b" "d"}, {"abcd"}},
      {"UTF-8, wide characters taking two cells", {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac!"},
       {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac!"}},
      {"a character split between pieces", {"\xe2\x80", "\x93x"}, {"\xe2\x80\x93x"}},
      {"a wide character does not fit the last cell", {std::string(37, 'a') + "\xe6\x97\xa5"},
       {std::string(37, 'a'), "\xe6\x97\xa5"}},
      {"overwriting half of a wide character", {"\xe6\x97\xa5x\r\x1b[1Cy"}, {" yx"}},
      {"colours are dropped", {"ls \x1b[0m\x1b[01;34mdir\x1b[0m end"}, {"ls dir end"}},
      {"bracketed paste and other modes are dropped", {"\x1b[?2004h$ \x1b[?2004l", "x"}, {"$ x"}},
      {"a sequence split between pieces", {"a\x1b", "[3", "1mb"}, {"ab"}},
      {"a title is dropped", {"\x1b]0;user@host: ~\x07$ "}, {"$"}},
      {"a title ended by ESC backslash", {"\x1b]2;t\x1b\\ok"}, {"ok"}},
      {"charset selection is dropped", {"\x1b(Bok\x1b=!"}, {"ok!"}},
      {"backspace, space, backspace erases", {"abc\b \b\b \b"}, {"a"}},
      {"cursor back then erase to the end", {"abcdef\x1b[3D\x1b[K"}, {"abc"}},
      {"cursor forward over text keeps it", {"abcdef\r\x1b[2Cx"}, {"abxdef"}},
      {"cursor forward past the text leaves spaces", {"ab\x1b[3Cx"}, {"ab   x"}},
      {"erase to the start of the line", {"abcdef\x1b[3D\x1b[1K"}, {"    ef"}},
      {"erase the whole line", {"old\x1b[2K\rnew"}, {"new"}},
      {"cursor up and on", {"one\r\ntwo\x1b[Aup"}, {"oneup", "two"}},
      {"cursor up stops at the top", {"\x1b[99A" "top"}, {"top", "", "", "", "", "", "", "", "", ""}},
      {"a position inside the area", {"\x1b[5;3Hz"}, {"  z", "", "", "", "", ""}},
      {"a position outside is kept inside", {"\x1b[99;99Hz\x1b[1;1Hy"},
       {"y", "", "", "", "", "", "", "", std::string(37, ' ') + "z", ""}},
      {"erase the display", {"a\r\nb\x1b[2J" "c"}, {"", "", " c"}},
      {"erase below the cursor", {"a\r\nb\r\nc\x1b[2A\r\x1b[J"}, {"", "", ""}},
      {"a tab goes to the next multiple of 8", {"a\tb\tc"}, {"a       b       c"}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    telnet_clear_area();
    for (const std::string& p : c.pieces) telnet_print(reinterpret_cast<const u8*>(p.data()), static_cast<u16>(p.size()));
    vwt_window_redraw(&telnet_window);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(area_row(static_cast<int>(TELNET_ROWS - c.rows.size() + i)), c.rows[i]) << "row " << i;
    }
  }
}

TEST_F(TelnetWindow, OptionsAreAnsweredOnceAndNeverShown) {
  connect_to("10.10.0.2");
  run("accept 23");
  // inetutils telnetd's opening: DO TTYPE, TSPEED, XDISPLOC, NEW-ENVIRON,
  // a subnegotiation, WILL ECHO and SGA, DO SGA, DO LINEMODE, then text.
  peer_send({"\xff\xfd\x18\xff\xfd\x20\xff\xfd\x23\xff\xfd\x27"
             "\xff\xfa\x18\x01\xff\xf0"
             "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfd\x22"
             "Debian\r\n"});
  EXPECT_TRUE(peer_expect("\xff\xfc\x18\xff\xfc\x20\xff\xfc\x23\xff\xfc\x27"
                          "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfc\x22"));
  EXPECT_EQ(area_row(8), "Debian");

  struct exchange {
    const char* what;
    std::string received;
    std::string answer;  // "" = none
    std::string shown;   // the bottom row's text after it
  };
  const std::vector<exchange> cases = {
      {"what is on already is not answered again", "\xff\xfb\x01\xff\xfd\x03" "a", "", "a"},
      {"a refused option is refused each time", "\xff\xfb\x05\xff\xfd\x05", "\xff\xfe\x05\xff\xfc\x05", "a"},
      {"the area's size is sent with NAWS", "\xff\xfd\x1f", std::string("\xff\xfb\x1f\xff\xfa\x1f\0\x26\0\x0a\xff\xf0", 12), "a"},
      {"asked again, NAWS is not answered", "\xff\xfd\x1f", "", "a"},
      {"IAC IAC is one data byte, not shown", "b\xff\xff" "c", "", "abc"},
      {"CR NUL is CR", std::string("\r\0d", 3), "", "dbc"},
      {"NOP, GA and DM are dropped", "\xff\xf1\xff\xf9\xff\xf2" "e", "", "dec"},
      {"the server turns SGA off on our side", "\xff\xfe\x03", "\xff\xfc\x03", "dec"},
      {"turned off twice, answered once", "\xff\xfe\x03", "", "dec"},
      {"an option split between segments", "\xff", "", "dec"},
      {"", "\xfb", "", "dec"},
      {"", "\x2a" "f", "\xff\xfe\x2a", "def"},
  };
  for (const exchange& c : cases) {
    SCOPED_TRACE(*c.what != '\0' ? c.what : "the rest of it");
    peer_send({c.received});
    if (!c.answer.empty()) {
      EXPECT_TRUE(peer_expect(c.answer));
    }
    EXPECT_TRUE(peer_expect_nothing());
    EXPECT_EQ(area_row(9), c.shown);
  }
  for (int x = 0; x < 80; ++x) {
    for (int y = 0; y < 25; ++y) {
      const u8 g = con_mem_at(x, y).glyph;
      EXPECT_TRUE(g >= 0x20 && g < 0x7F) << "column " << x << " row " << y;
    }
  }
  disconnect();
}

TEST_F(TelnetWindow, WhileTheServerEchoesKeysGoOutAsTyped) {
  connect_to("10.10.0.2");
  run(R"(
    accept 23
    send "\xff\xfb\x01\xff\xfb\x03login: "
    expect "\xff\xfd\x01\xff\xfd\x03"
  )");
  EXPECT_EQ(telnet_window.focused, &telnet_line_entry.head);
  // Each key as typed; keys typed while one is in flight go out together
  // once it is acknowledged.
  run("acks off");
  for (char c : std::string("ro")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  run(R"(
    expect "r"
    acks on
    expect "o"
  )");
  for (u8 k : {u8{'x'}, u8{VWT_KEY_BACKSPACE}, u8{'o'}, u8{'t'}, u8{VWT_KEY_ENTER}, u8{VWT_KEY_LEFT}, u8{4}}) {
    con_mem_push_key(k);
    peer_settle();
  }
  run(R"(expect "x\x7fot\r\n\x1b[D\x04")");
  // A character's UTF-8 as it comes, the keys that are no character as a
  // terminal's sequences.
  for (u8 k : {u8{0xC3}, u8{0xA9}, u8{VWT_KEY_HOME}, u8{VWT_KEY_DELETE}}) {
    con_mem_push_key(k);
    peer_settle();
  }
  run(R"(expect "\xc3\xa9\x1b[H\x1b[3~")");
  // Nothing is shown locally and the field stays empty: only the echo.
  EXPECT_EQ(area_row(9), "login:");
  EXPECT_EQ(telnet_line_text[0], '\0');
  peer_send({"root\r\nPassword: "});
  EXPECT_EQ(area_row(8), "login: root");
  EXPECT_EQ(area_row(9), "Password:");

  // The password is not echoed, so it never shows.
  for (char c : std::string("s3cret\r")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  run(R"(expect "s3cret\r\n")");
  peer_send({"\r\n$ "});
  (void)ek_run_once();
  EXPECT_EQ(con_mem_screen().find("s3cret"), std::string::npos);

  // A command shows once: as the server echoes it.
  for (char c : std::string("echo hi\r")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  run(R"(expect "echo hi\r\n")");
  peer_send({"echo hi\r\nhi\r\n$ "});
  EXPECT_EQ(area_row(7), "$ echo hi");
  EXPECT_EQ(area_row(8), "hi");
  EXPECT_EQ(area_row(9), "$");

  // The server stops echoing: back to the line field and "Send".
  run(R"(
    send "\xff\xfc\x01"
    expect "\xff\xfe\x01"
  )");
  for (char c : std::string("ls")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  run("expect nothing");
  EXPECT_STREQ(telnet_line_text.data(), "ls");
  press(telnet_send_button);
  run(R"(expect "ls\r\n")");
  disconnect();
}

TEST_F(TelnetWindow, ALineTypedAfterAPasswordPromptShowsAsStars) {
  connect_to("10.10.0.2");
  run(R"(
    accept 23
    send "Password: "
  )");
  telnet_window.focused = &telnet_line_entry.head;
  for (char c : std::string("hunXer")) con_mem_push_key(static_cast<u8>(c));
  con_mem_push_key(VWT_KEY_BACKSPACE);
  con_mem_push_key(VWT_KEY_BACKSPACE);
  con_mem_push_key(VWT_KEY_BACKSPACE);
  for (char c : std::string("ter2")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  (void)ek_run_once();
  EXPECT_STREQ(telnet_line_text.data(), "*******");
  press(telnet_send_button);
  run(R"(expect "hunter2\r\n")");
  EXPECT_EQ(area_row(7), "Password:");
  EXPECT_EQ(area_row(8), "*******");
  (void)ek_run_once();
  EXPECT_EQ(con_mem_screen().find("hunter2"), std::string::npos);
  EXPECT_NE(con_mem_screen().find("*******"), std::string::npos);

  // A password beyond ASCII: a star a character, its bytes sent.
  peer_send({"\r\nPassword: "});
  for (u8 k : {u8{'p'}, u8{0xC3}, u8{0xA9}, u8{'x'}, u8{VWT_KEY_BACKSPACE}}) con_mem_push_key(k);
  peer_settle();
  EXPECT_STREQ(telnet_line_text.data(), "**");
  press(telnet_send_button);
  run(R"(expect "p\xc3\xa9\r\n")");
  EXPECT_EQ(area_row(8), "**");
  EXPECT_EQ(area_row(9), "");

  // After another prompt a line shows as typed.
  peer_send({"\r\n$ "});
  for (char c : std::string("id")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  EXPECT_STREQ(telnet_line_text.data(), "id");
  press(telnet_send_button);
  run(R"(expect "id\r\n")");
  disconnect();
}

TEST_F(TelnetWindow, SentLinesAndTheConnectionsMessages) {
  connect_to("10.10.0.2");
  run(R"(
    accept 23
    send "Welcome\r\n" | "login: "
    acks off
  )");
  EXPECT_EQ(status_line(), "Connected");
  EXPECT_EQ(area_row(8), "Welcome");
  EXPECT_EQ(area_row(9), "login:");

  // A typed line shows on a row of its own once acknowledged, after the
  // prompt, and the field is emptied.
  set(telnet_line_text, "root");
  press(telnet_send_button);
  run(R"(expect "root\r\n")");
  EXPECT_EQ(area_row(9), "login:") << "shown before it was acknowledged";

  // A second line before the acknowledgement: refused in the status line
  // only, and the line going out is not changed by it.
  set(telnet_line_text, "other");
  press(telnet_send_button);
  EXPECT_EQ(status_line(), "Could not send");
  EXPECT_EQ(area_row(9), "login:");
  EXPECT_STREQ(telnet_line_text.data(), "other");
  run("expect repeat");

  run("acks on");
  EXPECT_EQ(area_row(6), "Welcome");
  EXPECT_EQ(area_row(7), "login:");
  EXPECT_EQ(area_row(8), "root");
  EXPECT_EQ(area_row(9), "");
  EXPECT_EQ(telnet_line_text[0], '\0');
  EXPECT_EQ(desktop_window_row(&telnet_window, 5).substr(0, 32), "|" + std::string(30, ' ') + "|");
  EXPECT_EQ(status_line(), "Could not send") << "a sent line is no message";

  // Disconnect: "Closing...", then closed once the host has closed too.
  press(telnet_disconnect_button);
  EXPECT_EQ(status_line(), "Closing...");
  run(R"(
    expect close
    fin
  )");
  EXPECT_EQ(status_line(), "Connection closed");
  EXPECT_EQ(area_row(7), "Closing...");
  EXPECT_EQ(area_row(8), "Connection closed");
}

TEST_F(TelnetWindow, OnceALineIsSentTheNextIsTypedRightAway) {
  connect_to("10.10.0.2");
  run("accept 23");
  // Typed as a user does: Enter in the field moves on to "Send", Enter
  // there sends. The next line's keys must reach the field, not the button.
  telnet_window.focused = &telnet_line_entry.head;
  for (char c : std::string("root\r\r")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  run(R"(expect "root\r\n")");
  EXPECT_EQ(telnet_window.focused, &telnet_line_entry.head);
  for (char c : std::string("secret")) con_mem_push_key(static_cast<u8>(c));
  peer_settle();
  EXPECT_STREQ(telnet_line_text.data(), "secret");
  disconnect();
}

TEST_F(TelnetWindow, HostClosingAndResetting) {
  connect_to("10.10.0.2");
  run(R"(
    accept 23
    send "bye\r\n" fin
    expect close
  )");
  EXPECT_EQ(area_row(7), "bye");
  EXPECT_EQ(area_row(8), "Connection closed");
  EXPECT_EQ(status_line(), "Connection closed");

  // A line being sent when the host resets stays in its field and is not
  // sent on the next connection.
  connect_to("10.10.0.2");
  run(R"(
    accept 23 as second
    acks off
  )");
  set(telnet_line_text, "for the first host");
  press(telnet_send_button);
  run(R"(
    expect "for the first host\r\n"
    rst
  )");
  EXPECT_EQ(status_line(), "Connection reset by peer");
  EXPECT_STREQ(telnet_line_text.data(), "for the first host");
  connect_to("10.10.0.2");
  run(R"(
    accept 23 as third
    acks on
    wait 2000
    expect nothing
  )");
  press(telnet_send_button);
  run(R"(expect "for the first host\r\n")");
  disconnect();
}

TEST_F(TelnetWindow, ClosingTheWindowEndsTheProgramAndDropsTheConnection) {
  connect_to("10.10.0.2");
  run("accept 23");
  tcp_conn* c = peer_slot(*peer_current());
  ASSERT_NE(c, nullptr);
  (void)ek_queue_event(telnet_instance.pid, EK_EV_EXIT, nullptr);
  peer_settle();
  EXPECT_EQ(telnet_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(c->tcp_state & TCP_STATE_MASK, TCP_CLOSED);
  run("expect nothing");  // not even a reset
  EXPECT_FALSE(peer_current()->rst_in);
  run("rst");             // the host gives up on it

  // Started again: an empty area and port 23; the host typed last is kept.
  set(telnet_port_text, "99");
  telnet_start(nullptr);
  peer_settle();
  EXPECT_STREQ(telnet_port_text.data(), "23");
  EXPECT_STREQ(telnet_host_text.data(), "10.10.0.2");
  for (int r = 0; r < TELNET_ROWS; ++r) EXPECT_EQ(area_row(r), "");
}

TEST(TelnetProgram, StartedOnceFromTheVelmoraMenu) {
  // Its place in the menu is checked with every program's, in the desktop's
  // registration test.
  desktop_boot();
  desktop_choose("Telnet");
  ASSERT_EQ(vwt_top_window(), &telnet_window);
  EXPECT_EQ(telnet_host_text[0], '\0') << "a fresh system remembers no host";
  desktop_choose("Telnet");
  EXPECT_EQ(desktop_count_processes("Telnet client"), 1);
  EXPECT_EQ(telnet_window.next, nullptr);
}

}  // namespace
