// IP forwarding. See fw.h. Packets are forwarded as received: no
// fragmentation, no options processing; the only header change is the TTL,
// with the checksum adjusted incrementally.
#include "net/fw.h"

#include <cstring>

fw_netif* fw_netifs;
fw_netif* fw_default_netif;
std::array<fw_cache_entry, FW_CACHE_SIZE> fw_cache;

namespace {

ip_addr fw_addr_at(u16 off) {
  ip_addr a;
  std::memcpy(&a, pkt_buf + off, 4);
  return a;
}

u16 fw_word(u16 off) {
  u16 w;
  std::memcpy(&w, pkt_buf + off, 2);
  return w;
}

bool fw_same_net(const ip_addr& a, const ip_addr& b, const ip_addr& mask) {
  return (a.w[0] & mask.w[0]) == (b.w[0] & mask.w[0]) && (a.w[1] & mask.w[1]) == (b.w[1] & mask.w[1]);
}

fw_netif* fw_route(const ip_addr& dst) {
  for (fw_netif* n = fw_netifs; n != nullptr; n = n->next) {
    if (fw_same_net(n->addr, dst, n->netmask)) return n;
  }
  return fw_default_netif;
}

fw_cache_entry fw_key() {
  fw_cache_entry k{};
  k.len = fw_word(NET_IP_LEN);
  k.frag = fw_word(NET_IP_FRAG);
  k.id = fw_word(NET_IP_ID);
  k.src = fw_addr_at(NET_IP_SRC);
  k.dst = fw_addr_at(NET_IP_DST);
  k.payload[0] = fw_word(NET_TRANSPORT);
  k.payload[1] = fw_word(NET_TRANSPORT + 2);
  k.proto = pkt_buf[NET_IP_PROTO];
  return k;
}

bool fw_same(const fw_cache_entry& a, const fw_cache_entry& b) {
  return a.len == b.len && a.frag == b.frag && a.id == b.id && net_ip_eq(a.src, b.src) &&
         net_ip_eq(a.dst, b.dst) && a.payload[0] == b.payload[0] && a.payload[1] == b.payload[1] &&
         a.proto == b.proto;
}

void fw_record(const fw_cache_entry& k) {
  fw_cache_entry* slot = nullptr;
  for (fw_cache_entry& e : fw_cache) {
    if (e.timer == 0) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    // The one closest to expiry; the later one on ties.
    slot = &fw_cache[0];
    for (fw_cache_entry& e : fw_cache) {
      if (e.timer <= slot->timer) slot = &e;
    }
  }
  *slot = k;
  slot->timer = FW_CACHE_TICKS;
}

// The first 28 bytes of the packet (its header and 8 data bytes) behind an
// 8-byte ICMP header, sent back to the source. Never for ICMP packets, so
// two routers cannot answer each other's errors for ever.
void fw_time_exceeded() {
  if (pkt_buf[NET_IP_PROTO] == NET_PROTO_ICMP) {
    pkt_len = 0;
    return;
  }
  constexpr u16 quoted = NET_IP_HLEN + 8;
  net_buf_claim(NET_ETH_HLEN + NET_IP_HLEN + 8 + quoted);
  std::memmove(pkt_buf + NET_TRANSPORT + 8, pkt_buf + NET_IP, quoted);
  pkt_buf[NET_ICMP_TYPE] = 11;
  pkt_buf[NET_ICMP_CODE] = 0;
  std::memset(pkt_buf + NET_ICMP_CHKSUM, 0, 6);  // checksum, and the unused word must be zero
  u16 sum = static_cast<u16>(~net_chksum(pkt_buf + NET_TRANSPORT, 8 + quoted));
  std::memcpy(pkt_buf + NET_ICMP_CHKSUM, &sum, 2);
  std::memcpy(pkt_buf + NET_IP_DST, pkt_buf + NET_IP_SRC, 4);
  std::memcpy(pkt_buf + NET_IP_SRC, &host_addr, 4);
  pkt_len = NET_IP_HLEN + 8 + quoted;
  net_put16(NET_IP_LEN, pkt_len);
  pkt_buf[NET_IP_VHL] = 0x45;
  pkt_buf[NET_IP_TOS] = 0;
  net_put16(NET_IP_FRAG, 0);
  pkt_buf[NET_IP_TTL] = NET_TTL;
  pkt_buf[NET_IP_PROTO] = NET_PROTO_ICMP;
  net_put16(NET_IP_CHKSUM, 0);
  sum = static_cast<u16>(~ip_chksum());
  std::memcpy(pkt_buf + NET_IP_CHKSUM, &sum, 2);
}

}  // namespace

void fw_netif_add(fw_netif* netif) {
  fw_netif** link = &fw_netifs;
  for (; *link != nullptr; link = &(*link)->next) {
    if (*link == netif) return;
  }
  netif->next = nullptr;
  *link = netif;
}

void fw_reset() {
  fw_netifs = nullptr;
  fw_default_netif = nullptr;
  fw_cache = {};
}

u8 fw_forward() {
  // Too short to carry the header and the two words the cache keys on (or
  // not a plain IPv4 header): the stack's own checks log and drop it.
  if (pkt_len < NET_IP_HLEN + 8 || pkt_len > NET_BUF_SIZE - NET_ETH_HLEN || pkt_buf[NET_IP_VHL] != 0x45) return 0;
  ip_addr dst = fw_addr_at(NET_IP_DST);
  if (net_ip_eq(dst, host_addr)) return 0;

  fw_cache_entry k = fw_key();
  for (const fw_cache_entry& e : fw_cache) {
    if (e.timer != 0 && fw_same(e, k)) return 1;
  }

  fw_netif* out = fw_route(dst);
  // A TTL of 0 on arrival must not wrap to 255 and live for ever: it has
  // run out just as one that reaches 0 here.
  u8 ttl = pkt_buf[NET_IP_TTL];
  if (ttl != 0) {
    pkt_buf[NET_IP_TTL] = static_cast<u8>(ttl - 1);
    // TTL is the high byte of its big-endian word: lowering it by one raises
    // the checksum by 0x0100, i.e. by 1 in the little-endian reading. From
    // 0xFFFE up it is 2: 0xFFFE + 1 would be 0xFFFF, the negative zero that
    // a header summed from scratch never carries (its sum is never 0), and
    // past 0xFFFF the carry comes back in as 1. The time-exceeded message
    // quotes this header, so it is kept right there too.
    u16 c = static_cast<u16>(pkt_buf[NET_IP_CHKSUM] | (pkt_buf[NET_IP_CHKSUM + 1] << 8));
    c = static_cast<u16>(c >= 0xFFFE ? c + 2 : c + 1);
    pkt_buf[NET_IP_CHKSUM] = static_cast<u8>(c);
    pkt_buf[NET_IP_CHKSUM + 1] = static_cast<u8>(c >> 8);
  }
  if (pkt_buf[NET_IP_TTL] == 0) {
    fw_time_exceeded();
    out = fw_route(fw_addr_at(NET_IP_DST));
  }

  if (out != nullptr && out->output != nullptr && pkt_len != 0) {
    app_data = pkt_buf + NET_TCP_DATA;
    fw_record(fw_key());
    out->output();
  }
  return 1;
}

void fw_tick() {
  for (fw_cache_entry& e : fw_cache) {
    if (e.timer != 0) --e.timer;
  }
}
