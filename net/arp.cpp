// ARP for the one LAN the system sits on. Called only by the packet driver:
// arp_input on every received ARP frame (then arp_take_waiting), arp_output
// on every outgoing IP packet, and arp_tick from the TCP/IP process's
// periodic processing. A packet whose next hop is not yet known is replaced
// by an ARP request and kept, one per destination, until the answer comes
// (then it leaves at once: a first SYN no longer waits 3 s for its
// retransmission) or ARP_ASK_AGE passes.
//
// What a hostile or merely busy LAN cannot do to the table: fill it for
// good (an entry unused for 20 minutes is freed, and a full table gives up
// the least recently used entry, so two real peers do not evict each other
// behind a wall of junk), or plant addresses nobody asked for (a reply
// makes a new entry only within a few seconds of our request for that
// address), or redirect a known peer's traffic with one forged frame: a
// reply or request that claims another hardware address for a known
// address makes us ask the known one, unicast, and the claim is taken only
// if no answer comes within ARP_CONFIRM_MS (a host that really changed its
// card no longer answers there). Such a conflict is logged once per entry.
#include <cstring>

#include "kernel/clock.h"
#include "kernel/log.h"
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
  if (!net_ip_eq(slot->addr, addr)) {
    *slot = arp_entry{};
    slot->addr = addr;
  }
  std::memcpy(slot->hw_addr, hw_addr, 6);
  slot->time = arp_clock;
  slot->probing = 0;
}

void arp_tick() {
  ++arp_clock;
  for (arp_entry& e : arp_table) {
    if (!net_ip_is_any(e.addr) && static_cast<u16>(arp_clock - e.time) >= ARP_MAX_AGE) e.addr = NET_IP_ANY;
  }
  for (arp_ask& a : arp_asked) {
    if (!net_ip_is_any(a.addr) && static_cast<u16>(arp_clock - a.time) > ARP_ASK_AGE) a.addr = NET_IP_ANY;
  }
  for (arp_waiting& w : arp_waiting_packets) {
    if (!net_ip_is_any(w.hop) && static_cast<u16>(arp_clock - w.time) > ARP_ASK_AGE) w.hop = NET_IP_ANY;
  }
  // The known address did not answer its question: the claim was true.
  u32 now = clock_ms();
  for (arp_entry& e : arp_table) {
    if (e.probing != 0 && now - e.probe_ms >= ARP_CONFIRM_MS) {
      std::memcpy(e.hw_addr, e.claimed_hw, 6);
      e.probing = 0;
      e.time = arp_clock;
    }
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

// The ARP request for `target` in pkt_buf, to the hardware address `to`.
void arp_build_request(const ip_addr& target, const u8* to) {
  std::memcpy(pkt_buf + NET_ETH_DST, to, 6);
  std::memset(pkt_buf + ARP_TARGET_HW, 0, 6);
  std::memcpy(pkt_buf + NET_ETH_SRC, eth_addr, 6);
  std::memcpy(pkt_buf + ARP_SENDER_HW, eth_addr, 6);
  arp_put_addr(ARP_TARGET_IP, target);
  arp_put_addr(ARP_SENDER_IP, host_addr);
  net_put16(ARP_OPCODE, ARP_REQUEST);
  net_put16(ARP_HWTYPE, 1);
  net_put16(ARP_PROTO, NET_ETHTYPE_IP);
  pkt_buf[ARP_HWLEN] = 6;
  pkt_buf[ARP_PROTOLEN] = 4;
  net_put16(NET_ETH_TYPE, NET_ETHTYPE_ARP);
  app_data = pkt_buf + NET_TCP_DATA;
  pkt_len = NET_ARP_FRAME_LEN;
}

// A frame claims hw for e's address: ask the known hardware address (the
// question in pkt_buf), unless a question is open or was asked within the
// last ARP_CONFIRM_MS (then the known one has answered, and the claim is a
// repeated forgery).
void arp_claim(arp_entry& e, const u8* hw) {
  u32 now = clock_ms();
  if (e.probing != 0 || (e.conflict_logged != 0 && now - e.probe_ms < ARP_CONFIRM_MS)) return;
  if (e.conflict_logged == 0) {
    log_line("arp: another hardware address claims a known address; asking the known one.");
    e.conflict_logged = 1;
  }
  std::memcpy(e.claimed_hw, hw, 6);
  e.probing = 1;
  e.probe_ms = now;
  arp_build_request(e.addr, e.hw_addr);
}

// Keeps the IP packet in pkt_buf until hop's address is known: over the
// one already waiting for hop, or in a free place, or over the oldest.
void arp_keep_waiting(const ip_addr& hop) {
  auto find = [](auto match) -> arp_waiting* {
    for (arp_waiting& w : arp_waiting_packets) {
      if (match(w)) return &w;
    }
    return nullptr;
  };
  arp_waiting* slot = find([&](const arp_waiting& w) { return net_ip_eq(w.hop, hop); });
  if (slot == nullptr) slot = find([](const arp_waiting& w) { return net_ip_is_any(w.hop); });
  if (slot == nullptr) {
    slot = &arp_waiting_packets[0];
    for (arp_waiting& w : arp_waiting_packets) {
      if (static_cast<u16>(arp_clock - w.time) > static_cast<u16>(arp_clock - slot->time)) slot = &w;
    }
  }
  slot->hop = hop;
  slot->time = arp_clock;
  slot->len = pkt_len;
  std::memcpy(slot->packet, pkt_buf + NET_IP, pkt_len);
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
  if (op != ARP_REQUEST && op != ARP_REPLY) return;
  ip_addr sender = arp_addr_at(ARP_SENDER_IP);
  arp_entry* known = arp_find(sender);
  if (known != nullptr && std::memcmp(known->hw_addr, pkt_buf + ARP_SENDER_HW, 6) != 0) {
    // Not answered either: the claimant learns our address only once its
    // claim holds, and a host that really changed its card asks again.
    arp_claim(*known, pkt_buf + ARP_SENDER_HW);
    return;
  }
  // The known hardware address speaks: any open question is answered.
  if (known != nullptr) known->probing = 0;
  if (op == ARP_REQUEST) {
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
  } else if (known != nullptr || arp_take_ask(sender)) {
    arp_learn(sender, pkt_buf + ARP_SENDER_HW);
  }
}

bool arp_take_waiting() {
  for (arp_waiting& w : arp_waiting_packets) {
    if (net_ip_is_any(w.hop) || arp_find(w.hop) == nullptr) continue;
    w.hop = NET_IP_ANY;
    if (w.len > NET_BUF_SIZE - NET_ETH_HLEN) continue;
    net_buf_claim(static_cast<u16>(NET_ETH_HLEN + w.len));
    std::memcpy(pkt_buf + NET_IP, w.packet, w.len);
    pkt_len = w.len;
    app_data = pkt_buf + NET_TCP_DATA;
    arp_output();
    if (pkt_len != 0) return true;
  }
  return false;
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
      arp_keep_waiting(hop);
      arp_build_request(hop, ARP_BROADCAST_HW);
      return;
    }
  }
  std::memcpy(pkt_buf + NET_ETH_DST, hw, 6);
  std::memcpy(pkt_buf + NET_ETH_SRC, eth_addr, 6);
  net_put16(NET_ETH_TYPE, NET_ETHTYPE_IP);
  pkt_len = static_cast<u16>(pkt_len + NET_ETH_HLEN);
}
