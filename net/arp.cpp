// ARP for the one LAN the system sits on. Called only by the packet driver:
// arp_input on every received ARP frame, arp_output on every outgoing IP
// packet. There is no queue: a packet whose next hop is not yet known is
// replaced by an ARP request and lost; retransmission (TCP) or the
// application's next attempt sends it again once the answer was learned.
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
    // The oldest entry, the first on ties. The clock never advances, so this
    // is always entry 0.
    slot = &arp_table[0];
    for (arp_entry& e : arp_table) {
      if (static_cast<u8>(arp_clock - e.time) > static_cast<u8>(arp_clock - slot->time)) slot = &e;
    }
  }
  slot->addr = addr;
  std::memcpy(slot->hw_addr, hw_addr, 6);
  slot->time = arp_clock;
}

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
    arp_learn(arp_addr_at(ARP_SENDER_IP), pkt_buf + ARP_SENDER_HW);
  }
}

void arp_output() {
  if (pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) {
    pkt_len = 0;
    return;
  }
  ip_addr dst = arp_addr_at(NET_IP_DST);
  const u8* hw = nullptr;
  if (net_ip_is_broadcast(dst)) {
    hw = ARP_BROADCAST_HW;
  } else {
    // The subnet's own broadcast address is not special: it is looked up
    // (and asked for) like any other destination.
    ip_addr hop = net_ip_eq(arp_and(dst, netmask), arp_and(host_addr, netmask)) ? dst : router_addr;
    // Free entries (0.0.0.0) never match: with no router configured an
    // off-subnet packet must not go to whatever stale address a free entry
    // holds.
    for (const arp_entry& e : arp_table) {
      if (!net_ip_is_any(e.addr) && net_ip_eq(e.addr, hop)) {
        hw = e.hw_addr;
        break;
      }
    }
    if (hw == nullptr) {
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
