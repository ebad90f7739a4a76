// ARP for the one LAN the system sits on. Called only by the packet driver:
// arp_input on every received ARP frame, arp_output on every outgoing IP
// packet, and arp_tick from the TCP/IP process's periodic processing. There
// is no queue: a packet whose next hop is not yet known is replaced by an
// ARP request and lost; retransmission (TCP) or the application's next
// attempt sends it again once the answer was learned.
//
// What a hostile or merely busy LAN cannot do to the table: fill it for
// good (an entry unused for 20 minutes is freed, and a full table gives up
// the least recently used entry, so two real peers do not evict each other
// behind a wall of junk), or plant addresses nobody asked for (a reply
// makes a new entry only within a few seconds of our request for that
// address; an existing entry is refreshed by any reply, as hosts that
// change their card rely on).
#include <cstring>

#include "net/net.h"

namespace {

// ARP body offsets in pkt_buf (after the Ethernet header).
enum : u16 {
  ARP_HWTYPE = 14,
  ARP_PROTO = 16,
  ARP_HWLEN = 18,
  ARP_PROTOLEN = 19,
  ARP_OPCODE = 20,
  ARP_SENDER_HW = 22,
  ARP_SENDER_IP = 28,
  ARP_TARGET_HW = 32,
  ARP_TARGET_IP = 38,
};
static_assert(ARP_TARGET_IP + 4 == NET_ARP_FRAME_LEN);

constexpr u16 ARP_REQUEST = 1;
constexpr u16 ARP_REPLY = 2;
constexpr u8 ARP_BROADCAST_HW[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

ip_addr arp_addr_at(u16 off) {
  ip_addr a;
  std::memcpy(&a, pkt_buf + off, 4);
  return a;
}

void arp_put_addr(u16 off, const ip_addr& a) { std::memcpy(pkt_buf + off, &a, 4); }

ip_addr arp_and(const ip_addr& a, const ip_addr& m) {
  return ip_addr{{static_cast<u16>(a.w[0] & m.w[0]), static_cast<u16>(a.w[1] & m.w[1])}};
}

}  // namespace

void arp_learn(const ip_addr& addr, const u8* hw_addr) {
  arp_entry* slot = nullptr;
  // Only entries with both words set count as used (so, for instance, an
  // address x.y.0.0 is never refreshed in place, only taken anew).
  for (arp_entry& e : arp_table) {
    if (e.addr.w[0] != 0 && e.addr.w[1] != 0 && net_ip_eq(e.addr, addr)) {
      slot = &e;
      break;
    }
  }
  if (slot == nullptr) {
    for (arp_entry& e : arp_table) {
      if (net_ip_is_any(e.addr)) {
        slot = &e;
        break;
      }
    }
  }
  if (slot == nullptr) {
    // The least recently used entry (written or sent to longest ago), the
    // first on ties.
    slot = &arp_table[0];
    for (arp_entry& e : arp_table) {
      if (static_cast<u16>(arp_clock - e.time) > static_cast<u16>(arp_clock - slot->time)) slot = &e;
    }
  }
  slot->addr = addr;
  std::memcpy(slot->hw_addr, hw_addr, 6);
  slot->time = arp_clock;
}

void arp_tick() {
  ++arp_clock;
  for (arp_entry& e : arp_table) {
    if (!net_ip_is_any(e.addr) && static_cast<u16>(arp_clock - e.time) >= ARP_MAX_AGE) e.addr = NET_IP_ANY;
  }
  for (arp_ask& a : arp_asked) {
    if (!net_ip_is_any(a.addr) && static_cast<u16>(arp_clock - a.time) > ARP_ASK_AGE) a.addr = NET_IP_ANY;
  }
}

namespace {

arp_entry* arp_find(const ip_addr& a) {
  // Free entries (0.0.0.0) never match.
  for (arp_entry& e : arp_table) {
    if (!net_ip_is_any(e.addr) && net_ip_eq(e.addr, a)) return &e;
  }
  return nullptr;
}

// Remembers that we asked for a, in a free place or over the oldest ask.
void arp_note_ask(const ip_addr& a) {
  arp_ask* slot = &arp_asked[0];
  for (arp_ask& q : arp_asked) {
    if (net_ip_eq(q.addr, a) || net_ip_is_any(q.addr)) {
      slot = &q;
      break;
    }
    if (static_cast<u16>(arp_clock - q.time) > static_cast<u16>(arp_clock - slot->time)) slot = &q;
  }
  slot->addr = a;
  slot->time = arp_clock;
}

// True, once, when a request for a went out within ARP_ASK_AGE.
bool arp_take_ask(const ip_addr& a) {
  for (arp_ask& q : arp_asked) {
    if (!net_ip_is_any(q.addr) && net_ip_eq(q.addr, a) && static_cast<u16>(arp_clock - q.time) <= ARP_ASK_AGE) {
      q.addr = NET_IP_ANY;
      return true;
    }
  }
  return false;
}

}  // namespace

void arp_input() {
  if (pkt_len < NET_ARP_FRAME_LEN) {
    pkt_len = 0;
    return;
  }
  pkt_len = 0;
  // Hardware and protocol types are not checked: on this LAN only Ethernet
  // and IPv4 are spoken.
  if (!net_ip_eq(arp_addr_at(ARP_TARGET_IP), host_addr)) return;  // nothing learned from others' traffic
  u16 op = net_get16(ARP_OPCODE);
  if (op == ARP_REQUEST) {
    ip_addr sender = arp_addr_at(ARP_SENDER_IP);
    arp_learn(sender, pkt_buf + ARP_SENDER_HW);
    net_put16(ARP_OPCODE, ARP_REPLY);
    std::memcpy(pkt_buf + ARP_TARGET_HW, pkt_buf + ARP_SENDER_HW, 6);
    std::memcpy(pkt_buf + ARP_SENDER_HW, eth_addr, 6);
    std::memcpy(pkt_buf + NET_ETH_SRC, eth_addr, 6);
    std::memcpy(pkt_buf + NET_ETH_DST, pkt_buf + ARP_TARGET_HW, 6);
    arp_put_addr(ARP_TARGET_IP, sender);
    arp_put_addr(ARP_SENDER_IP, host_addr);
    net_put16(NET_ETH_TYPE, NET_ETHTYPE_ARP);
    pkt_len = NET_ARP_FRAME_LEN;
  } else if (op == ARP_REPLY) {
    ip_addr sender = arp_addr_at(ARP_SENDER_IP);
    if (arp_find(sender) != nullptr || arp_take_ask(sender)) arp_learn(sender, pkt_buf + ARP_SENDER_HW);
  }
}

void arp_output() {
  if (pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) {
    pkt_len = 0;
    return;
  }
  ip_addr dst = arp_addr_at(NET_IP_DST);
  // The last gate before the wire: whatever built it, a packet for a
  // loopback or unset address, or from a loopback one, is not sent.
  if (net_ip_is_loopback(dst) || net_ip_is_any(dst) || net_ip_is_loopback(arp_addr_at(NET_IP_SRC))) {
    pkt_len = 0;
    return;
  }
  const u8* hw = nullptr;
  if (net_ip_is_broadcast(dst)) {
    hw = ARP_BROADCAST_HW;
  } else {
    // The subnet's own broadcast address is not special: it is looked up
    // (and asked for) like any other destination.
    ip_addr hop = net_ip_eq(arp_and(dst, netmask), arp_and(host_addr, netmask)) ? dst : router_addr;
    // Free entries (0.0.0.0) never match: with no router configured an
    // off-subnet packet must not go to whatever stale address a free entry
    // holds. Sending counts as use: a peer we talk to stays.
    if (arp_entry* e = arp_find(hop)) {
      e->time = arp_clock;
      hw = e->hw_addr;
    }
    if (hw == nullptr) {
      arp_note_ask(hop);
      std::memcpy(pkt_buf + NET_ETH_DST, ARP_BROADCAST_HW, 6);
      std::memset(pkt_buf + ARP_TARGET_HW, 0, 6);
      std::memcpy(pkt_buf + NET_ETH_SRC, eth_addr, 6);
      std::memcpy(pkt_buf + ARP_SENDER_HW, eth_addr, 6);
      arp_put_addr(ARP_TARGET_IP, hop);
      arp_put_addr(ARP_SENDER_IP, host_addr);
      net_put16(ARP_OPCODE, ARP_REQUEST);
      net_put16(ARP_HWTYPE, 1);
      net_put16(ARP_PROTO, NET_ETHTYPE_IP);
      pkt_buf[ARP_HWLEN] = 6;
      pkt_buf[ARP_PROTOLEN] = 4;
      net_put16(NET_ETH_TYPE, NET_ETHTYPE_ARP);
      app_data = pkt_buf + NET_TCP_DATA;
      pkt_len = NET_ARP_FRAME_LEN;
      return;
    }
  }
  std::memcpy(pkt_buf + NET_ETH_DST, hw, 6);
  std::memcpy(pkt_buf + NET_ETH_SRC, eth_addr, 6);
  net_put16(NET_ETH_TYPE, NET_ETHTYPE_IP);
  pkt_len = static_cast<u16>(pkt_len + NET_ETH_HLEN);
}
