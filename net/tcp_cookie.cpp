// SYN cookies (RFC 4987): when a SYN finds no slot it may take, the SYN-ACK's
// sequence number carries what the connection needs, under a keyed hash,
// and nothing is kept; the ACK that brings it back makes the connection.
// So a flood of forged SYNs, however fast, holds no slot a real client's
// handshake would need.
//
// The cookie's bits, from the top: the low two bits of the 64 s period it
// was made in, the index of the MSS (TCP_COOKIE_MSS), and 28 bits of
// SipHash over the connection's addresses and ports, the peer's first
// sequence number, the period and the index. An ACK is taken with a cookie
// of this period or the one before, and only while cookies were sent within
// the last two periods: a guess then has one chance in 2^27 per segment,
// and a LAN that never fills the table is never asked to trust one.
#include "kernel/clock.h"
#include "net/tcp.h"

namespace {

u32 tcp_cookie_last_ms;
bool tcp_cookie_sent;

u32 tcp_cookie_hash(const tcp_conn& n, u32 peer_isn, u32 period, u8 index) {
  u32 tag = NET_HASH_COOKIE | static_cast<u32>(index) << 8 | (period & 0xFFFF) << 16;
  return tcp_tuple_hash(host_addr, n.local_port, n.remote_addr, n.remote_port, tag, peer_isn) & TCP_COOKIE_HASH_MASK;
}

}  // namespace

u32 tcp_cookie_make(const tcp_conn& n, u32 peer_isn, u16 peer_mss) {
  u8 index = 0;
  for (u8 i = 0; i < TCP_COOKIE_MSS.size(); ++i) {
    if (TCP_COOKIE_MSS[i] <= peer_mss) index = i;
  }
  u32 now = clock_ms();
  tcp_cookie_last_ms = now;
  tcp_cookie_sent = true;
  u32 period = now / TCP_COOKIE_PERIOD_MS;
  return (period & 3) << 30 | static_cast<u32>(index) << 28 | tcp_cookie_hash(n, peer_isn, period, index);
}

u16 tcp_cookie_check(const tcp_conn& n, u32 peer_isn, u32 cookie) {
  u32 now = clock_ms();
  if (!tcp_cookie_sent || now - tcp_cookie_last_ms >= 2 * TCP_COOKIE_PERIOD_MS) return 0;
  u32 period = now / TCP_COOKIE_PERIOD_MS;
  u8 index = static_cast<u8>((cookie >> 28) & 3);
  for (u32 back = 0; back < 2; ++back) {
    u32 p = period - back;
    if ((p & 3) != cookie >> 30) continue;
    if (tcp_cookie_hash(n, peer_isn, p, index) == (cookie & TCP_COOKIE_HASH_MASK)) return TCP_COOKIE_MSS[index];
  }
  return 0;
}

void tcp_cookie_forget() { tcp_cookie_sent = false; }
