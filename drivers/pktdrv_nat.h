// The user-mode NAT link (`velmora --nat [--forward HOSTPORT:PORT]...`):
// Velmora's frames go to libslirp, a small network of its own inside this
// program, which answers ARP and DHCP itself and carries DNS, outgoing TCP
// and UDP through the host's own sockets. No privilege is needed at all.
// Each forward listens on a TCP port of the host's loopback and hands every
// connection to one of Velmora's ports.
//
// The virtual network is chosen so that the built-in configuration works
// untouched (host 10.10.0.11/24, router and DNS server 192.168.0.1):
// libslirp's network is 192.168.0.0/24 and its DNS address 192.168.0.1,
// which libslirp answers ARP for and which, like every address of its own,
// passes on whatever it is sent, so it serves as the router too. The host
// itself (its loopback) is 192.168.0.2. Velmora's 10.10.0.11 lies outside
// that network, which libslirp does not mind: it answers the address a
// packet came from. The DHCP client obtains 192.168.0.15/24 with router
// 192.168.0.2 (libslirp gives its host address as the router) and DNS
// server 192.168.0.1.
#pragma once

#include <span>

#include "drivers/pktdrv.h"

// Only builds that found libslirp at configure time have the link
// (VELMORA_HAVE_NAT); elsewhere it is null and --nat is refused with
// PKTDRV_MSG_NO_NAT_BUILD.
#if defined(VELMORA_HAVE_NAT)
extern const pktdrv_link pktdrv_nat_link;
inline constexpr bool PKTDRV_NAT_BUILT = true;
inline constexpr const pktdrv_link* PKTDRV_NAT_LINK = &pktdrv_nat_link;
#else
inline constexpr bool PKTDRV_NAT_BUILT = false;
inline constexpr const pktdrv_link* PKTDRV_NAT_LINK = nullptr;
#endif

inline constexpr ip_addr PKTDRV_NAT_NETWORK = net_ip(192, 168, 0, 0);
inline constexpr ip_addr PKTDRV_NAT_NETMASK = net_ip(255, 255, 255, 0);
inline constexpr ip_addr PKTDRV_NAT_DNS = net_ip(192, 168, 0, 1);
inline constexpr ip_addr PKTDRV_NAT_HOST = net_ip(192, 168, 0, 2);
inline constexpr ip_addr PKTDRV_NAT_DHCP_FIRST = net_ip(192, 168, 0, 15);

// A host TCP port handed to one of Velmora's; both in host byte order.
struct pktdrv_nat_forward {
  u16 host_port;
  u16 port;
};
inline constexpr int PKTDRV_NAT_FORWARDS = 8;

// "HOSTPORT:PORT", each a decimal number of 1 to 65535 without a leading
// zero, and nothing else.
[[nodiscard]] bool pktdrv_nat_parse_forward(const char* text, pktdrv_nat_forward* forward);

// The forwards the link sets up when it opens (main sets them from the
// command line). At most PKTDRV_NAT_FORWARDS are kept; false if there were
// more, keeping none.
[[nodiscard]] bool pktdrv_nat_set_forwards(std::span<const pktdrv_nat_forward> forwards);
[[nodiscard]] std::span<const pktdrv_nat_forward> pktdrv_nat_forwards();

#if defined(_WIN32)
// The Windows build never looks for libslirp, so there is nothing to install.
inline constexpr const char* PKTDRV_MSG_NO_NAT_BUILD = "this build has no user-mode NAT: it is Linux's alone\n";
#else
inline constexpr const char* PKTDRV_MSG_NO_NAT_BUILD =
    "this build has no user-mode NAT: libslirp was not found when it was configured (apt-get install "
    "libslirp-dev, then configure and build again)\n";
#endif
