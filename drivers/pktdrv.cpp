// Packet driver on libpcap and the Linux interface list.
//
// Opening (pktdrv_init, on the start event): the argument's IPv4 address
// picks the capture device (pktdrv_find_device), the device is opened, and
// the interface list gives its hardware address (pktdrv_find_ethaddr), which
// becomes the stack's eth_addr. Velmora is then a second host behind that
// adapter, with its own IP address and the adapter's Ethernet address.
//
// How the device is opened matters for latency and for correctness:
// - immediate mode: without it libpcap batches frames and a ping takes
//   80-100 ms instead of well under one;
// - non-blocking: the poll handler runs on every kernel step and must never
//   wait;
// - incoming frames only: otherwise every frame we send is read back;
// - and frames from the adapter's own Ethernet address are dropped as well:
//   the host's own kernel sends with that address too, and those frames are
//   not for us.
// The capture descriptor joins the main loop's wait, so a frame ends an idle
// wait at once.
#include "drivers/pktdrv.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

#include "boot.h"
#include "console/con.h"
#include "kernel/log.h"
#include "platform/platform.h"

namespace {

void pktdrv_handler(u8 ev, ek_data data);
void pktdrv_poll();

pcap_t* pktdrv_handle;
int pktdrv_fd = -1;
bool pktdrv_took;
pktdrv_send_fn pktdrv_sender;

// Fatal messages that carry a name are formatted here; the output of a
// dying program needs no more than one line.
char pktdrv_msg[512];

[[noreturn]] void pktdrv_fatal(const char* text) {
  con_restore();
  std::fputs(text, stdout);
  plat_exit(1);
}

// The library's own error text, as one line.
[[noreturn]] void pktdrv_fatal_text(const char* text) {
  std::snprintf(pktdrv_msg, sizeof pktdrv_msg, "%s\n", text != nullptr && text[0] != 0 ? text : "pcap error");
  pktdrv_fatal(pktdrv_msg);
}

const char* pktdrv_program() {
  return boot_argc > 0 && boot_argv != nullptr && boot_argv[0] != nullptr ? boot_argv[0] : "velmora";
}

const char* pktdrv_ntoa(u32 addr, char* text, std::size_t size) {
  in_addr a{};
  a.s_addr = addr;
  if (inet_ntop(AF_INET, &a, text, static_cast<socklen_t>(size)) == nullptr) text[0] = 0;
  return text;
}

bool pktdrv_ipv4_of(const sockaddr* sa, u32* addr) {
  if (sa == nullptr || sa->sa_family != AF_INET) return false;
  sockaddr_in in{};
  std::memcpy(&in, sa, sizeof in);
  *addr = in.sin_addr.s_addr;
  return true;
}

void pktdrv_close() {
  if (pktdrv_fd >= 0) plat_wait_remove(pktdrv_fd);
  pktdrv_fd = -1;
  if (pktdrv_handle != nullptr) pcap_close(pktdrv_handle);
  pktdrv_handle = nullptr;
  pktdrv_took = false;
}

pcap_t* pktdrv_open(const char* device) {
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* h = pcap_create(device, err);
  if (h == nullptr) pktdrv_fatal_text(err);
  // A frame is never larger than pkt_buf; longer ones are skipped anyway, so
  // capturing more of them would only cost copies.
  if (pcap_set_snaplen(h, NET_BUF_SIZE) != 0 || pcap_set_promisc(h, 0) != 0 ||
      pcap_set_immediate_mode(h, 1) != 0) {
    pktdrv_fatal_text(pcap_geterr(h));
  }
  int rc = pcap_activate(h);
  if (rc == PCAP_ERROR_PERM_DENIED) {
    std::snprintf(pktdrv_msg, sizeof pktdrv_msg, PKTDRV_MSG_PERMISSION, device, pktdrv_program());
    pktdrv_fatal(pktdrv_msg);
  }
  if (rc < 0) {
    const char* text = pcap_geterr(h);
    pktdrv_fatal_text(text != nullptr && text[0] != 0 ? text : pcap_statustostr(rc));
  }
  if (pcap_setnonblock(h, 1, err) != 0) pktdrv_fatal_text(err);
  if (pcap_setdirection(h, PCAP_D_IN) != 0) pktdrv_fatal_text(pcap_geterr(h));
  return h;
}

void pktdrv_init() {
  const char* arg = boot_argc > 1 && boot_argv != nullptr ? boot_argv[1] : nullptr;
  in_addr parsed{};
  if (arg == nullptr || inet_pton(AF_INET, arg, &parsed) != 1) {
    std::snprintf(pktdrv_msg, sizeof pktdrv_msg, PKTDRV_USAGE, pktdrv_program());
    pktdrv_fatal(pktdrv_msg);
  }
  const u32 addr = parsed.s_addr;
  char text[INET_ADDRSTRLEN];
  log_format("wpcap_init: cmdline address: %s\n", pktdrv_ntoa(addr, text, sizeof text));

  pcap_if_t* devices = nullptr;
  char err[PCAP_ERRBUF_SIZE] = {};
  if (pcap_findalldevs(&devices, err) == -1) pktdrv_fatal_text(err);
  const char* device = pktdrv_find_device(devices, addr);
  if (device == nullptr) pktdrv_fatal(PKTDRV_MSG_NO_INTERFACE);
  pktdrv_close();
  pktdrv_handle = pktdrv_open(device);
  pcap_freealldevs(devices);

  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) pktdrv_fatal(PKTDRV_MSG_ADAPTER_LIST);
  u8 hw[6] = {};
  u8 found = pktdrv_find_ethaddr(list, addr, hw);
  freeifaddrs(list);
  if (found == PKTDRV_ETH_NOT_ETHERNET) pktdrv_fatal(PKTDRV_MSG_NOT_ETHERNET);
  if (found != PKTDRV_ETH_FOUND) pktdrv_fatal(PKTDRV_MSG_NO_ADAPTER);
  std::memcpy(eth_addr, hw, sizeof eth_addr);

  pktdrv_fd = pcap_get_selectable_fd(pktdrv_handle);
  if (pktdrv_fd >= 0) plat_wait_add(pktdrv_fd);
}

int pktdrv_send_pcap(const u8* frame, u16 len) {
  if (pktdrv_handle == nullptr) return 0;
  return pcap_sendpacket(pktdrv_handle, frame, len) == 0 ? 0 : -1;
}

void pktdrv_send() {
  if (pkt_len == 0 || pkt_len > NET_BUF_SIZE) return;
  pktdrv_send_fn send = pktdrv_sender != nullptr ? pktdrv_sender : pktdrv_send_pcap;
  if (send(pkt_buf, pkt_len) == -1) {
    if (pktdrv_handle != nullptr) log_line2("pktdrv: ", pcap_geterr(pktdrv_handle));
    pktdrv_fatal(PKTDRV_MSG_SEND);
  }
}

void pktdrv_poll() {
  pktdrv_took = false;
  if (pktdrv_handle == nullptr) return;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int rc = pcap_next_ex(pktdrv_handle, &header, &data);
  if (rc == 0) return;
  if (rc < 0 || header == nullptr || data == nullptr) {
    log_line2("pktdrv: ", pcap_geterr(pktdrv_handle));
    pktdrv_fatal(PKTDRV_MSG_READ);
  }
  pktdrv_took = true;
  pktdrv_receive(std::span<const u8>(data, header->caplen), header->len);
}

void pktdrv_handler(u8 ev, ek_data data) {
  switch (ev) {
    case EK_EV_START:
    case EK_EV_REPLACE:
      pktdrv_init();
      break;
    case EK_EV_EXIT:
      pktdrv_close();
      ek_finish();
      break;
    case EK_EV_SERVICE_REPLACE:
      // The successor opens its own capture. Ours would go unread, and its
      // descriptor would keep the main loop's wait from ever sleeping.
      pktdrv_close();
      ek_replace(static_cast<ek_process*>(data), nullptr);
      break;
    default:
      break;
  }
}

}  // namespace

const pktdrv_interface pktdrv_service = {PKTDRV_INTERFACE_VERSION, pktdrv_output};

ek_process pktdrv_process = ek_process_record(PKTDRV_SERVICE_NAME, pktdrv_handler, pktdrv_poll, &pktdrv_service);

void pktdrv_start(void*) { (void)ek_service_publish(PKTDRV_SERVICE_NAME, &pktdrv_process); }

void pktdrv_set_sender(pktdrv_send_fn send) { pktdrv_sender = send; }

bool pktdrv_frame_waiting() { return pktdrv_took; }

void pktdrv_output(u8* header, u16 header_len, const u8* data, u16 data_len) {
  // A packet that would not fit the frame is a fault of its builder; it is
  // not sent rather than written past pkt_buf.
  if (!net_gather(header, header_len, data, data_len)) return;
  arp_output();
  pktdrv_send();
}

void pktdrv_receive(std::span<const u8> frame, u32 wire_len) {
  // The length on the wire decides: the capture cuts long frames to
  // pkt_buf's size, and a cut frame is not the frame that was sent.
  if (wire_len > NET_BUF_SIZE || frame.size() != wire_len || frame.size() < NET_ETH_HLEN) return;
  if (std::memcmp(frame.data() + NET_ETH_SRC, eth_addr, sizeof eth_addr) == 0) return;
  std::memcpy(pkt_buf, frame.data(), frame.size());
  pkt_len = static_cast<u16>(frame.size());
  const u16 type = net_get16(NET_ETH_TYPE);
  if (type == NET_ETHTYPE_IP) {
    pkt_len = static_cast<u16>(pkt_len - NET_ETH_HLEN);
    if (pkt_len != 0) tcpip_input();
  } else if (type == NET_ETHTYPE_ARP) {
    arp_input();
    if (pkt_len != 0) pktdrv_send();
  }
}

const char* pktdrv_find_device(const pcap_if* devices, u32 addr) {
  char text[INET_ADDRSTRLEN];
  for (const pcap_if* d = devices; d != nullptr; d = d->next) {
    log_format("init_pcap: found interface: %s\n", d->description != nullptr ? d->description : d->name);
    for (const pcap_addr* a = d->addresses; a != nullptr; a = a->next) {
      u32 ip = 0;
      if (!pktdrv_ipv4_of(a->addr, &ip)) continue;
      log_format("init_pcap:    with address: %s\n", pktdrv_ntoa(ip, text, sizeof text));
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
      if (!pktdrv_ipv4_of(a->ifa_addr, &ip)) continue;
      log_format("set_ethaddr:  with address: %s\n", pktdrv_ntoa(ip, text, sizeof text));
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
