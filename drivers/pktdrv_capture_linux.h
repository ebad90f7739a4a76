// The Linux capture link's choice of adapter, over the host's lists, kept
// apart from opening it so that tests can give it made-up lists. addr is the
// IPv4 address in network order.
#pragma once

#include "kernel/types.h"

struct pcap_if;
struct ifaddrs;

// Walks libpcap's device list and looks at every IPv4 address of each
// device (the first one is often IPv6 or none); returns the device's name or
// null, logging each device and address it sees.
[[nodiscard]] const char* pktdrv_find_device(const pcap_if* devices, u32 addr);

enum : u8 {
  PKTDRV_ETH_FOUND = 0,
  PKTDRV_ETH_NO_ADAPTER = 1,    // no interface has the address
  PKTDRV_ETH_NOT_ETHERNET = 2,  // the interface is no Ethernet device
};
// Walks the interface list (getifaddrs) for the link entry of the interface
// holding addr and copies its 6-byte hardware address to hw on
// PKTDRV_ETH_FOUND.
[[nodiscard]] u8 pktdrv_find_ethaddr(const ifaddrs* list, u32 addr, u8* hw);
