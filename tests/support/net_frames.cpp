/*
 * Builds packets byte by byte, feeds them to the stack through the memory link, and captures the
 * frames it sends, the lines it logs and the events its applications get. A packet is made from
 * the inside out: netf_tcp_packet wraps its segment with netf_ipv4, netf_receive_ip adds the
 * Ethernet header and passes the frame to the driver, and netf_run lets the kernel work on it. The
 * captures, the clock and the application slots are globals shared by these functions, so
 * netf_boot has to come first in a test.
 */
#include "tests/support/net_frames.h"
#include "tests/support/inet_sum.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "drivers/pktdrv_mem.h"
#include "kernel/clock.h"
#include "kernel/log.h"
#include "net/tcpip.h"

std::vector<netf_frame> netf_sent;
std::vector<std::string> netf_log;
// The clock source returns this value, so time stands still until something here or in a test
// moves it.
u32 netf_now_ms;

namespace {

u16 netf_sum_be(const u8* p, std::size_t n, u32 sum = 0) { return inet_sum_be(p, n, sum); }
void put16(u8* p, u16 v) { inet_put16(p, v); }

void put_ip(u8* p, const ip_addr& a) {
  for (u8 i = 0; i < 4; ++i) p[i] = net_ip_byte(a, i);
}

void netf_log_sink(const char* line) {
  std::string s(line);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  netf_log.push_back(s);
}

u32 netf_clock() { return netf_now_ms; }

int netf_record_sent(std::span<const u8> frame) {
  netf_sent.push_back(netf_frame{netf_bytes(frame.begin(), frame.end())});
  return 0;
}

std::array<netf_app, 4> netf_apps;
std::size_t netf_apps_used;

// All slots share this handler, so the running one is found by comparing ek_current with each
// slot's record. The payload is copied out of pkt_buf, so a recorded call keeps its bytes when the
// buffer is used again.
void netf_app_handler(u8 ev, ek_data data) {
  for (std::size_t i = 0; i < netf_apps_used; ++i) {
    netf_app& a = netf_apps[i];
    if (&a.proc != ek_current) continue;
    if (ev != tcpip_event) return;
    netf_call c{app_flags, cur_conn, cur_udp_conn, data, {}};
    if ((app_flags & APPF_NEWDATA) != 0 && app_data != nullptr) {
      // app_data always lies inside pkt_buf while new data is reported.
      std::size_t off = static_cast<std::size_t>(app_data - pkt_buf);
      // Cuts the length to what is left of the buffer: at offset NET_BUF_SIZE - 10, a pkt_len of
      // 40 copies 10 bytes.
      std::size_t n = std::min<std::size_t>(pkt_len, off <= NET_BUF_SIZE ? NET_BUF_SIZE - off : 0);
      c.data.assign(app_data, app_data + n);
    }
    a.calls.push_back(std::move(c));
    // Runs after the call is stored, so the answer finds its own call at the back of a.calls.
    if (a.answer) a.answer(a);
    return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

netf_bytes netf_ipv4(const netf_ip& h, std::span<const u8> payload) {
  std::size_t hlen = static_cast<std::size_t>(h.vhl & 0x0F) * 4;
  // A vhl of 0x42 gives 8 bytes, which is raised so the fixed fields have room, while byte 0 still
  // carries the false length. 0x46 gives 24, the last four being zero options.
  if (hlen < NET_IP_HLEN) hlen = NET_IP_HLEN;
  netf_bytes p(hlen + payload.size(), 0);
  p[0] = h.vhl;
  p[1] = h.tos;
  // A negative total_len means the true size; any other value is written as given, so a test can
  // state a false length.
  put16(&p[2], static_cast<u16>(h.total_len >= 0 ? h.total_len : static_cast<int>(p.size())));
  put16(&p[4], h.id);
  put16(&p[6], h.frag);
  p[8] = h.ttl;
  p[9] = h.proto;
  put_ip(&p[12], h.src);
  put_ip(&p[16], h.dst);
  // Summed while bytes 10 and 11 are still zero, as the Internet checksum requires.
  u16 sum = static_cast<u16>(~netf_sum_be(p.data(), hlen));
  if (h.bad_checksum) sum = static_cast<u16>(sum ^ 0x0101);
  put16(&p[10], sum);
  std::copy(payload.begin(), payload.end(), p.begin() + static_cast<long>(hlen));
  return p;
}

netf_bytes netf_eth(const u8* dst, const u8* src, u16 type, std::span<const u8> payload) {
  netf_bytes f(NET_ETH_HLEN + payload.size());
  std::copy(dst, dst + 6, f.begin());
  std::copy(src, src + 6, f.begin() + 6);
  put16(&f[12], type);
  std::copy(payload.begin(), payload.end(), f.begin() + NET_ETH_HLEN);
  return f;
}

netf_bytes netf_arp_request(const u8* from_mac, ip_addr from, ip_addr target) {
  // Bytes 18 to 23, the target's hardware address, stay zero because that is what the request asks
  // for. The plain copies of the IP addresses rely on ip_addr being held in wire order.
  netf_bytes body(28, 0);
  body[1] = 1;
  body[2] = 0x08;
  body[4] = 6;
  body[5] = 4;
  body[7] = 1;
  std::memcpy(&body[8], from_mac, 6);
  std::memcpy(&body[14], &from, 4);
  std::memcpy(&body[24], &target, 4);
  const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return netf_eth(broadcast, from_mac, NET_ETHTYPE_ARP, body);
}

netf_bytes netf_icmp_echo(u8 type, u16 id, u16 seq, std::span<const u8> data) {
  netf_bytes m(8 + data.size(), 0);
  m[0] = type;
  put16(&m[4], id);
  put16(&m[6], seq);
  std::copy(data.begin(), data.end(), m.begin() + 8);
  put16(&m[2], static_cast<u16>(~netf_sum_be(m.data(), m.size())));
  return m;
}

// The checksum field stays zero, which in UDP over IPv4 means that the sender computed none.
netf_bytes netf_udp(u16 src_port, u16 dst_port, std::span<const u8> payload) {
  netf_bytes d(NET_UDP_HLEN + payload.size(), 0);
  put16(&d[0], src_port);
  put16(&d[2], dst_port);
  put16(&d[4], static_cast<u16>(d.size()));
  std::copy(payload.begin(), payload.end(), d.begin() + NET_UDP_HLEN);
  return d;
}

// Kind 2, length 4, then the value high byte first: 1460 gives 02 04 05 B4.
netf_bytes netf_mss_option(u16 mss) { return {2, 4, static_cast<u8>(mss >> 8), static_cast<u8>(mss)}; }

netf_bytes netf_tcp_packet(const netf_ip& ip, const netf_tcp& t, std::span<const u8> payload) {
  netf_bytes opts = t.options;
  while (opts.size() % 4 != 0) opts.push_back(0);
  netf_bytes s(NET_TCP_HLEN + opts.size() + payload.size(), 0);
  put16(&s[0], t.src_port);
  put16(&s[2], t.dst_port);
  netf_put_seq(&s[4], t.seq);
  netf_put_seq(&s[8], t.ack);
  // The header length counts 32-bit words, hence the padding of the options: a 4-byte option gives
  // (20 + 4) / 4 = 6, and byte 12 becomes 0x60. A data_offset of zero or more replaces the true
  // count.
  int words = t.data_offset >= 0 ? t.data_offset : static_cast<int>((NET_TCP_HLEN + opts.size()) / 4);
  s[12] = static_cast<u8>(words << 4);
  s[13] = t.flags;
  put16(&s[14], t.window);
  put16(&s[18], t.urgent);
  std::copy(opts.begin(), opts.end(), s.begin() + NET_TCP_HLEN);
  std::copy(payload.begin(), payload.end(), s.begin() + static_cast<long>(NET_TCP_HLEN + opts.size()));
  // Pseudo-header: addresses, protocol, TCP length.
  u8 pseudo[12] = {};
  put_ip(&pseudo[0], ip.src);
  put_ip(&pseudo[4], ip.dst);
  pseudo[9] = NET_PROTO_TCP;
  put16(&pseudo[10], static_cast<u16>(s.size()));
  u16 sum = netf_sum_be(pseudo, sizeof pseudo);
  // The sum goes on from the pseudo-header's, which works because its 12 bytes are a whole number
  // of 16-bit words.
  sum = static_cast<u16>(~netf_sum_be(s.data(), s.size(), sum));
  if (t.bad_checksum) sum = static_cast<u16>(sum ^ 0x0101);
  put16(&s[16], sum);
  netf_ip h = ip;
  h.proto = NET_PROTO_TCP;
  return netf_ipv4(h, s);
}

netf_ip netf_ip_from(const tcp_conn& c) {
  netf_ip h;
  h.src = c.remote_addr;
  h.dst = host_addr;
  h.proto = NET_PROTO_TCP;
  return h;
}

// Makes the header of the segment the peer would send next: it starts at the byte we expect and
// acknowledges all we have in flight. With snd_next at 1000 and 8 bytes unacknowledged, the ack is
// 1008.
netf_tcp netf_tcp_from(const tcp_conn& c) {
  netf_tcp t;
  t.src_port = net_htons(c.remote_port);
  t.dst_port = net_htons(c.local_port);
  t.seq = netf_seq(c.rcv_next);
  t.ack = netf_seq(c.snd_next) + c.unacked_len;
  t.flags = TCP_ACK;
  return t;
}

netf_bytes netf_text(const char* s) { return netf_bytes(s, s + std::strlen(s)); }

u32 netf_seq(const u8* be) {
  return (static_cast<u32>(be[0]) << 24) | (static_cast<u32>(be[1]) << 16) |
         (static_cast<u32>(be[2]) << 8) | be[3];
}

void netf_put_seq(u8* be, u32 v) {
  for (int i = 0; i < 4; ++i) be[i] = static_cast<u8>(v >> (24 - 8 * i));
}

// ---------------------------------------------------------------------------

u16 netf_frame::tcp_payload_len() const {
  u16 total = get16(NET_IP_LEN);
  // Counted from the IP total length, not the frame size, so Ethernet padding is left out. A total
  // of 52 with an offset byte of 0x60 gives 52 - (20 + 24) = 8.
  u16 hdr = static_cast<u16>(NET_IP_HLEN + (at(NET_TCP_OFFSET) >> 4) * 4);
  return total > hdr ? static_cast<u16>(total - hdr) : 0;
}

netf_bytes netf_frame::tcp_payload() const {
  u16 start = static_cast<u16>(NET_TRANSPORT + (at(NET_TCP_OFFSET) >> 4) * 4);
  u16 n = tcp_payload_len();
  // A frame shorter than its headers claim gives no bytes instead of a read past its end.
  if (static_cast<std::size_t>(start + n) > bytes.size()) return {};
  return netf_bytes(bytes.begin() + start, bytes.begin() + start + n);
}

netf_bytes netf_frame::udp_payload() const {
  u16 total = get16(NET_IP_LEN);
  if (total < NET_UDPIP_HLEN || static_cast<std::size_t>(NET_ETH_HLEN + total) > bytes.size()) return {};
  return netf_bytes(bytes.begin() + NET_UDP_DATA, bytes.begin() + NET_ETH_HLEN + total);
}

void netf_run() {
  for (int i = 0; i < 200 && ek_run_once() != 0; ++i) {
  }
}

void netf_ticks(int n) {
  for (int i = 0; i < n; ++i) {
    // Time moves one tick per pass, so each period gets its own run. The result of the first step
    // is ignored, so netf_run follows even when that step returns 0.
    netf_now_ms += TCPIP_TICK_MS;
    (void)ek_run_once();
    netf_run();
  }
}

void netf_driver_publish() { pktdrv_start(pktdrv_config{&pktdrv_mem_link, "velmora", NETF_ADAPTER}); }

void netf_driver_stop() {
  // The id may be left from an earlier boot, so the lookup must lead back to this very record
  // before anything is finished.
  if (pktdrv_process.id >= EK_MAX_PROCESSES || ek_process_by_id(pktdrv_process.id) != &pktdrv_process) return;
  ek_process* saved = ek_current;
  // ek_finish ends the current process, so the driver has to be current for the call.
  ek_current = &pktdrv_process;
  ek_finish();
  ek_current = saved;
}

void netf_boot() {
  netf_now_ms = 1000;
  clock_set_source(netf_clock);
  netf_log.clear();
  netf_sent.clear();
  log_set_sink(netf_log_sink);
  pktdrv_mem_reset(NETF_OWN_MAC);
  pktdrv_mem_set_sink(netf_record_sent);
  for (netf_app& a : netf_apps) {
    a.calls.clear();
    a.answer = nullptr;
  }
  netf_apps_used = 0;

  ek_init();
  // Drops the id of an earlier boot, which the new process table does not know.
  tcpip_process.id = EK_ID_ALL;
  tcpip_start(nullptr);
  netf_driver_publish();
  netf_run();

  // Set after the first run, so nothing done during start-up can overwrite these values.
  host_addr = NETF_HOST;
  netmask = net_ip(255, 255, 255, 0);
  router_addr = NETF_ROUTER;
  std::memcpy(eth_addr, NETF_OWN_MAC, 6);
  arp_table = {};
  arp_clock = 0;
  // With the peer's hardware address known, packets to it need no ARP exchange first.
  arp_learn(NETF_PEER, NETF_PEER_MAC);
  netf_log.clear();
}

void netf_shutdown() {
  log_set_sink(nullptr);
  clock_set_source(nullptr);
}

void netf_receive(std::span<const u8> frame) { pktdrv_mem_receive(frame); }

void netf_receive_ip(std::span<const u8> ip_packet) {
  netf_receive(netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP, ip_packet));
}

netf_app& netf_app_launch(const char* name) {
  // Slots are given back only by netf_boot, not by netf_app_exit, so a fifth launch in one test
  // makes at() throw.
  netf_app& a = netf_apps.at(netf_apps_used++);
  a.calls.clear();
  a.answer = nullptr;
  a.proc = ek_process_record(name, netf_app_handler);
  (void)ek_launch(&a.proc);
  netf_run();
  return a;
}

void netf_as(netf_app& app, const std::function<void()>& fn) {
  ek_process* saved = ek_current;
  ek_current = &app.proc;
  fn();
  ek_current = saved;
}

void netf_app_exit(netf_app& app) {
  ek_process* saved = ek_current;
  ek_current = &app.proc;
  ek_finish();
  // If the application was itself current, the saved pointer would name a finished process, so
  // null is put back instead.
  ek_current = saved == &app.proc ? nullptr : saved;
}
