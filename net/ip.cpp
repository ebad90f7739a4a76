// net_process: the stack's one engine, entered in five modes. This file has
// the dispatch, the IP input checks, the ICMP echo responder, UDP input and
// output and the completion of outgoing IP headers; TCP is in tcp*.cpp.
//
// Everything happens in place in pkt_buf. A dropped packet leaves pkt_len 0
// and changes no state; the log lines are the only trace (no ICMP errors are
// generated, unknown UDP ports get no answer).
//
// Every length taken from a packet is bounded before use: pkt_len is never
// above what the driver received, and each protocol is given only packets
// long enough for its fixed header, so nothing past the packet is read.
#include <cstring>

#include "kernel/log.h"
#include "net/net.h"

namespace {

// A 16-bit field as it lies in memory (network order), for comparing with
// the network-order ports and address words of the records.
u16 net_word(u16 off) {
  u16 w;
  std::memcpy(&w, pkt_buf + off, 2);
  return w;
}

void net_put_word(u16 off, u16 w) { std::memcpy(pkt_buf + off, &w, 2); }

ip_addr net_addr_at(u16 off) {
  ip_addr a;
  std::memcpy(&a, pkt_buf + off, 4);
  return a;
}

void net_put_addr(u16 off, const ip_addr& a) { std::memcpy(pkt_buf + off, &a, 4); }

void net_drop(const char* why) {
  if (why != nullptr) log_line(why);
  pkt_len = 0;
}

// The reply keeps the request's length and data; its IP header is our own
// (RFC 1122 3.2.1.7: a TTL of our choosing, not the request's, which may be
// 0), with a fresh identification.
void icmp_input() {
  // Type, code, checksum, identifier and sequence number: an echo message
  // shorter than its 8-byte header is not one.
  if (pkt_len < NET_IP_HLEN + 8) {
    net_drop("ip: packet too short for its protocol.");
    return;
  }
  if (pkt_buf[NET_ICMP_TYPE] != 8) {
    net_drop("icmp: not icmp echo.");
    return;
  }
  // The reply's checksum is adjusted, not recomputed: a damaged request
  // would come back damaged, with our address on it.
  if (net_chksum(pkt_buf + NET_TRANSPORT, static_cast<u16>(pkt_len - NET_IP_HLEN)) != 0xFFFF) {
    net_drop("icmp: bad checksum.");
    return;
  }
  pkt_buf[NET_ICMP_TYPE] = 0;
  // Type 8 -> 0 lowers the big-endian checksum word's sum by 0x0800, so the
  // checksum rises by 0x0800 with end-around carry; in the little-endian
  // reading of the two bytes that is +8, and +9 only once the sum passes
  // 0xFFFF. (Wrapping already at 0xFFF7 would give 0x0000 where 0xFFFF is
  // right: the reply to an echo with id 0, sequence 0 and no data would
  // then fail its checksum.)
  u32 c = static_cast<u32>(pkt_buf[NET_ICMP_CHKSUM] | (pkt_buf[NET_ICMP_CHKSUM + 1] << 8)) + 8;
  if (c > 0xFFFF) c -= 0xFFFF;
  pkt_buf[NET_ICMP_CHKSUM] = static_cast<u8>(c);
  pkt_buf[NET_ICMP_CHKSUM + 1] = static_cast<u8>(c >> 8);
  ip_addr src = net_addr_at(NET_IP_SRC);
  net_put_addr(NET_IP_SRC, net_addr_at(NET_IP_DST));
  net_put_addr(NET_IP_DST, src);
  net_ip_complete();
}

void udp_output() {
  if (app_send_len == 0) {
    pkt_len = 0;
    return;
  }
  // The application wrote its datagram at pkt_buf + 42; a length past the
  // buffer would make the driver send bytes that are not there.
  if (app_send_len > UDP_PAYLOAD_ROOM) app_send_len = UDP_PAYLOAD_ROOM;
  const udp_conn* u = cur_udp_conn;
  pkt_len = static_cast<u16>(app_send_len + NET_UDPIP_HLEN);
  net_put16(NET_IP_LEN, pkt_len);
  pkt_buf[NET_IP_PROTO] = NET_PROTO_UDP;
  net_put16(NET_UDP_LEN, static_cast<u16>(app_send_len + NET_UDP_HLEN));
  net_put16(NET_UDP_CHKSUM, 0);  // no checksum is sent
  net_put_word(NET_UDP_SRCPORT, u->local_port);
  net_put_word(NET_UDP_DSTPORT, u->remote_port);
  net_put_addr(NET_IP_SRC, host_addr);
  net_put_addr(NET_IP_DST, u->remote_addr);
  // The driver gathers from app_data to behind the 40 bytes it takes as
  // headers; pointing it at offset 54 makes that copy land on itself.
  app_data = pkt_buf + NET_TCP_DATA;
  net_ip_complete();
}

void udp_input() {
  if (pkt_len < NET_UDPIP_HLEN) {
    net_drop("ip: packet too short for its protocol.");
    return;
  }
  // RFC 768: a checksum of 0 means the sender computed none. Any other is
  // checked: a damaged DNS or DHCP answer would otherwise be believed. The
  // payload length follows from the IP total length; the UDP length field
  // is covered by the sum but not read.
  if (net_get16(NET_UDP_CHKSUM) != 0 && udp_chksum() != 0xFFFF) {
    net_drop("udp: bad checksum.");
    return;
  }
  pkt_len = static_cast<u16>(pkt_len - NET_UDPIP_HLEN);
  u16 src_port = net_word(NET_UDP_SRCPORT);
  u16 dst_port = net_word(NET_UDP_DSTPORT);
  ip_addr src = net_addr_at(NET_IP_SRC);
  udp_conn* match = nullptr;
  for (udp_conn& u : udp_conns) {
    if (u.local_port == 0 || u.local_port != dst_port) continue;
    if (u.remote_port != 0 && u.remote_port != src_port) continue;
    if (!net_ip_is_any(u.remote_addr) && !net_ip_is_broadcast(u.remote_addr) && !net_ip_eq(u.remote_addr, src))
      continue;
    match = &u;
    break;
  }
  if (match == nullptr) {
    net_drop("udp: no matching connection found");
    return;
  }
  cur_udp_conn = match;
  cur_conn = nullptr;
  app_flags = APPF_NEWDATA;
  app_data = pkt_buf + NET_UDP_DATA;
  app_send_len = 0;
  tcpip_app_call();
  udp_output();
}

void ip_input() {
  // A driver never hands over more than a frame's worth; a caller that did
  // would make every later bound meaningless.
  if (pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) pkt_len = NET_BUF_SIZE - NET_ETH_HLEN;
  if (pkt_len == 0 || pkt_buf[NET_IP_VHL] != 0x45) {
    net_drop("ip: invalid version or header length.");
    return;
  }
  // Received less than the 20 bytes the header says it has, or a total
  // length that does not even cover that header.
  u16 total = pkt_len >= NET_IP_HLEN ? net_get16(NET_IP_LEN) : 0;
  if (pkt_len < NET_IP_HLEN || total > pkt_len || total < NET_IP_HLEN) {
    net_drop("ip: packet shorter than reported in IP header.");
    return;
  }
  pkt_len = total;  // Ethernet padding goes
  // Nothing on the wire comes from or goes to a loopback address, and no
  // host sends from an address that is not one host's.
  if (net_addrs_martian(net_addr_at(NET_IP_SRC), net_addr_at(NET_IP_DST))) {
    net_drop(nullptr);
    return;
  }
  // More-fragments and the offset; the don't-fragment bit (0x40) is fine.
  if ((pkt_buf[NET_IP_FRAG] & 0x3F) != 0 || pkt_buf[NET_IP_FRAG + 1] != 0) {
    net_drop("ip: fragment dropped.");
    return;
  }
  // Without an address (DHCP running) every destination may be ours, but
  // only the DHCP client listens: the Linux host sharing the adapter answers
  // its own pings and SYNs, and a second answer from 0.0.0.0 would be wrong.
  if (net_ip_is_any(host_addr)) {
    if (pkt_buf[NET_IP_PROTO] != NET_PROTO_UDP || pkt_len < NET_UDPIP_HLEN ||
        net_get16(NET_UDP_DSTPORT) != NET_DHCP_CLIENT_PORT) {
      net_drop(nullptr);
      return;
    }
  } else if (!net_ip_eq(net_addr_at(NET_IP_DST), host_addr)) {
    net_drop(nullptr);
    return;
  }
  if (ip_chksum() != 0xFFFF) {
    net_drop("ip: bad checksum.");
    return;
  }
  switch (pkt_buf[NET_IP_PROTO]) {
    case NET_PROTO_TCP:
      if (pkt_len < NET_TCPIP_HLEN) {
        net_drop("ip: packet too short for its protocol.");
        return;
      }
      tcp_input();
      return;
    case NET_PROTO_UDP:
      udp_input();
      return;
    case NET_PROTO_ICMP:
      icmp_input();
      return;
    default:
      net_drop("ip: neither tcp nor icmp.");
      return;
  }
}

void udp_poll() {
  udp_conn* u = cur_udp_conn;
  if (u == nullptr || u->local_port == 0) {
    pkt_len = 0;
    return;
  }
  cur_conn = nullptr;
  app_data = pkt_buf + NET_UDP_DATA;
  app_send_len = 0;
  pkt_len = 0;
  app_flags = APPF_POLL;
  tcpip_app_call();
  udp_output();
}

}  // namespace

const char* net_addr_refused(const ip_addr& a) {
  if (net_ip_is_loopback(a)) return "Loopback address refused";
  if (net_ip_is_any(a)) return "Address 0.0.0.0 refused";
  const ip_addr subnet_broadcast = {{static_cast<u16>(host_addr.w[0] | ~netmask.w[0]),
                                     static_cast<u16>(host_addr.w[1] | ~netmask.w[1])}};
  if (net_ip_is_broadcast(a) || net_ip_is_multicast(a) || (!net_ip_is_any(netmask) && net_ip_eq(a, subnet_broadcast)))
    return "Broadcast address refused";
  return nullptr;
}

bool net_addrs_martian(const ip_addr& src, const ip_addr& dst) {
  return net_ip_is_loopback(src) || net_ip_is_loopback(dst) || net_ip_is_any(dst) || net_ip_is_any(src) ||
         net_ip_is_broadcast(src) || net_ip_is_multicast(src);
}

void net_ip_complete() {
  pkt_buf[NET_IP_VHL] = 0x45;
  pkt_buf[NET_IP_TOS] = 0;
  pkt_buf[NET_IP_FRAG] = 0;
  pkt_buf[NET_IP_FRAG + 1] = 0;
  pkt_buf[NET_IP_TTL] = NET_TTL;
  // A counter in the header would tell an observer how much we send and
  // let it count another host's traffic with us; a keyed hash of it
  // repeats no sooner and predicts nothing.
  ++net_ip_id;
  net_put16(NET_IP_ID, static_cast<u16>(tcp_tuple_hash(host_addr, 0, NET_IP_ANY, 0, NET_HASH_IP_ID, net_ip_id)));
  net_put16(NET_IP_CHKSUM, 0);
  net_put_word(NET_IP_CHKSUM, static_cast<u16>(~ip_chksum()));
}

void net_process(u8 mode) {
  app_data = pkt_buf + NET_TCP_DATA;
  switch (mode) {
    case NET_MODE_INPUT:
      ip_input();
      return;
    case NET_MODE_TIMER:
      pkt_len = 0;
      if (cur_conn != nullptr) tcp_periodic();
      return;
    case NET_MODE_POLL:
      pkt_len = 0;
      if (cur_conn != nullptr) tcp_poll();
      return;
    case NET_MODE_UDP:
      udp_poll();
      return;
    case NET_MODE_WINDOW:
      pkt_len = 0;
      if (cur_conn != nullptr) tcp_window();
      return;
    case NET_MODE_ACK:
      pkt_len = 0;
      if (cur_conn != nullptr) tcp_ack_delayed_now();
      return;
    default:
      pkt_len = 0;
      return;
  }
}
