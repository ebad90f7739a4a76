// Crafted DHCP replies for the client's and the window's tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <vector>

#include "netsvc/dhcp.h"
#include "tests/support/net_frames.h"

inline constexpr ip_addr DHCPM_SERVER = NETF_ROUTER;  // 10.10.0.1
inline constexpr ip_addr DHCPM_OFFERED = net_ip(10, 10, 0, 50);

inline netf_bytes dhcpm_opt_addr(u8 code, u8 a, u8 b, u8 c, u8 d) { return {code, 4, a, b, c, d}; }
inline netf_bytes dhcpm_opt_type(u8 type) { return {53, 1, type}; }

inline netf_bytes dhcpm_cat(std::initializer_list<netf_bytes> parts) {
  netf_bytes o;
  for (const netf_bytes& p : parts) o.insert(o.end(), p.begin(), p.end());
  return o;
}

inline netf_bytes dhcpm_server_id() { return dhcpm_opt_addr(54, 10, 10, 0, 1); }
// Netmask 255.255.0.0, router 10.10.0.254, DNS server 10.10.0.53, server id.
inline netf_bytes dhcpm_full_options() {
  return dhcpm_cat({dhcpm_opt_addr(1, 255, 255, 0, 0), dhcpm_opt_addr(3, 10, 10, 0, 254),
                    dhcpm_opt_addr(6, 10, 10, 0, 53), dhcpm_server_id()});
}

struct dhcpm_reply_fields {
  u32 xid;
  netf_bytes options;  // everything after the cookie; the end option is added
  u8 op = 2;
  bool cookie = true;
  ip_addr yiaddr = DHCPM_OFFERED;
  bool end = true;     // false: the datagram stops right after the options
};

inline netf_bytes dhcpm_reply(const dhcpm_reply_fields& r) {
  netf_bytes m(DHCP_OPTIONS_AT, 0);
  m[0] = r.op;
  m[1] = 1;
  m[2] = 6;
  for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<u8>(r.xid >> (24 - 8 * i));
  std::memcpy(&m[16], &r.yiaddr, 4);
  std::memcpy(&m[28], NETF_OWN_MAC, 6);
  if (r.cookie) {
    const u8 cookie[4] = {0x63, 0x82, 0x53, 0x63};
    std::memcpy(&m[236], cookie, 4);
  }
  m.insert(m.end(), r.options.begin(), r.options.end());
  if (r.end) {
    m.push_back(255);
    if (m.size() < DHCP_MESSAGE_LEN) m.resize(DHCP_MESSAGE_LEN, 0);
  }
  return m;
}

// The reply as the server's broadcast to port 68.
inline void dhcpm_receive(const netf_bytes& payload) {
  netf_ip h;
  h.src = DHCPM_SERVER;
  h.dst = NET_IP_BROADCAST;
  h.proto = NET_PROTO_UDP;
  netf_receive_ip(netf_ipv4(h, netf_udp(DHCP_SERVER_PORT, DHCP_CLIENT_PORT, payload)));
  netf_run();
}

inline u32 dhcpm_xid(const netf_frame& f) {
  netf_bytes p = f.udp_payload();
  return static_cast<u32>(p.at(4)) << 24 | static_cast<u32>(p.at(5)) << 16 | static_cast<u32>(p.at(6)) << 8 | p.at(7);
}

inline u8 dhcpm_type(const netf_frame& f) { return f.udp_payload().at(DHCP_OPTIONS_AT + 2); }

// DHCP messages the client sent since the last call.
inline std::vector<netf_frame> dhcpm_take_sent() {
  std::vector<netf_frame> out;
  for (netf_frame& f : netf_sent) {
    if (f.at(NET_IP_PROTO) == NET_PROTO_UDP && f.get16(NET_UDP_DSTPORT) == DHCP_SERVER_PORT) out.push_back(f);
  }
  netf_sent.clear();
  return out;
}
