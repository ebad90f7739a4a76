// The capture link on Linux: libpcap and the Linux interface list.
//
// Opening: the argument's IPv4 address picks the capture device
// (pktdrv_find_device), the device is opened, and the interface list gives
// its hardware address (pktdrv_find_ethaddr). A failure closes what was
// opened and returns the message; the driver makes it fatal.
//
// How the device is opened matters for latency and for correctness:
// - immediate mode: without it libpcap batches frames and a ping takes
//   80-100 ms instead of well under one;
// - non-blocking: the driver's poll handler runs on every kernel step and
//   must never wait;
// - incoming frames only: otherwise every frame we send is read back (the
//   driver also drops frames from the adapter's own address, which the
//   host's kernel sends with as well); a kernel filter keeps them out of
//   the ring altogether.
// The capture descriptor is the link's wait handle.
#include "drivers/pktdrv_capture_linux.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "drivers/pktdrv_capture.h"
#include "drivers/pktdrv_list.h"
#include "kernel/log.h"

namespace {

pcap_t* cap_handle;

// Messages that carry a name or the library's text are formatted here.
char cap_msg[512];

// The library's own error text, as one line.
const char* cap_error(const char* text) {
  std::snprintf(cap_msg, sizeof cap_msg, "%s\n", text != nullptr && text[0] != 0 ? text : "pcap error");
  return cap_msg;
}

// The handle's error text as the message, and the handle closed.
const char* cap_fail(pcap_t* h) {
  const char* msg = cap_error(pcap_geterr(h));
  pcap_close(h);
  return msg;
}

const char* cap_ntoa(u32 addr, char* text, std::size_t size) {
  in_addr a{};
  a.s_addr = addr;
  if (inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) == nullptr) text[0] = 0;
  return text;
}

bool cap_ipv4_of(const sockaddr* sa, u32* addr) {
  if (sa == nullptr || sa->sa_family != AF_INET) return false;
  sockaddr_in in{};
  std::memcpy(&in, sa, sizeof in);
  *addr = in.sin_addr.s_addr;
  return true;
}

// The direction above is applied by libpcap as it reads: every frame we
// send, and every frame the host sends with the same hardware address,
// would still be copied into our ring and wake the loop, inside the sender's
// own system call. A socket filter of our own drops them before that; it is
// attached to the capture's socket directly, since libpcap's own filter
// setting also filters the frames already in the ring, in user space, where
// it cannot tell the direction and drops the first frames that come in.
// Without it (a kernel that refuses the filter) the direction still holds,
// at that cost.
void cap_keep_inbound(pcap_t* h) {
  constexpr u32 CAP_AD_PKTTYPE = static_cast<u32>(SKF_AD_OFF + SKF_AD_PKTTYPE);
  sock_filter code[] = {
      {BPF_LD | BPF_B | BPF_ABS, 0, 0, CAP_AD_PKTTYPE},
      {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, PACKET_OUTGOING},
      {BPF_RET | BPF_K, 0, 0, 0},           // sent on this adapter: dropped
      {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFF},  // received: taken whole
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  if (setsockopt(pcap_fileno(h), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0) {
    log_line("pktdrv: no inbound filter on the capture socket.");
  }
}

// Opens the device into cap_handle; null, or the message.
const char* cap_activate(const char* device, const char* program) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* h = pcap_create(device, err);
  if (h == nullptr) return cap_error(err);
  // A frame is never larger than pkt_buf; longer ones are skipped anyway, so
  // capturing more of them would only cost copies.
  if (pcap_set_snaplen(h, NET_BUF_SIZE) != 0 || pcap_set_promisc(h, 0) != 0 ||
      pcap_set_immediate_mode(h, 1) != 0) {
    return cap_fail(h);
  }
  const int rc = pcap_activate(h);
  if (rc == PCAP_ERROR_PERM_DENIED) {
    std::snprintf(cap_msg, sizeof cap_msg, PKTDRV_MSG_PERMISSION, device, program);
    pcap_close(h);
    return cap_msg;
  }
  if (rc < 0) {
    const char* text = pcap_geterr(h);
    const char* msg = cap_error(text != nullptr && text[0] != 0 ? text : pcap_statustostr(rc));
    pcap_close(h);
    return msg;
  }
  if (pcap_setnonblock(h, 1, err) != 0) {
    pcap_close(h);
    return cap_error(err);
  }
  if (pcap_setdirection(h, PCAP_D_IN) != 0) return cap_fail(h);
  cap_keep_inbound(h);
  cap_handle = h;
  return nullptr;
}

void cap_close() {
  if (cap_handle != nullptr) pcap_close(cap_handle);
  cap_handle = nullptr;
}

const char* cap_open(const pktdrv_open_arg& arg, u8* hw) {
  cap_close();
  u32 addr = 0;
  std::memcpy(&addr, &arg.addr, sizeof addr);

  pcap_if_t* devices = nullptr;
  char err[PCAP_ERRBUF_SIZE] = {};
  if (pcap_findalldevs(&devices, err) == -1) return cap_error(err);
  const char* device = pktdrv_find_device(devices, addr);
  const char* failed = device != nullptr ? cap_activate(device, arg.program) : PKTDRV_MSG_NO_INTERFACE;
  pcap_freealldevs(devices);
  if (failed != nullptr) return failed;

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    cap_close();
    return PKTDRV_MSG_ADAPTER_LIST;
  }
  const u8 found = pktdrv_find_ethaddr(list, addr, hw);
  freeifaddrs(list);
  if (found == PKTDRV_ETH_FOUND) return nullptr;
  cap_close();
  return found == PKTDRV_ETH_NOT_ETHERNET ? PKTDRV_MSG_NOT_ETHERNET : PKTDRV_MSG_NO_ADAPTER;
}

plat_wait_handle cap_wait_handle() {
  return cap_handle != nullptr ? plat_wait_handle{pcap_get_selectable_fd(cap_handle)} : PLAT_NO_WAIT;
}

int cap_read(std::span<const u8>* frame, u32* wire_len) {
  if (cap_handle == nullptr) return 0;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  const int rc = pcap_next_ex(cap_handle, &header, &data);
  if (rc == 0) return 0;
  if (rc < 0 || header == nullptr || data == nullptr) {
    log_line2("pktdrv: ", pcap_geterr(cap_handle));
    return -1;
  }
  *frame = std::span<const u8>(data, header->caplen);
  *wire_len = header->len;
  return 1;
}

int cap_send(std::span<const u8> frame) {
  if (cap_handle == nullptr) return 0;
  if (pcap_sendpacket(cap_handle, frame.data(), static_cast<int>(frame.size())) == 0) return 0;
  log_line2("pktdrv: ", pcap_geterr(cap_handle));
  return -1;
}

}  // namespace

const pktdrv_link pktdrv_capture_link = {true, cap_open, cap_wait_handle, cap_read, cap_send, cap_close};

const char* pktdrv_find_device(const pcap_if* devices, u32 addr) {
  char text[INET_ADDRSTRLEN];
  for (const pcap_if* d = devices; d != nullptr; d = d->next) {
    log_format("init_pcap: found interface: %s\n", d->description != nullptr ? d->description : d->name);
    for (const pcap_addr* a = d->addresses; a != nullptr; a = a->next) {
      u32 ip = 0;
      if (!cap_ipv4_of(a->addr, &ip)) continue;
      log_format("init_pcap:    with address: %s\n", cap_ntoa(ip, text, sizeof text));
      if (ip == addr) return d->name;
    }
  }
  return nullptr;
}

u8 pktdrv_find_ethaddr(const ifaddrs* list, u32 addr, u8* hw) {
  char text[INET_ADDRSTRLEN];
  // The list has one link entry (AF_PACKET) per interface and one entry per
  // address; an adapter is the link entry with the addresses of its name.
  for (const ifaddrs* link = list; link != nullptr; link = link->ifa_next) {
    if (link->ifa_addr == nullptr || link->ifa_addr->sa_family != AF_PACKET || link->ifa_name == nullptr) continue;
    log_format("set_ethaddr: found adapter: %s\n", link->ifa_name);
    bool match = false;
    for (const ifaddrs* a = list; a != nullptr && !match; a = a->ifa_next) {
      u32 ip = 0;
      if (a->ifa_name == nullptr || std::strcmp(a->ifa_name, link->ifa_name) != 0) continue;
      if (!cap_ipv4_of(a->ifa_addr, &ip)) continue;
      log_format("set_ethaddr:  with address: %s\n", cap_ntoa(ip, text, sizeof text));
      match = ip == addr;
    }
    if (!match) continue;
    sockaddr_ll ll{};
    std::memcpy(&ll, link->ifa_addr, sizeof ll);
    // Loopback also reports six address bytes; only the hardware type says
    // that it carries no Ethernet frames.
    if (ll.sll_hatype != ARPHRD_ETHER || ll.sll_halen != 6) return PKTDRV_ETH_NOT_ETHERNET;
    log_format("set_ethaddr:  ethernetaddr: %02X-%02X-%02X-%02X-%02X-%02X\n", ll.sll_addr[0], ll.sll_addr[1],
               ll.sll_addr[2], ll.sll_addr[3], ll.sll_addr[4], ll.sll_addr[5]);
    std::memcpy(hw, ll.sll_addr, 6);
    return PKTDRV_ETH_FOUND;
  }
  return PKTDRV_ETH_NO_ADAPTER;
}

namespace {

// Whether the interface list names the device as an Ethernet adapter: the
// only kind whose frames Velmora can share.
bool cap_is_ethernet(const ifaddrs* list, const char* name) {
  int walked = 0;
  for (const ifaddrs* a = list; a != nullptr && walked < 1024; a = a->ifa_next, ++walked) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || std::strcmp(a->ifa_name, name) != 0) continue;
    return reinterpret_cast<const sockaddr_ll*>(a->ifa_addr)->sll_hatype == ARPHRD_ETHER;
  }
  return false;
}

}  // namespace

int pktdrv_capture_adapters(std::span<pktdrv_adapter_info> adapters, std::FILE* out) {
  pcap_if_t* devices = nullptr;
  char err[PCAP_ERRBUF_SIZE] = {};
  if (pcap_findalldevs(&devices, err) == -1) {
    std::fprintf(out, "The adapters could not be listed: %s\n", err);
    return -1;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) list = nullptr;
  std::size_t n = 0;
  int walked = 0;
  for (const pcap_if_t* d = devices; d != nullptr && n < adapters.size() && walked < 1024; d = d->next, ++walked) {
    if ((d->flags & PCAP_IF_LOOPBACK) != 0 || !cap_is_ethernet(list, d->name)) continue;
    pktdrv_adapter_info& a = adapters[n++];
    a = pktdrv_adapter_info{};
    pktdrv_list_text(a.name, d->name);
    pktdrv_list_text(a.description, d->description);
    a.wireless = (d->flags & PCAP_IF_WIRELESS) != 0;
    int addrs = 0;
    for (const pcap_addr_t* p = d->addresses; p != nullptr && addrs < 256; p = p->next, ++addrs) {
      if (p->addr == nullptr || p->addr->sa_family != AF_INET || a.addr_count == PKTDRV_LIST_ADDRS) continue;
      a.addrs[a.addr_count++] = reinterpret_cast<const sockaddr_in*>(p->addr)->sin_addr.s_addr;
    }
  }
  if (list != nullptr) freeifaddrs(list);
  pcap_freealldevs(devices);
  return static_cast<int>(n);
}

const char pktdrv_capture_help[] =
    "  <ip addr ...>    share the host's Ethernet adapter that has this IPv4\n"
    "                   address (--list shows them). Packet capture needs root,\n"
    "                   or raw network access given to the binary once:\n"
    "                   sudo setcap cap_net_raw,cap_net_admin+ep velmora\n";
