// The Telnet window on the memory console over the test wire: the port and
// host rules of Connect, what the area shows of received text, and the
// messages of a connection's life, with the peer played by frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/telnet/telnet.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "support/desktop_fixture.h"
#include "tests/netsvc/dns_msg.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/net_fixture.h"

namespace {

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class TelnetWindow : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    telnet_pid = EK_ID_ALL;
    dns_start(nullptr);
    con_use_backend(&con_mem_backend);
    con_mem_reset(80, 25);
    con_init();
    vwt_init();
    netf_run();
    dns_set_server(&NETF_PEER);
    telnet_start(nullptr);
    settle();
    forget();
  }

  static void settle() {
    netf_run();
    gui_step(2);
  }

  static void press(vwt_button& b) {
    ASSERT_EQ(ek_queue_event(telnet_pid, VWT_EV_BUTTON_ACTIVATE, &b), 0);
    settle();
  }

  static void set(std::array<char, TELNET_HOST_LEN + 1>& text, const char* value) {
    text.fill('\0');
    std::strncpy(text.data(), value, TELNET_HOST_LEN);
  }
  static void set(std::array<char, TELNET_PORT_LEN + 1>& text, const char* value) {
    text.fill('\0');
    std::strncpy(text.data(), value, TELNET_PORT_LEN);
  }

  // The area's rows as the window shows them, and the status line.
  static std::string area_row(int r) { return rtrim(desktop_window_row(&telnet_window, 8 + r)); }
  static std::string status_line() { return rtrim(desktop_window_row(&telnet_window, 19)); }

  static tcp_conn* opening() {
    for (tcp_conn& c : tcp_conns) {
      if ((c.tcp_state & TCP_STATE_MASK) == TCP_SYN_SENT) return &c;
    }
    return nullptr;
  }

  // Our SYNs sent so far (the first leaves at the next ticks).
  static std::vector<netf_frame> syns() {
    netf_ticks(3);
    std::vector<netf_frame> out;
    for (const netf_frame& f : netf_sent) {
      if (f.at(NET_IP_PROTO) == NET_PROTO_TCP && f.at(NET_TCP_FLAGS) == TCP_SYN) out.push_back(f);
    }
    return out;
  }

  static int open_connections() {
    int n = 0;
    for (const tcp_conn& c : tcp_conns) n += (c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED;
    return n;
  }

  // The last query the resolver sent, and the port it came from.
  static netf_bytes last_query(u16* port) {
    for (auto f = netf_sent.rbegin(); f != netf_sent.rend(); ++f) {
      if (f->at(NET_IP_PROTO) == NET_PROTO_UDP && f->get16(NET_UDP_DSTPORT) == 53) {
        *port = f->get16(NET_UDP_SRCPORT);
        return f->udp_payload();
      }
    }
    return {};
  }

  // The server's answer to the last query: an address, or none (rcode 3).
  static void dns_answers(const char* name, bool known) {
    u16 port = 0;
    const netf_bytes query = last_query(&port);
    ASSERT_GE(query.size(), 2u);
    const u16 id = static_cast<u16>(query[0] << 8 | query[1]);
    const netf_bytes answer = known ? dnsm_answer(id, name, {dnsm_a(dnsm_ptr(), 10, 10, 0, 2)})
                                    : dnsm_answer(id, name, {}, 3);
    netf_ip ip;
    ip.proto = NET_PROTO_UDP;
    netf_receive_ip(netf_ipv4(ip, netf_udp(53, port, answer)));
    settle();
  }

  static int dns_queries() {
    int n = 0;
    for (const netf_frame& f : netf_sent) n += f.at(NET_IP_PROTO) == NET_PROTO_UDP && f.get16(NET_UDP_DSTPORT) == 53;
    return n;
  }

  // Connects to 10.10.0.2:23 and plays the peer's SYN-ACK.
  static tcp_conn* establish() {
    set(telnet_host_text, "10.10.0.2");
    press(telnet_connect_button);
    tcp_conn* c = opening();
    if (c == nullptr) return nullptr;
    netf_ticks(3);
    netf_tcp t = netf_tcp_from(*c);
    t.flags = TCP_SYN | TCP_ACK;
    t.seq = 7000;
    t.options = netf_mss_option(536);
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*c), t));
    settle();
    forget();
    return c;
  }

  static void peer_acks(const tcp_conn& c) {
    netf_receive_ip(netf_tcp_packet(netf_ip_from(c), netf_tcp_from(c)));
    settle();
  }
};

TEST_F(TelnetWindow, OpensWithPort23AndTheHostFocused) {
  EXPECT_EQ(telnet_window.width, 38);
  EXPECT_EQ(telnet_window.height, 20);
  EXPECT_NE(gui_row(telnet_window.y + 1).find("[Simple telnet]"), std::string::npos);
  EXPECT_STREQ(telnet_port_text.data(), "23");
  EXPECT_EQ(telnet_window.focused, &telnet_host_entry.head);
  EXPECT_EQ(rtrim(desktop_window_row(&telnet_window, 0)), " Host" + std::string(26, ' ') + "Port");
  EXPECT_EQ(desktop_window_row(&telnet_window, 1).substr(30, 7), "|23   |");
  EXPECT_EQ(rtrim(desktop_window_row(&telnet_window, 3)), "  [Connect]" + std::string(14, ' ') + "[Disconnect]");
  EXPECT_EQ(desktop_window_row(&telnet_window, 5).substr(32, 6), "[Send]");
  EXPECT_EQ(desktop_window_row(&telnet_window, 7), std::string(38, '-'));
  EXPECT_EQ(desktop_window_row(&telnet_window, 18), std::string(38, '-'));
  for (int r = 0; r < TELNET_ROWS; ++r) EXPECT_EQ(area_row(r), "");
  EXPECT_EQ(status_line(), "");

  // One instance: a second start changes nothing.
  set(telnet_port_text, "80");
  telnet_start(nullptr);
  settle();
  EXPECT_STREQ(telnet_port_text.data(), "80");
}

TEST_F(TelnetWindow, PortTextDecidesThePortOrRefuses) {
  struct row {
    const char* port;
    int connects_to;  // 0: "Port number error", nothing opened
  };
  const row rows[] = {
      {"23", 23}, {"2x", 0}, {"80 foo", 80}, {"", 0}, {"0", 0}, {"65536", 0}, {"65535", 65535}, {"99999", 0},
      {" 23", 0},  // nothing before the space is port 0
  };
  for (const row& c : rows) {
    SCOPED_TRACE(std::string("port \"") + c.port + "\"");
    TearDown();
    SetUp();
    set(telnet_host_text, "10.10.0.2");
    set(telnet_port_text, c.port);
    press(telnet_connect_button);
    std::vector<netf_frame> sent = syns();
    if (c.connects_to == 0) {
      EXPECT_EQ(status_line(), "Port number error");
      EXPECT_EQ(opening(), nullptr);
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_EQ(status_line(), "Connecting...");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].get16(NET_TCP_DSTPORT), c.connects_to);
    }
  }
}

TEST_F(TelnetWindow, HostIsCutAtItsSpaceAndAnAddressNeedsNoResolver) {
  set(telnet_host_text, "10.10.0.2 and more");
  press(telnet_connect_button);
  EXPECT_STREQ(telnet_host_text.data(), "10.10.0.2");
  EXPECT_EQ(desktop_window_row(&telnet_window, 1).substr(0, 12), "|10.10.0.2  ");
  std::vector<netf_frame> sent = syns();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get32(NET_IP_DST), 0x0A0A0002u);
  EXPECT_EQ(dns_queries(), 0);
  EXPECT_EQ(area_row(9), "");
  EXPECT_EQ(area_row(8), "Connecting...");
}

TEST_F(TelnetWindow, NamesGoThroughTheResolver) {
  set(telnet_host_text, "shell.lab");
  press(telnet_connect_button);
  EXPECT_EQ(status_line(), "Resolving host...");
  EXPECT_EQ(area_row(8), "Resolving host...");
  ASSERT_EQ(dns_queries(), 1);
  EXPECT_EQ(open_connections(), 0);
  dns_answers("shell.lab", true);
  EXPECT_EQ(status_line(), "Connecting...");
  std::vector<netf_frame> sent = syns();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get32(NET_IP_DST), 0x0A0A0002u);
  EXPECT_EQ(sent[0].get16(NET_TCP_DSTPORT), 23);

  // The name's event again, unasked for, opens nothing more.
  (void)ek_queue_event(telnet_pid, dns_found_event, telnet_host_text.data());
  settle();
  EXPECT_EQ(open_connections(), 1);

  // A name the server does not know.
  set(telnet_host_text, "nosuch.lab");
  press(telnet_connect_button);
  dns_answers("nosuch.lab", false);
  EXPECT_EQ(status_line(), "Host not found");
  EXPECT_EQ(area_row(8), "Host not found");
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
      {"control bytes and 128 up are dropped; printable option codes show",
       {"a\x01\x1b[b\xff\xfb\x01" "c\xff\xfd'd\x7f\xe9" "e"}, {"a[bc'de"}},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    telnet_area.fill('\0');
    telnet_column = 0;
    for (const std::string& p : c.pieces) telnet_print(reinterpret_cast<const u8*>(p.data()), static_cast<u16>(p.size()));
    vwt_window_redraw(&telnet_window);
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(area_row(static_cast<int>(TELNET_ROWS - c.rows.size() + i)), c.rows[i]) << "row " << i;
    }
  }
}

TEST_F(TelnetWindow, ConnectionLifeAndSentLines) {
  tcp_conn* c = establish();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(status_line(), "Connected");
  EXPECT_EQ(area_row(8), "Connected");

  // The host's prompt, then a typed line: it shows on a row of its own once
  // acknowledged, and the field is emptied.
  peer_sends(*c, "login: ");
  EXPECT_EQ(area_row(9), "login:");
  std::strcpy(telnet_line_text.data(), "root");
  press(telnet_send_button);
  netf_ticks(1);
  EXPECT_EQ(sent_data(), (std::vector<std::string>{"root\r\n"}));
  EXPECT_EQ(area_row(9), "login:") << "shown before it was acknowledged";

  // A second line before the acknowledgement: refused in the status line
  // only, and the line going out is not changed by it.
  std::strcpy(telnet_line_text.data(), "other");
  press(telnet_send_button);
  EXPECT_EQ(status_line(), "Could not send");
  EXPECT_EQ(area_row(9), "login:");
  EXPECT_STREQ(telnet_line_text.data(), "other");
  netf_ticks(8);  // retransmissions
  std::vector<std::string> again = sent_data();
  ASSERT_FALSE(again.empty());
  for (const std::string& d : again) EXPECT_EQ(d, "root\r\n");

  std::strcpy(telnet_line_text.data(), "root");
  peer_acks(*c);
  EXPECT_EQ(area_row(7), "login:");
  EXPECT_EQ(area_row(8), "root");
  EXPECT_EQ(area_row(9), "");
  EXPECT_EQ(telnet_line_text[0], '\0');
  EXPECT_EQ(rtrim(desktop_window_row(&telnet_window, 5)).substr(0, 32), "|" + std::string(30, ' ') + "|");

  // Disconnect: "Closing...", our FIN, and the peer's makes it closed.
  press(telnet_disconnect_button);
  EXPECT_EQ(status_line(), "Closing...");
  netf_ticks(1);
  ASSERT_FALSE(netf_sent.empty());
  EXPECT_EQ(netf_sent.back().at(NET_TCP_FLAGS), TCP_FIN | TCP_ACK);
  forget();
  netf_tcp fin = netf_tcp_from(*c);
  fin.flags = TCP_FIN | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*c), fin));
  settle();
  EXPECT_EQ(status_line(), "Connection closed");
  EXPECT_EQ(area_row(8), "Connection closed");
  EXPECT_EQ(area_row(7), "Closing...");
}

TEST_F(TelnetWindow, ResetAndTheLineItWasSending) {
  tcp_conn* c = establish();
  ASSERT_NE(c, nullptr);
  std::strcpy(telnet_line_text.data(), "for the first host");
  press(telnet_send_button);
  netf_ticks(1);
  EXPECT_EQ(sent_data().size(), 1u);
  netf_tcp rst = netf_tcp_from(*c);
  rst.flags = TCP_RST;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*c), rst));
  settle();
  EXPECT_EQ(status_line(), "Connection reset by peer");
  EXPECT_STREQ(telnet_line_text.data(), "for the first host") << "the unsent line stays in its field";

  // The next connection does not get it, and a new line can be sent.
  c = establish();
  ASSERT_NE(c, nullptr);
  netf_ticks(2);
  EXPECT_TRUE(sent_data().empty());
  press(telnet_send_button);
  netf_ticks(1);
  EXPECT_EQ(sent_data(), (std::vector<std::string>{"for the first host\r\n"}));
}

TEST_F(TelnetWindow, ClosingTheWindowEndsTheProgramAndDropsTheConnection) {
  tcp_conn* c = establish();
  ASSERT_NE(c, nullptr);
  (void)ek_queue_event(telnet_pid, EK_EV_EXIT, nullptr);
  settle();
  EXPECT_EQ(telnet_pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(c->tcp_state & TCP_STATE_MASK, TCP_CLOSED);
  EXPECT_TRUE(netf_sent.empty()) << "the peer was told";

  // Started again: an empty area, port 23, the host kept.
  set(telnet_port_text, "99");
  telnet_start(nullptr);
  settle();
  EXPECT_STREQ(telnet_port_text.data(), "23");
  EXPECT_STREQ(telnet_host_text.data(), "10.10.0.2");
  for (int r = 0; r < TELNET_ROWS; ++r) EXPECT_EQ(area_row(r), "");
}

TEST(TelnetProgram, StartedOnceFromTheVelmoraMenu) {
  telnet_pid = EK_ID_ALL;
  desktop_boot();
  EXPECT_EQ(desktop_menu_index("Telnet"), desktop_menu_index("Web server") + 1);
  EXPECT_EQ(desktop_menu_index("Editor"), desktop_menu_index("Telnet") + 1);
  desktop_choose("Telnet");
  ASSERT_EQ(vwt_top_window(), &telnet_window);
  desktop_choose("Telnet");
  EXPECT_EQ(desktop_count_processes("Telnet client"), 1);
  EXPECT_EQ(telnet_window.next, nullptr);
}

}  // namespace
