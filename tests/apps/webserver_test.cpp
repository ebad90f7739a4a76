// The web server program over the test wire: a peer on the LAN opens
// connections to port 80, sends requests a byte string at a time and
// acknowledges what it gets, as a real client would.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "apps/webserver/webfs.h"
#include "apps/webserver/webserver.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "kernel/config.h"
#include "net/tcp.h"
#include "net/tcpip.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/net_fixture.h"

namespace {

struct peer_view {
  std::string data;   // every payload byte we sent, in order, retransmissions once
  bool fin = false;   // we closed
  bool reset = false;  // we reset
};

class WebServerTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    webserver_instance.pid = EK_ID_ALL;
    webserver_log.fill('\0');
    con_use_backend(&con_mem_backend);
    con_mem_reset(80, 25);
    con_init();
    vwt_init();
    webserver_program_init(nullptr);
    netf_run();
    forget();
  }

  // The peer's handshake from the given port; the established record.
  static tcp_conn* open(u16 port) {
    netf_tcp syn;
    syn.src_port = port;
    syn.seq = 5000;
    syn.options = netf_mss_option(536);
    netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
    netf_run();
    tcp_conn* conn = find(port);
    if (conn == nullptr) return nullptr;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
    return conn;
  }

  static tcp_conn* find(u16 port) {
    for (tcp_conn& c : tcp_conns) {
      if ((c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && net_htons(c.remote_port) == port) return &c;
    }
    return nullptr;
  }

  // Takes what we sent since the last look into the view.
  static void collect(peer_view& v) {
    for (const netf_frame& f : netf_sent) {
      netf_bytes p = f.tcp_payload();
      v.data.append(p.begin(), p.end());
      const u8 flags = f.at(14 + 20 + 13);
      if ((flags & TCP_FIN) != 0) v.fin = true;
      if ((flags & TCP_RST) != 0) v.reset = true;
    }
    forget();
  }

  // Acknowledges everything we send until we close or reset (bounded); the
  // peer does not close its side.
  static peer_view ack_until_end(tcp_conn* conn, u16 port) {
    peer_view v;
    collect(v);
    for (int i = 0; i < 64 && !v.fin && !v.reset && find(port) == conn; ++i) {
      netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
      netf_run();
      collect(v);
    }
    return v;
  }

  // The whole response, then the peer ends the connection from its side,
  // so the record goes back.
  static peer_view read_response(tcp_conn* conn, u16 port) {
    peer_view v = ack_until_end(conn, port);
    if (v.fin && find(port) == conn) {
      netf_tcp fin = netf_tcp_from(*conn);
      fin.flags = TCP_FIN | TCP_ACK;
      netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), fin));
      netf_run();
      collect(v);
    }
    return v;
  }

  static peer_view request(const std::string& text, u16 port = 40000) {
    tcp_conn* conn = open(port);
    if (conn == nullptr) return {};
    peer_sends(*conn, text);
    return read_response(conn, port);
  }

  static std::string log_line(int row) {
    std::string line(webserver_log.data() + row * WEBSERVER_LOG_COLS, WEBSERVER_LOG_COLS);
    return line.substr(0, line.find('\0'));
  }
  static std::string last_log(int back = 0) { return log_line(WEBSERVER_LOG_ROWS - 1 - back); }

  static std::string stored(const char* name) {
    for (const webfs_file* f = webfs_files; f != nullptr; f = f->next) {
      if (std::string(f->name) == name) return std::string(reinterpret_cast<const char*>(f->data), f->length);
    }
    return "";
  }
};

std::string status_200() {
  return std::string("HTTP/1.0 200 OK\r\nServer: Velmora/1.2 ") + VELMORA_HOME_URL + "\r\nConnection: close\r\n";
}
std::string status_404() {
  return std::string("HTTP/1.0 404 Not found\r\nServer: Velmora/1.2 ") + VELMORA_HOME_URL +
         "\r\nConnection: close\r\n";
}

TEST_F(WebServerTest, AnswersByTheAskedNameAndTypesByItsLastDot) {
  struct row {
    const char* path;
    std::string status;
    const char* type;
    const char* body;
    const char* logged;
  };
  // An error page is HTML whatever was asked for: typed by the missing
  // name, a browser saved it instead of showing it.
  const std::vector<row> rows = {
      {"/", status_200(), "text/html", "/index.html", "200 /index.html"},
      {"/index.html?x=1", status_200(), "text/html", "/index.html", "200 /index.html?x=1"},
      {"/style.css", status_200(), "text/css", "/style.css", "200 /style.css"},
      {"/img/screenshot.png", status_200(), "image/png", "/img/screenshot.png", "200 /img/screenshot.png"},
      {"/missing", status_404(), "text/html", "/404.html", "404 /missing"},
      {"/missing.png", status_404(), "text/html", "/404.html", "404 /missing.png"},
      {"/missing.txt", status_404(), "text/html", "/404.html", "404 /missing.txt"},
      {"/upload.html.gif", status_200(), "image/gif", "/upload.html", "200 /upload.html.gif"},
      // Cut to 20 characters before lookup, typing and logging.
      {"/index.htmlXXXXXXXXXXXXXXXXXXXX.png", status_200(), "text/html", "/index.html", "200 /index.htmlXXXXXXXXX"},
      {"/stylesXXXXXXXXXXXXX.css", status_404(), "text/html", "/404.html", "404 /stylesXXXXXXXXXXXXX"},
  };
  u16 port = 41000;
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    peer_view v = request(std::string("GET ") + r.path + " HTTP/1.0\r\nHost: x\r\n\r\n", port++);
    const std::string head = r.status + "Content-type: " + r.type + "\r\n\r\n";
    EXPECT_EQ(v.data, head + stored(r.body));
    EXPECT_TRUE(v.fin);
    EXPECT_EQ(v.data.back(), '\0');
    EXPECT_EQ(last_log(), std::string("10.10.0.2: ") + r.logged);
  }
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, RequestsThatAreNoGetAreClosedWithoutAByteOrALogLine) {
  const std::vector<std::string> requests = {
      "HEAD / HTTP/1.0\r\n\r\n",
      "POST /upload.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
      "GET index.html HTTP/1.0\r\n\r\n",
      // A method longer than the input buffer is cut, not taken for GET.
      "GETGETGETGETGETGETGETGETGETGETGETGETGETGETGETGETGETGETGET / HTTP/1.0\r\n\r\n",
  };
  u16 port = 42000;
  for (const std::string& r : requests) {
    SCOPED_TRACE(r);
    peer_view v = request(r, port++);
    EXPECT_EQ(v.data, "");
    EXPECT_TRUE(v.fin);
  }
  EXPECT_EQ(last_log(), "");
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, ResponseStartsWithTheRequestLineAndRefererLinesAreLogged) {
  tcp_conn* conn = open(43000);
  ASSERT_NE(conn, nullptr);
  peer_sends(*conn, "GET /404.html HTTP/1.0\r\n");
  EXPECT_EQ(sent_data(), std::vector<std::string>{status_200()});
  EXPECT_EQ(last_log(), "10.10.0.2: 200 /404.html");
  // The headers trickle in while the response goes out: each segment also
  // acknowledges what came before.
  peer_sends(*conn, "Referer: http://lan.velmora.test/from\r\n");
  peer_sends(*conn, "Referer: http://lan.velmora.test/0123456789012345678901234567890123456789\r\n");
  peer_sends(*conn, "Referer:\r\nReferer: bare-lf\n\r\n");
  peer_view v = read_response(conn, 43000);
  EXPECT_TRUE(v.fin);
  EXPECT_EQ(last_log(4), "10.10.0.2: 200 /404.html");
  EXPECT_EQ(last_log(3), "http://lan.velmora.test/from");
  // The buffer keeps 49 bytes of the line: characters 10 to 47 are shown.
  EXPECT_EQ(last_log(2), std::string("http://lan.velmora.test/0123456789012345678901234567890123456789").substr(0, 38));
  EXPECT_EQ(last_log(1), "");
  EXPECT_EQ(last_log(0), "bare-lf");
}

TEST_F(WebServerTest, HeaderLinesAfterTheResponseDoNotStartItAgain) {
  // A slow client: the whole response and our FIN are out before its
  // header lines are.
  tcp_conn* slow = open(43501);
  ASSERT_NE(slow, nullptr);
  peer_sends(*slow, "GET /footer.html HTTP/1.0\r\n");
  peer_view w = ack_until_end(slow, 43501);
  ASSERT_TRUE(w.fin);
  const u16 hits = webfs_count("/footer.html");
  peer_sends(*slow, "User-Agent: slow\r\n\r\n");
  peer_view after;
  collect(after);
  EXPECT_EQ(after.data, "");
  EXPECT_EQ(webfs_count("/footer.html"), hits);
  netf_tcp fin = netf_tcp_from(*slow);
  fin.flags = TCP_FIN | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*slow), fin));
  netf_run();
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, ScriptPagePiecesEndBeforeEveryPercentSign) {
  tcp_conn* conn = open(44000);
  ASSERT_NE(conn, nullptr);
  peer_sends(*conn, "GET /tcp.shtml HTTP/1.0\r\n\r\n");
  std::vector<std::string> pieces;
  for (int i = 0; i < 64 && find(44000) == conn; ++i) {
    bool fin = false;
    for (const netf_frame& f : netf_sent) {
      netf_bytes p = f.tcp_payload();
      if (!p.empty()) pieces.emplace_back(p.begin(), p.end());
      if ((f.at(14 + 20 + 13) & TCP_FIN) != 0) fin = true;
    }
    forget();
    if (fin) break;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
  }
  std::string body;
  for (const std::string& p : pieces) {
    EXPECT_EQ(p.find('%', 1), std::string::npos) << p;
    body += p;
  }
  EXPECT_NE(body.find("<table width=\"100%\">"), std::string::npos);
  // The page's own connection, and the zero bytes of both included files.
  EXPECT_NE(body.find("<tr><td>80</td><td>10.10.0.2:44000</td><td>ESTABLISHED</td>"), std::string::npos) << body;
  EXPECT_EQ(body.find("%!"), std::string::npos);
  // The included files end in their zero bytes; the page itself ends with
  // its last include line.
  EXPECT_EQ(std::count(body.begin(), body.end(), '\0'), 2);
  EXPECT_EQ(body.back(), '\0');
}

TEST_F(WebServerTest, ARetransmittedPieceRepeatsItsBytesThoughThePeersWindowChanged) {
  // The peer's window decides mss for every segment; a piece already in
  // flight must go out again as it was.
  struct row {
    u16 window_for_piece;
    u16 window_after;
  };
  u16 port = 45000;
  for (const row r : {row{8192, 8192}, row{300, 8192}, row{8192, 300}}) {
    SCOPED_TRACE(std::to_string(r.window_for_piece) + " then " + std::to_string(r.window_after));
    tcp_conn* conn = open(port);
    ASSERT_NE(conn, nullptr);
    peer_sends(*conn, "GET /index.html HTTP/1.0\r\n\r\n");
    forget();
    // The status block acknowledged, then the type block, with the window
    // the first piece is cut to.
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
    netf_tcp t = netf_tcp_from(*conn);
    t.window = r.window_for_piece;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t));
    netf_run();
    std::vector<std::string> first = sent_data();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Content-type: text/html\r\n\r\n");
    const std::string piece = first[1];
    EXPECT_EQ(piece, stored("/index.html").substr(0, std::min<u16>(536, r.window_for_piece)));
    // A duplicate acknowledgement that changes the window, then the piece
    // is lost and sent again.
    t = netf_tcp_from(*conn);
    t.ack = netf_seq(conn->snd_next);
    t.window = r.window_after;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t));
    netf_run();
    std::vector<std::string> again;
    for (int i = 0; i < 16 && again.empty(); ++i) {
      netf_ticks(1);
      again = sent_data();
    }
    EXPECT_EQ(again, std::vector<std::string>{piece});
    peer_view v = read_response(conn, port);
    EXPECT_EQ(piece + v.data, stored("/index.html"));
    ++port;
  }
}

TEST_F(WebServerTest, ARequestLineHasTenSecondsHoweverSlowlyItComes) {
  // Every byte used to restart the idle time: one byte a second held the
  // record for good. The line is timed from the connection, not the bytes.
  struct row {
    const char* line;
    int ticks_per_byte;
    bool served;
  };
  u16 port = 47000;
  for (const row r : {row{"GET /footer.html ", 1, true}, row{"GET /footer.html HTTP/1.0", 2, false},
                      row{"G", 0, false}}) {
    SCOPED_TRACE(r.line);
    tcp_conn* conn = open(port);
    ASSERT_NE(conn, nullptr);
    std::string line = r.line;
    for (char ch : line) {
      peer_sends(*conn, std::string(1, ch));
      netf_ticks(r.ticks_per_byte);
    }
    peer_view v;
    collect(v);
    // Up to 10 s and one tick of the 500 ms processing after the start.
    const int left = 21 - r.ticks_per_byte * static_cast<int>(line.size());
    for (int i = 0; i < left && !v.reset && !v.fin; ++i) {
      if (!v.data.empty()) netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
      netf_ticks(1);
      collect(v);
    }
    if (r.served) {
      peer_view rest = ack_until_end(conn, port);
      EXPECT_EQ(v.data + rest.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
      EXPECT_FALSE(v.reset || rest.reset);
    } else {
      EXPECT_TRUE(v.reset);
      EXPECT_EQ(v.data, "");
      EXPECT_EQ(find(port), nullptr);
    }
    ++port;
  }
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, ARecordComesBackOnceTheResponseAndFinAreAcknowledged) {
  // Eight clients that read their page and never close: each used to hold
  // its record the 60 s of FIN-WAIT-2.
  std::vector<tcp_conn*> readers;
  for (u16 i = 0; i < WEBSERVER_MAX_CONNS; ++i) {
    tcp_conn* conn = open(static_cast<u16>(47500 + i));
    ASSERT_NE(conn, nullptr);
    peer_sends(*conn, "GET /footer.html HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(ack_until_end(conn, static_cast<u16>(47500 + i)).fin);
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
    ASSERT_EQ(conn->tcp_state & TCP_STATE_MASK, TCP_FIN_WAIT_2);
    readers.push_back(conn);
  }
  forget();
  // A ninth client is served at once.
  peer_view v = request("GET /footer.html HTTP/1.0\r\n\r\n", 47600);
  EXPECT_EQ(v.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
  EXPECT_FALSE(v.reset);
  // The readers' late closes reach no record: each is acknowledged by the
  // stack, and the tenth client's record is left alone.
  tcp_conn* tenth = open(47601);
  ASSERT_NE(tenth, nullptr);
  ASSERT_EQ(webserver_conns_in_use(), 1);
  for (tcp_conn* conn : readers) {
    netf_tcp fin = netf_tcp_from(*conn);
    fin.flags = TCP_FIN | TCP_ACK;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), fin));
    netf_run();
    EXPECT_EQ(conn->tcp_state & TCP_STATE_MASK, TCP_TIME_WAIT);
  }
  peer_view acks;
  collect(acks);
  EXPECT_EQ(acks.data, "");
  EXPECT_FALSE(acks.reset);
  EXPECT_EQ(webserver_conns_in_use(), 1);
  peer_sends(*tenth, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view w = read_response(tenth, 47601);
  EXPECT_EQ(w.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, AResponseUnfinishedThirtySecondsAfterItsRequestIsAborted) {
  // A peer whose window is one byte gets one-byte segments; it acknowledges
  // each a second later.
  tcp_conn* conn = open(47700);
  ASSERT_NE(conn, nullptr);
  netf_tcp req = netf_tcp_from(*conn);
  req.flags = TCP_ACK | TCP_PSH;
  req.window = 1;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), req, netf_text("GET /files.shtml HTTP/1.0\r\n\r\n")));
  netf_run();
  peer_view v;
  collect(v);
  int ticks = 0;
  for (; ticks < 80 && !v.reset && find(47700) == conn; ticks += 2) {
    netf_tcp ack = netf_tcp_from(*conn);
    ack.window = 1;
    netf_ticks(2);
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), ack));
    netf_run();
    collect(v);
  }
  EXPECT_TRUE(v.reset);
  EXPECT_FALSE(v.fin);
  EXPECT_GE(ticks, 60);
  EXPECT_LE(ticks, 62);
  EXPECT_EQ(find(47700), nullptr);
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

// Past its 30 s a response goes on while the peer takes full segments and
// acknowledges them, however slowly (a lossy network: every segment waits
// for retransmissions, and an acknowledgement lost five times in a row
// leaves 46 s without one); a peer that acknowledges nothing is given up
// by the stack's own time-out, not earlier.
TEST_F(WebServerTest, AResponseSlowedByTheNetworkGoesOnPastThirtySeconds) {
  struct slow_peer {
    const char* name;
    int ack_every;  // ticks between the peer's acknowledgements; 0: none
    int quiet_from, quiet_to;  // no acknowledgement in these ticks
    bool served;
  };
  constexpr slow_peer peers[] = {{"acknowledges every 5 s", 10, 0, 0, true},
                                 {"silent for 50 s once", 10, 20, 120, true},
                                 {"acknowledges nothing", 0, 0, 0, false}};
  u16 port = 47800;
  for (const slow_peer& p : peers) {
    SCOPED_TRACE(p.name);
    tcp_conn* conn = open(++port);
    ASSERT_NE(conn, nullptr);
    peer_sends(*conn, "GET /files.shtml HTTP/1.0\r\n\r\n");
    peer_view v;
    collect(v);
    int ticks = 0;
    for (; ticks < 600 && !v.reset && !v.fin && find(port) == conn; ++ticks) {
      netf_ticks(1);
      if (p.ack_every != 0 && ticks % p.ack_every == 0 && (ticks < p.quiet_from || ticks >= p.quiet_to)) {
        netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
        netf_run();
      }
      collect(v);
    }
    EXPECT_EQ(v.fin, p.served);
    EXPECT_EQ(v.reset, !p.served);
    if (p.served) {
      EXPECT_GT(ticks, 60);
      netf_tcp fin = netf_tcp_from(*conn);
      fin.flags = TCP_FIN | TCP_ACK;
      netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), fin));
      netf_run();
    } else {
      // The stack's nine retransmissions, 3 to 48 ticks apart.
      EXPECT_GT(ticks, 200);
    }
    EXPECT_EQ(webserver_conns_in_use(), 0);
  }
}

TEST_F(WebServerTest, ConnectionsBeyondTheEightWaitForARecordInArrivalOrder) {
  // The ninth and later connections used to be reset at once.
  // The first waiter's SYN comes while a record is free, its handshake's
  // end once the eighth is taken; the second's SYN finds the port held:
  // its SYN-ACK offers no window.
  std::vector<tcp_conn*> busy;
  for (u16 i = 0; i + 1 < WEBSERVER_MAX_CONNS; ++i) busy.push_back(open(static_cast<u16>(46000 + i)));
  netf_tcp syn;
  syn.src_port = 46100;
  syn.seq = 5000;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
  netf_run();
  busy.push_back(open(46007));
  ASSERT_EQ(webserver_conns_in_use(), 8);
  tcp_conn* first = find(46100);
  ASSERT_NE(first, nullptr);
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*first), netf_tcp_from(*first)));
  netf_run();
  forget();
  (void)open(46101);
  ASSERT_FALSE(netf_sent.empty());
  EXPECT_EQ(netf_sent[0].get16(14 + 20 + 14), 0);  // the SYN-ACK's window
  tcp_conn* second = find(46101);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(webserver_conns_waiting(), 2);
  // The first waiter's request is not taken while it waits.
  peer_sends(*first, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view none;
  collect(none);
  EXPECT_EQ(none.data, "");
  EXPECT_FALSE(none.reset);

  // A record frees: it goes to the first waiter, whose window opens.
  peer_sends(*busy[0], "GET /footer.html HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(ack_until_end(busy[0], 46000).fin);
  netf_tcp fin = netf_tcp_from(*busy[0]);
  fin.flags = TCP_FIN | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*busy[0]), fin));
  netf_run();
  EXPECT_EQ(webserver_conns_waiting(), 1);
  bool opened = false;
  for (const netf_frame& f : netf_sent) {
    if (f.get16(14 + 20 + 2) == 46100 && f.get16(14 + 20 + 14) != 0) opened = true;
    EXPECT_NE(f.get16(14 + 20 + 2), 46101);
  }
  EXPECT_TRUE(opened);
  forget();
  // It sends its request again, as its retransmission would.
  peer_sends(*first, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view v = read_response(first, 46100);
  EXPECT_EQ(v.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
  // That record goes on to the second, which sends once the window opens.
  EXPECT_EQ(webserver_conns_waiting(), 0);
  EXPECT_EQ(webserver_conns_in_use(), 8);
  peer_sends(*second, "GET /404.html HTTP/1.0\r\n\r\n");
  peer_view w = read_response(second, 46101);
  EXPECT_EQ(w.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/404.html"));
  EXPECT_EQ(webserver_conns_in_use(), 7);
  // With a record free again, a new connection's SYN-ACK offers a window.
  netf_tcp again;
  again.src_port = 46102;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, again));
  netf_run();
  ASSERT_FALSE(netf_sent.empty());
  EXPECT_NE(netf_sent.back().get16(14 + 20 + 14), 0);
  forget();
}

TEST_F(WebServerTest, WhileOneWaitsASlowRequestOrResponseGivesWayAfterTwoSeconds) {
  // Four request lines that trickle in and four responses nobody
  // acknowledges: without a waiter they could keep their records 10 and
  // 30 s.
  std::vector<tcp_conn*> slow;
  for (u16 i = 0; i < WEBSERVER_MAX_CONNS; ++i) {
    tcp_conn* conn = open(static_cast<u16>(46200 + i));
    ASSERT_NE(conn, nullptr);
    peer_sends(*conn, i < 4 ? "GE" : "GET /index.html HTTP/1.0\r\n\r\n");
    slow.push_back(conn);
  }
  netf_ticks(2);
  tcp_conn* waiter = open(46300);
  ASSERT_NE(waiter, nullptr);
  EXPECT_EQ(webserver_conns_waiting(), 1);
  // Data that came with the handshake has nowhere to wait: reset.
  forget();
  netf_tcp syn;
  syn.src_port = 46301;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
  netf_run();
  tcp_conn* eager = find(46301);
  ASSERT_NE(eager, nullptr);
  netf_tcp ack = netf_tcp_from(*eager);
  ack.flags = TCP_ACK | TCP_PSH;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*eager), ack, netf_text("GET / HTTP/1.0\r\n\r\n")));
  netf_run();
  EXPECT_EQ(find(46301), nullptr);
  forget();
  // 2 s after they began, the first record goes to the waiter.
  int ticks = 0;
  for (; ticks < 40 && webserver_conns_waiting() != 0; ++ticks) netf_ticks(1);
  EXPECT_EQ(ticks, 2);
  netf_ticks(1);
  EXPECT_EQ(find(46200), nullptr);
  EXPECT_EQ(webserver_conns_in_use(), 8);
  forget();
  peer_sends(*waiter, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view v = read_response(waiter, 46300);
  EXPECT_EQ(v.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
  // With nobody waiting the others keep their time.
  netf_ticks(4);
  int left = 0;
  for (u16 i = 1; i < WEBSERVER_MAX_CONNS; ++i) left += find(static_cast<u16>(46200 + i)) != nullptr;
  EXPECT_EQ(left, 7);
  forget();
}

// A record whose response is all acknowledged and whose FIN is on its way
// gives way to a waiting connection at once, before any response still
// being sent: its peer loses nothing.
TEST_F(WebServerTest, WhileOneWaitsARecordWhoseFinIsOnItsWayGivesWayFirst) {
  for (u16 i = 0; i < WEBSERVER_MAX_CONNS - 1; ++i) {
    tcp_conn* conn = open(static_cast<u16>(46400 + i));
    ASSERT_NE(conn, nullptr);
    peer_sends(*conn, "GET /index.html HTTP/1.0\r\n\r\n");  // never acknowledged
  }
  tcp_conn* done = open(46410);
  ASSERT_NE(done, nullptr);
  peer_sends(*done, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view v = ack_until_end(done, 46410);  // all but our FIN acknowledged
  ASSERT_TRUE(v.fin);
  ASSERT_EQ(tcp_state_of(*done), TCP_FIN_WAIT_1);
  EXPECT_EQ(webserver_conns_in_use(), WEBSERVER_MAX_CONNS);
  tcp_conn* waiter = open(46420);
  ASSERT_NE(waiter, nullptr);
  EXPECT_EQ(webserver_conns_waiting(), 1);
  netf_ticks(1);
  EXPECT_EQ(webserver_conns_waiting(), 0);
  int left = 0;
  for (u16 i = 0; i < WEBSERVER_MAX_CONNS - 1; ++i) left += find(static_cast<u16>(46400 + i)) != nullptr;
  EXPECT_EQ(left, WEBSERVER_MAX_CONNS - 1);
  // The closing connection goes on to its end without a reset.
  forget();
  netf_tcp fin = netf_tcp_from(*done);
  fin.flags = TCP_FIN | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*done), fin));
  netf_run();
  peer_view after;
  collect(after);
  EXPECT_FALSE(after.reset);
  EXPECT_EQ(tcp_state_of(*done), TCP_TIME_WAIT);
  forget();
}

TEST_F(WebServerTest, ALateCallForAnEndedConnectionLeavesTheNextOnesRecordAlone) {
  tcp_conn* a = open(48000);
  ASSERT_NE(a, nullptr);
  peer_sends(*a, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view v = read_response(a, 48000);
  ASSERT_TRUE(v.fin);
  ASSERT_EQ(webserver_conns_in_use(), 0);
  // a waits in TIME-WAIT; b takes the record a had.
  tcp_conn* b = open(48001);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(webserver_conns_in_use(), 1);
  tcp_conn* old = find(48000);
  ASSERT_NE(old, nullptr);
  netf_tcp rst = netf_tcp_from(*old);
  rst.flags = TCP_RST;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*old), rst));
  netf_run();
  EXPECT_EQ(webserver_conns_in_use(), 1);
  peer_sends(*b, "GET /footer.html HTTP/1.0\r\n\r\n");
  peer_view w = read_response(b, 48001);
  EXPECT_EQ(w.data, status_200() + "Content-type: text/html\r\n\r\n" + stored("/footer.html"));
  EXPECT_EQ(webserver_conns_in_use(), 0);
}

TEST_F(WebServerTest, TheWindowShowsABurstOfRequestsWhenItsFrameIsOver) {
  // Drawing the log for every request cost more than serving it: within a
  // frame only the first line is drawn at once, the rest when the frame ends.
  const auto shown = [](const std::string& text) { return con_mem_screen().find(text) != std::string::npos; };
  (void)request("GET /footer.html HTTP/1.0\r\n\r\n", 49100);
  EXPECT_TRUE(shown("10.10.0.2: 200 /footer.html"));
  (void)request("GET /404.html HTTP/1.0\r\n\r\n", 49101);
  EXPECT_EQ(last_log(), "10.10.0.2: 200 /404.html");
  EXPECT_FALSE(shown("10.10.0.2: 200 /404.html"));
  netf_now_ms += 39;
  netf_run();
  EXPECT_FALSE(shown("10.10.0.2: 200 /404.html"));
  netf_now_ms += 1;
  netf_run();
  EXPECT_TRUE(shown("10.10.0.2: 200 /404.html"));
  EXPECT_TRUE(shown("10.10.0.2: 200 /footer.html"));
}

TEST_F(WebServerTest, OneWindowAndTheLogAcrossARestart) {
  EXPECT_NE(webserver_instance.pid, EK_ID_ALL);
  const u8 pid = webserver_instance.pid;
  webserver_program_init(nullptr);
  netf_run();
  EXPECT_EQ(webserver_instance.pid, pid);
  int windows = 0;
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) windows += std::string(p->name) == "Web server";
  EXPECT_EQ(windows, 1);

  (void)request("GET / HTTP/1.0\r\n\r\n", 49000);
  EXPECT_EQ(last_log(), "10.10.0.2: 200 /index.html");
  ASSERT_EQ(ek_queue_event(pid, EK_EV_EXIT, nullptr), 0);
  netf_run();
  EXPECT_EQ(webserver_instance.pid, EK_ID_ALL);
  // No one listens on port 80 now: a SYN is refused.
  netf_tcp syn;
  syn.src_port = 49001;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, syn));
  netf_run();
  peer_view v;
  collect(v);
  EXPECT_TRUE(v.reset);
  webserver_program_init(nullptr);
  netf_run();
  EXPECT_EQ(last_log(), "10.10.0.2: 200 /index.html");
  peer_view again = request("GET /footer.html HTTP/1.0\r\n\r\n", 49002);
  EXPECT_TRUE(again.fin);
  EXPECT_EQ(last_log(), "10.10.0.2: 200 /footer.html");
}

}  // namespace
