// The Windows capture link's choice of adapter, kept apart from the library
// and system calls so that it builds and is tested on every host: the
// records of the capture library's device list and of the IP Helper's
// adapter list, declared here by us with the layout those libraries give
// them on 64-bit Windows, and the two walks over them.
//
// Both walks look at every IPv4 address of a device or adapter, not only at
// the first: a capture device's list usually starts with its IPv6
// link-local address, and an adapter may hold more than one IPv4 address.
// Both are bounded in length, so a list that loops or runs on cannot hold
// the driver up.
#pragma once

#include <cstddef>

#include "kernel/types.h"

// ---- the capture library's device list (pcap_if, pcap_addr) ---------------

struct pktdrv_win_sockaddr {
  u16 family;  // PKTDRV_WIN_AF_INET for the ones we read
  u8 data[14];
};
struct pktdrv_win_sockaddr_in {
  u16 family;
  u16 port;
  u32 addr;  // network order
  u8 zero[8];
};
static_assert(sizeof(pktdrv_win_sockaddr_in) == 16, "sockaddr_in");
inline constexpr u16 PKTDRV_WIN_AF_INET = 2;

struct pktdrv_wpcap_addr {
  pktdrv_wpcap_addr* next;
  pktdrv_win_sockaddr* addr;
  pktdrv_win_sockaddr* netmask;
  pktdrv_win_sockaddr* broadaddr;
  pktdrv_win_sockaddr* dstaddr;
};
struct pktdrv_wpcap_if {
  pktdrv_wpcap_if* next;
  char* name;
  char* description;
  pktdrv_wpcap_addr* addresses;
  u32 flags;
};

// ---- the IP Helper's adapter list (IP_ADAPTER_ADDRESSES) -------------------

struct pktdrv_win_socket_address {
  pktdrv_win_sockaddr* sockaddr;
  int length;  // bytes at sockaddr
};
// The leading fields of IP_ADAPTER_UNICAST_ADDRESS.
struct pktdrv_win_unicast {
  u32 length;
  u32 flags;
  pktdrv_win_unicast* next;
  pktdrv_win_socket_address address;
};
// The leading fields of IP_ADAPTER_ADDRESSES; the system's records are
// longer, and they are only ever read through the list's own pointers.
struct pktdrv_win_adapter {
  u32 length;
  u32 if_index;
  pktdrv_win_adapter* next;
  char* adapter_name;
  pktdrv_win_unicast* first_unicast;
  void* first_anycast;
  void* first_multicast;
  void* first_dns_server;
  u16* dns_suffix;
  u16* description;  // UTF-16
  u16* friendly_name;
  u8 physical_address[8];
  u32 physical_address_length;
  u32 flags;
  u32 mtu;
  u32 if_type;
};
static_assert(sizeof(void*) != 8 || offsetof(pktdrv_win_unicast, address) == 16, "IP_ADAPTER_UNICAST_ADDRESS");
static_assert(sizeof(void*) != 8 || (offsetof(pktdrv_win_adapter, physical_address) == 80 &&
                                     offsetof(pktdrv_win_adapter, physical_address_length) == 88),
              "IP_ADAPTER_ADDRESSES");

// Longest lists walked: devices or adapters, and addresses of each.
inline constexpr int PKTDRV_WIN_MAX_LIST = 256;
inline constexpr int PKTDRV_WIN_MAX_ADDRESSES = 64;

// Walks the device list and looks at every IPv4 address of each device;
// returns the device's name or null, logging each device and address.
[[nodiscard]] const char* pktdrv_wpcap_find_device(const pktdrv_wpcap_if* devices, u32 addr);

enum : u8 {
  PKTDRV_WIN_ETH_FOUND = 0,
  PKTDRV_WIN_ETH_NO_ADAPTER = 1,    // no adapter has the address
  PKTDRV_WIN_ETH_NOT_ETHERNET = 2,  // its hardware address is not 6 bytes
};
// Walks the adapter list for the adapter holding addr and copies its 6-byte
// hardware address to hw on PKTDRV_WIN_ETH_FOUND, logging what it sees.
[[nodiscard]] u8 pktdrv_wpcap_find_ethaddr(const pktdrv_win_adapter* list, u32 addr, u8* hw);

// A UTF-16 text as ASCII for the debug log ('?' for everything else), cut to
// size; null reads as empty.
void pktdrv_win_narrow(const u16* wide, char* text, std::size_t size);
