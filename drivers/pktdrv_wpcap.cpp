// The Windows capture link's choice of adapter (see pktdrv_wpcap.h).
#include "drivers/pktdrv_wpcap.h"

#include <cstdio>
#include <cstring>

#include "kernel/log.h"

namespace {

// The IPv4 address of a socket address, if it is one and holds it whole.
bool pktdrv_win_ipv4(const pktdrv_win_sockaddr* sa, std::size_t length, u32* addr) {
  // The length is tested before the family is read, so an address shorter than 16 bytes is refused
  // without being looked into.
  if (sa == nullptr || length < sizeof(pktdrv_win_sockaddr_in) || sa->family != PKTDRV_WIN_AF_INET) return false;
  pktdrv_win_sockaddr_in in{};
  // Copying the bytes instead of casting the pointer keeps clear of the aliasing rules, as the two
  // structs are unrelated types.
  std::memcpy(&in, sa, sizeof in);
  *addr = in.addr;
  return true;
}

void pktdrv_win_log_address(const char* format, u32 addr) {
  // The address is in network order, so its bytes in memory are already in dotted order whatever
  // the host's byte order: 0A 00 02 0F prints as 10.0.2.15.
  const u8* b = reinterpret_cast<const u8*>(&addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  log_format(format, text);
}

}  // namespace

void pktdrv_win_narrow(const u16* wide, char* text, std::size_t size) {
  if (size == 0) return;
  std::size_t n = 0;
  // The test of n + 1 keeps the last byte for the terminator: with size 4, "Ethernet" becomes
  // "Eth". A character stored as a surrogate pair gives two '?'.
  for (; wide != nullptr && wide[n] != 0 && n + 1 < size; ++n) {
    text[n] = wide[n] >= 0x20 && wide[n] < 0x7F ? static_cast<char>(wide[n]) : '?';
  }
  text[n] = '\0';
}

const char* pktdrv_wpcap_find_device(const pktdrv_wpcap_if* devices, u32 addr) {
  int seen = 0;
  for (const pktdrv_wpcap_if* d = devices; d != nullptr && seen < PKTDRV_WIN_MAX_LIST; d = d->next, ++seen) {
    const char* shown = d->description != nullptr ? d->description : d->name;
    log_format("init_pcap: found interface: %s\n", shown != nullptr ? shown : "");
    int addresses = 0;
    for (const pktdrv_wpcap_addr* a = d->addresses; a != nullptr && addresses < PKTDRV_WIN_MAX_ADDRESSES;
         a = a->next, ++addresses) {
      u32 ip = 0;
      // The device list gives no lengths; its entries are whole sockaddrs.
      if (!pktdrv_win_ipv4(a->addr, sizeof(pktdrv_win_sockaddr_in), &ip)) continue;
      pktdrv_win_log_address("init_pcap:    with address: %s\n", ip);
      // The result points into the caller's list and is not a copy, so it lasts only as long as
      // the list does. A matching device without a name is passed over and the walk goes on.
      if (ip == addr && d->name != nullptr) return d->name;
    }
  }
  return nullptr;
}

u8 pktdrv_wpcap_find_ethaddr(const pktdrv_win_adapter* list, u32 addr, u8* hw) {
  int seen = 0;
  for (const pktdrv_win_adapter* a = list; a != nullptr && seen < PKTDRV_WIN_MAX_LIST; a = a->next, ++seen) {
    char description[256];
    pktdrv_win_narrow(a->description, description, sizeof description);
    log_format("set_ethaddr: found adapter: %s\n", description);
    bool match = false;
    int addresses = 0;
    for (const pktdrv_win_unicast* u = a->first_unicast; u != nullptr && !match && addresses < PKTDRV_WIN_MAX_ADDRESSES;
         u = u->next, ++addresses) {
      u32 ip = 0;
      // A negative length would turn into a huge size_t and pass the size test, so it counts as 0
      // and the address is refused.
      const std::size_t length = u->address.length > 0 ? static_cast<std::size_t>(u->address.length) : 0;
      if (!pktdrv_win_ipv4(u->address.sockaddr, length, &ip)) continue;
      pktdrv_win_log_address("set_ethaddr:  with address: %s\n", ip);
      match = ip == addr;
    }
    if (!match) continue;
    // The first adapter holding the address decides the result: when its hardware address has
    // another length, later adapters are not tried and hw is left untouched.
    if (a->physical_address_length != 6) return PKTDRV_WIN_ETH_NOT_ETHERNET;
    const u8* m = a->physical_address;
    log_format("set_ethaddr:  ethernetaddr: %02X-%02X-%02X-%02X-%02X-%02X\n", m[0], m[1], m[2], m[3], m[4], m[5]);
    std::memcpy(hw, m, 6);
    return PKTDRV_WIN_ETH_FOUND;
  }
  return PKTDRV_WIN_ETH_NO_ADAPTER;
}
