#include "tests/browser/browser_fixture.h"

#include <cstring>

#include "apps/browser/browser.h"
#include "apps/browser/html.h"
#include "apps/browser/page.h"
#include "apps/browser/webget.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "netsvc/dns.h"
#include "tests/support/gui_fixture.h"
#include "toolkit/vwt.h"

namespace {

constexpr u32 PEER_ISS = 7000;

bool is_syn_to(const netf_frame& f, u16 port) {
  return f.bytes.size() >= 54 && f.get16(12) == NET_ETHTYPE_IP && f.at(23) == NET_PROTO_TCP &&
         f.get16(NET_TCP_DSTPORT) == port && (f.at(NET_TCP_FLAGS) & TCP_SYN) != 0;
}

}  // namespace

bool web_peer::accept(u16 p, u16 mss) {
  port = p;
  received.clear();
  reset_seen = false;
  // The first SYN leaves at the countdown's first expiry, a tick or two
  // after the connection was asked for.
  const netf_frame* syn = nullptr;
  for (int tick = 0; syn == nullptr && tick < 4; ++tick) {
    for (const netf_frame& f : netf_sent) {
      if (is_syn_to(f, port)) syn = &f;
    }
    if (syn == nullptr) netf_ticks(1);
  }
  if (syn == nullptr) return false;
  const u16 local = syn->get16(NET_TCP_SRCPORT);
  const u32 seq = syn->get32(NET_TCP_SEQ);
  conn = nullptr;
  for (tcp_conn& c : tcp_conns) {
    if ((c.tcp_state & TCP_STATE_MASK) == TCP_SYN_SENT && net_htons(c.local_port) == local) conn = &c;
  }
  if (conn == nullptr) return false;
  netf_sent.clear();
  netf_tcp sa;
  sa.src_port = port;
  sa.dst_port = local;
  sa.seq = PEER_ISS;
  sa.ack = seq + 1;
  sa.flags = TCP_SYN | TCP_ACK;
  sa.options = netf_mss_option(mss);
  netf_receive_ip(netf_tcp_packet(netf_ip{}, sa));
  netf_run();
  take();
  return true;
}

void web_peer::take() {
  // Bounded: each round acknowledges what came and looks again.
  for (int round = 0; round < 16; ++round) {
    bool data = false;
    for (const netf_frame& f : netf_sent) {
      if (f.bytes.size() < 54 || f.get16(NET_TCP_SRCPORT) != net_htons(conn->local_port)) continue;
      if ((f.at(NET_TCP_FLAGS) & TCP_RST) != 0) reset_seen = true;
      netf_bytes p = f.tcp_payload();
      if (!p.empty()) {
        received.append(p.begin(), p.end());
        data = true;
      }
    }
    netf_sent.clear();
    if (!data || closed()) return;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
  }
}

void web_peer::send(const std::string& data) {
  if (closed()) return;
  netf_tcp t = netf_tcp_from(*conn);
  t.flags = TCP_ACK | TCP_PSH;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t, netf_bytes(data.begin(), data.end())));
  netf_run();
  take();
}

void web_peer::close(const std::string& data) {
  if (closed()) return;
  netf_tcp t = netf_tcp_from(*conn);
  t.flags = TCP_ACK | TCP_PSH | TCP_FIN;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t, netf_bytes(data.begin(), data.end())));
  netf_run();
  take();
  // Our FIN comes back for the close: acknowledge it.
  if (!closed()) {
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), netf_tcp_from(*conn)));
    netf_run();
    take();
  }
}

void web_peer::reset() {
  if (closed()) return;
  netf_tcp t = netf_tcp_from(*conn);
  t.flags = TCP_RST | TCP_ACK;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t));
  netf_run();
  netf_sent.clear();
}

bool web_peer::closed() const {
  return conn == nullptr || (conn->tcp_state & TCP_STATE_MASK) == TCP_CLOSED ||
         net_htons(conn->remote_port) != port;
}

void BrowserTest::SetUp() {
  NetTest::SetUp();
  dns_start(nullptr);
  con_use_backend(&con_mem_backend);
  con_mem_reset(80, 40);
  con_init();
  vwt_init();
  browser_instance.pid = EK_ID_ALL;
  browser_instance.reset();
  browser_init(nullptr);
  netf_run();
  gui_step(2);
  forget();
}

void BrowserTest::TearDown() {
  if (browser_instance.pid != EK_ID_ALL) {
    ek_deliver_now(browser_instance.pid, EK_EV_EXIT, nullptr);
    netf_run();
  }
  // Whatever a test left open ends within the stack's own time-outs.
  netf_ticks(4);
  for (std::size_t i = 0; i < tcp_conns.size(); ++i) {
    const u8 s = tcp_conns[i].tcp_state & TCP_STATE_MASK;
    EXPECT_EQ(s, TCP_CLOSED) << "slot " << i << " left in " << tcp_state_text[s];
    tcp_conns[i].tcp_state = TCP_CLOSED;
  }
  forget();
  NetTest::TearDown();
}

void BrowserTest::resolved(const char* name, ip_addr addr) {
  for (dns_entry& e : dns_table) {
    if (e.state == DNS_UNUSED || std::strcmp(e.name, name) == 0) {
      e = dns_entry{};
      e.state = DNS_DONE;
      std::strncpy(e.name, name, DNS_NAME_MAX);
      e.address = addr;
      return;
    }
  }
}

void BrowserTest::announce(const char* name) {
  for (dns_entry& e : dns_table) {
    if (std::strcmp(e.name, name) == 0) {
      (void)ek_queue_event(EK_ID_ALL, dns_found_event, e.name);
      netf_run();
      return;
    }
  }
  static char other[DNS_NAME_MAX + 1];
  std::strncpy(other, name, DNS_NAME_MAX);
  (void)ek_queue_event(EK_ID_ALL, dns_found_event, other);
  netf_run();
}

void BrowserTest::keys(const std::vector<u8>& k) {
  for (u8 key : k) con_mem_push_key(key);
  for (int i = 0; i < 64; ++i) {
    gui_step(1);
    netf_run();
    if (ek_queued_count() == 0 && con_key_pending() == 0) break;
  }
  gui_step(1);
}

void BrowserTest::type(const std::string& text) {
  std::vector<u8> k(text.begin(), text.end());
  keys(k);
}

void BrowserTest::go(const std::string& address) {
  browser_window.focused = &browser_address.head;
  vwt_textentry_clear(&browser_address);
  type(address);
  keys({VWT_KEY_ENTER});
}

std::string BrowserTest::status() { return browser_status_text.data(); }
std::string BrowserTest::address_bar() { return browser_address_text.data(); }

std::string BrowserTest::serve(const std::string& response, u16 port) {
  web_peer p;
  if (!p.accept(port)) return "no SYN";
  std::string first = p.received.substr(0, p.received.find("\r\n"));
  p.close(response);
  return first;
}

std::string page_text_row(int r) {
  std::string row(page_state.buffer.data() + r * PAGE_WIDTH, PAGE_WIDTH);
  for (char& c : row) {
    if (c == '\0') c = '.';
  }
  while (!row.empty() && row.back() == '.') row.pop_back();
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

int BrowserTest::open_connections() {
  int n = 0;
  for (const tcp_conn& c : tcp_conns) {
    const u8 s = c.tcp_state & TCP_STATE_MASK;
    if (s != TCP_CLOSED && s != TCP_TIME_WAIT) ++n;
  }
  return n;
}
