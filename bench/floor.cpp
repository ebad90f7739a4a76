// The ping floor: the least a libpcap program can do between a frame's
// arrival and its reply, measured beside Velmora in the same run. It answers
// ARP requests and ICMP echo requests for one IPv4 address of its own on the
// adapter Velmora shares, with that adapter's hardware address, and opens
// and waits on the capture the way Velmora's capture link does: immediate
// mode, non-blocking, incoming frames only, a poll on the capture's
// descriptor, then every waiting frame read before the next poll. A kernel
// filter keeps other frames out of its ring.
//
//   floor INTERFACE ADDRESS     (runs until it is signalled)
//
// No other work: the round trip to it is the host's wake-up, libpcap's ring
// and one send, so the ratio of Velmora's round trip to it is the cost of
// Velmora's own path from a frame to its reply.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int FLOOR_SNAPLEN = 800;  // Velmora's frame buffer
constexpr std::size_t FLOOR_ETH = 14;
constexpr int FLOOR_WAIT_MS = 100;  // Velmora's BOOT_IDLE_WAIT_MAX_MS

std::uint8_t floor_hw[6];
std::uint8_t floor_ip[4];
std::uint8_t floor_out[FLOOR_SNAPLEN];

std::uint16_t floor_get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

bool floor_hw_of(const char* name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || std::strcmp(a->ifa_name, name) != 0) {
      continue;
    }
    sockaddr_ll ll{};
    std::memcpy(&ll, a->ifa_addr, sizeof ll);
    if (ll.sll_hatype != ARPHRD_ETHER || ll.sll_halen != 6) break;
    std::memcpy(floor_hw, ll.sll_addr, 6);
    found = true;
  }
  freeifaddrs(list);
  return found;
}

// One's complement sum over an even number of bytes.
std::uint16_t floor_checksum(const std::uint8_t* p, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += floor_get16(p + i);
  if ((n & 1) != 0) sum += static_cast<std::uint32_t>(p[n - 1]) << 8;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The reply in floor_out, or 0 when the frame asks nothing of us.
std::size_t floor_answer(const std::uint8_t* f, std::size_t n) {
  if (n < FLOOR_ETH + 28 || n > sizeof floor_out) return 0;
  const std::uint16_t type = floor_get16(f + 12);
  std::uint8_t* o = floor_out;
  if (type == 0x0806) {
    const std::uint8_t* a = f + FLOOR_ETH;
    // Ethernet/IPv4 request for our address.
    if (floor_get16(a) != 1 || floor_get16(a + 2) != 0x0800 || floor_get16(a + 6) != 1) return 0;
    if (std::memcmp(a + 24, floor_ip, 4) != 0) return 0;
    std::memcpy(o, a + 8, 6);
    std::memcpy(o + 6, floor_hw, 6);
    o[12] = 0x08, o[13] = 0x06;
    std::uint8_t* r = o + FLOOR_ETH;
    std::memcpy(r, a, 6);
    r[6] = 0, r[7] = 2;
    std::memcpy(r + 8, floor_hw, 6);
    std::memcpy(r + 14, floor_ip, 4);
    std::memcpy(r + 18, a + 8, 10);  // their hardware and protocol address
    return FLOOR_ETH + 28;
  }
  if (type != 0x0800) return 0;
  const std::uint8_t* ip = f + FLOOR_ETH;
  const std::size_t hl = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  const std::size_t total = floor_get16(ip + 2);
  if ((ip[0] >> 4) != 4 || hl < 20 || total < hl + 8 || FLOOR_ETH + total > n) return 0;
  if (ip[9] != 1 || std::memcmp(ip + 16, floor_ip, 4) != 0 || ip[hl] != 8) return 0;
  std::memcpy(o, f + 6, 6);
  std::memcpy(o + 6, floor_hw, 6);
  std::memcpy(o + 12, f + 12, 2 + total);
  std::uint8_t* r = o + FLOOR_ETH;
  std::memcpy(r + 12, ip + 16, 4);
  std::memcpy(r + 16, ip + 12, 4);
  r[8] = 64;
  r[10] = r[11] = 0;
  const std::uint16_t ipsum = floor_checksum(r, hl);
  r[10] = static_cast<std::uint8_t>(ipsum >> 8), r[11] = static_cast<std::uint8_t>(ipsum);
  std::uint8_t* icmp = r + hl;
  icmp[0] = 0;
  icmp[2] = icmp[3] = 0;
  const std::uint16_t sum = floor_checksum(icmp, total - hl);
  icmp[2] = static_cast<std::uint8_t>(sum >> 8), icmp[3] = static_cast<std::uint8_t>(sum);
  return FLOOR_ETH + total;
}

}  // namespace

int main(int argc, char** argv) {
  in_addr addr{};
  if (argc != 3 || inet_pton(AF_INET, argv[2], &addr) != 1) {
    std::fprintf(stderr, "usage: %s INTERFACE ADDRESS\n", argc > 0 ? argv[0] : "floor");
    return 2;
  }
  std::memcpy(floor_ip, &addr, 4);
  if (!floor_hw_of(argv[1])) {
    std::fprintf(stderr, "floor: %s is no Ethernet interface\n", argv[1]);
    return 1;
  }
  char err[PCAP_ERRBUF_SIZE] = {};
  pcap_t* h = pcap_create(argv[1], err);
  if (h == nullptr || pcap_set_snaplen(h, FLOOR_SNAPLEN) != 0 || pcap_set_promisc(h, 0) != 0 ||
      pcap_set_immediate_mode(h, 1) != 0 || pcap_activate(h) < 0 || pcap_setnonblock(h, 1, err) != 0 ||
      pcap_setdirection(h, PCAP_D_IN) != 0) {
    std::fprintf(stderr, "floor: %s\n", h != nullptr ? pcap_geterr(h) : err);
    return 1;
  }
  // Frames for Velmora, and everything sent on the adapter, are kept out of
  // the floor's ring: its socket is the newer one and the kernel hands it
  // every frame first, so waking for them would put the floor's wake-up in
  // front of Velmora's on every frame of Velmora's measurement.
  char filter[64];
  std::snprintf(filter, sizeof filter, "inbound and (arp or dst host %s)", argv[2]);
  bpf_program prog{};
  if (pcap_compile(h, &prog, filter, 1, PCAP_NETMASK_UNKNOWN) != 0 || pcap_setfilter(h, &prog) != 0) {
    std::fprintf(stderr, "floor: %s\n", pcap_geterr(h));
    return 1;
  }
  pcap_freecode(&prog);
  pollfd p{pcap_get_selectable_fd(h), POLLIN, 0};
  for (;;) {
    // Velmora's idle wait is 100 ms at most; a wait without end would let
    // the host idle the floor's processor differently.
    if (poll(&p, 1, FLOOR_WAIT_MS) < 0) continue;
    pcap_pkthdr* hdr = nullptr;
    const u_char* data = nullptr;
    int rc = 0;
    while ((rc = pcap_next_ex(h, &hdr, &data)) == 1) {
      if (hdr->caplen != hdr->len) continue;
      const std::size_t n = floor_answer(data, hdr->caplen);
      if (n != 0 && pcap_sendpacket(h, floor_out, static_cast<int>(n)) != 0) {
        std::fprintf(stderr, "floor: %s\n", pcap_geterr(h));
        return 1;
      }
    }
    if (rc < 0) {
      std::fprintf(stderr, "floor: %s\n", pcap_geterr(h));
      return 1;
    }
  }
}
