// IP forwarding: an optional router mode in front of the stack's input.
// While tcpip_forwarding is set, every received packet passes fw_forward
// first; packets not for the host go out through the interface chosen by
// destination with the TTL lowered, or come back as ICMP time-exceeded. The
// system registers no interface and never sets the switch, so the module is
// present but idle until someone does both.
#pragma once

#include <array>

#include "net/net.h"

struct fw_netif {
  fw_netif* next;
  ip_addr addr;
  ip_addr netmask;
  void (*output)();  // sends the packet in pkt_buf (pkt_len bytes of IP)
};

// Recently forwarded packets, as they stood in the packet, so that a copy
// arriving again (a loop, or two paths) is dropped. timer 0 = free.
struct fw_cache_entry {
  u16 timer;
  u16 len;
  u16 frag;
  u16 id;
  ip_addr src;
  ip_addr dst;
  u16 payload[2];  // the two words after the IP header: ports for TCP and UDP
  u8 proto;
};

inline constexpr u8 FW_CACHE_SIZE = 2;
inline constexpr u16 FW_CACHE_TICKS = 20;  // 10 s at the 500 ms tick

extern fw_netif* fw_netifs;         // the interface list
extern fw_netif* fw_default_netif;  // used when no listed interface matches
extern std::array<fw_cache_entry, FW_CACHE_SIZE> fw_cache;

// Adds an interface at the end of the list (a record already listed is not
// added twice). The caller owns the record.
void fw_netif_add(fw_netif* netif);
// Forgets every interface and the default, and empties the cache.
void fw_reset();

// 0: the packet is for the host, let the stack have it; 1: it was taken
// (forwarded, answered or dropped). Input as for NET_MODE_INPUT.
[[nodiscard]] u8 fw_forward();
// Every 500 ms: ages the cache.
void fw_tick();
