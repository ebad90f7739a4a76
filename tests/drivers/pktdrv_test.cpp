// The packet driver without a capture device: choosing the adapter from
// made-up host lists, and the receive and send paths on the test wire (the
// frames it would hand to libpcap are recorded with the stack's replies).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/pktdrv.h"
#include "tests/support/net_fixture.h"

namespace {

u32 ipv4(const char* text) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
  return a.s_addr;
}

// Host lists built in the test's memory, linked in the order given. Every
// address record lives in a deque, so links to it stay valid.
struct host_lists {
  std::deque<sockaddr_in> v4;
  std::deque<sockaddr_in6> v6;
  std::deque<sockaddr_ll> links;
  std::deque<pcap_addr> pcap_addrs;
  std::deque<pcap_if> devices;
  std::deque<ifaddrs> entries;
  std::deque<std::string> names;

  sockaddr* in4(const char* text) {
    sockaddr_in& a = v4.emplace_back();
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ipv4(text);
    return reinterpret_cast<sockaddr*>(&a);
  }
  sockaddr* in6() {
    sockaddr_in6& a = v6.emplace_back();
    a.sin6_family = AF_INET6;
    a.sin6_addr.s6_addr[15] = 1;
    return reinterpret_cast<sockaddr*>(&a);
  }
  char* name(const char* n) { return names.emplace_back(n).data(); }

  // A capture device with its addresses (nullptr entries for address-less
  // records), appended to the device list.
  void device(const char* n, const char* description, std::vector<sockaddr*> addrs) {
    pcap_if& d = devices.emplace_back();
    d.name = name(n);
    d.description = description != nullptr ? name(description) : nullptr;
    pcap_addr** link = &d.addresses;
    for (sockaddr* sa : addrs) {
      pcap_addr& a = pcap_addrs.emplace_back();
      a.addr = sa;
      *link = &a;
      link = &a.next;
    }
    if (devices.size() > 1) devices[devices.size() - 2].next = &d;
  }

  void entry(const char* n, sockaddr* sa) {
    ifaddrs& e = entries.emplace_back();
    e.ifa_name = name(n);
    e.ifa_addr = sa;
    if (entries.size() > 1) entries[entries.size() - 2].ifa_next = &e;
  }
  void link(const char* n, u16 hatype, u8 halen, std::array<u8, 6> hw) {
    sockaddr_ll& l = links.emplace_back();
    l.sll_family = AF_PACKET;
    l.sll_hatype = hatype;
    l.sll_halen = halen;
    std::memcpy(l.sll_addr, hw.data(), hw.size());
    entry(n, reinterpret_cast<sockaddr*>(&l));
  }
};

class PktdrvTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    pktdrv_set_sender(record);
  }
  void TearDown() override {
    pktdrv_set_sender(nullptr);
    NetTest::TearDown();
  }
  static int record(const u8* frame, u16 len) {
    netf_sent.push_back(netf_frame{netf_bytes(frame, frame + len)});
    return 0;
  }
};

TEST_F(PktdrvTest, DeviceIsChosenByAnyOfItsIPv4Addresses) {
  host_lists h;
  // As libpcap lists them on Linux: the first address of a device is often
  // IPv6, and pseudo-devices have none.
  h.device("any", "Pseudo-device that captures on all interfaces", {});
  h.device("lo", nullptr, {h.in4("127.0.0.1"), h.in6()});
  h.device("veth0", nullptr, {h.in6(), nullptr, h.in4("10.10.0.1"), h.in4("10.20.0.1")});
  h.device("veth1", nullptr, {h.in4("10.30.0.1")});

  struct row {
    const char* addr;
    const char* device;
  };
  for (row r : {row{"10.10.0.1", "veth0"}, row{"10.20.0.1", "veth0"}, row{"10.30.0.1", "veth1"},
                row{"127.0.0.1", "lo"}, row{"10.10.0.2", nullptr}}) {
    const char* got = pktdrv_find_device(&h.devices.front(), ipv4(r.addr));
    if (r.device == nullptr) {
      EXPECT_EQ(got, nullptr) << r.addr;
    } else {
      ASSERT_NE(got, nullptr) << r.addr;
      EXPECT_STREQ(got, r.device) << r.addr;
    }
  }

  forget();
  ASSERT_NE(pktdrv_find_device(&h.devices.front(), ipv4("10.20.0.1")), nullptr);
  EXPECT_EQ(netf_log, (std::vector<std::string>{
                          "init_pcap: found interface: Pseudo-device that captures on all interfaces",
                          "init_pcap: found interface: lo",
                          "init_pcap:    with address: 127.0.0.1",
                          "init_pcap: found interface: veth0",
                          "init_pcap:    with address: 10.10.0.1",
                          "init_pcap:    with address: 10.20.0.1",
                      }));
  forget();
}

TEST_F(PktdrvTest, HardwareAddressOnlyFromAnEthernetInterface) {
  host_lists h;
  h.link("lo", ARPHRD_LOOPBACK, 6, {0, 0, 0, 0, 0, 0});
  h.link("tun0", ARPHRD_NONE, 0, {});
  h.link("veth0", ARPHRD_ETHER, 6, {0x02, 0x76, 0x6d, 0x00, 0x00, 0x01});
  h.entry("lo", h.in4("127.0.0.1"));
  h.entry("tun0", h.in4("10.8.0.1"));
  h.entry("veth0", h.in6());
  h.entry("veth0", h.in4("10.10.0.1"));

  struct row {
    const char* addr;
    u8 result;
  };
  for (row r : {row{"127.0.0.1", PKTDRV_ETH_NOT_ETHERNET}, row{"10.8.0.1", PKTDRV_ETH_NOT_ETHERNET},
                row{"10.10.0.1", PKTDRV_ETH_FOUND}, row{"10.10.0.9", PKTDRV_ETH_NO_ADAPTER}}) {
    u8 hw[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(pktdrv_find_ethaddr(&h.entries.front(), ipv4(r.addr), hw), r.result) << r.addr;
    const u8 untouched[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const u8 veth[6] = {0x02, 0x76, 0x6d, 0x00, 0x00, 0x01};
    EXPECT_EQ(0, std::memcmp(hw, r.result == PKTDRV_ETH_FOUND ? veth : untouched, 6)) << r.addr;
  }

  forget();
  u8 hw[6];
  ASSERT_EQ(pktdrv_find_ethaddr(&h.entries.front(), ipv4("10.10.0.1"), hw), PKTDRV_ETH_FOUND);
  EXPECT_EQ(netf_log, (std::vector<std::string>{
                          "set_ethaddr: found adapter: lo",
                          "set_ethaddr:  with address: 127.0.0.1",
                          "set_ethaddr: found adapter: tun0",
                          "set_ethaddr:  with address: 10.8.0.1",
                          "set_ethaddr: found adapter: veth0",
                          "set_ethaddr:  with address: 10.10.0.1",
                          "set_ethaddr:  ethernetaddr: 02-76-6D-00-00-01",
                      }));
  forget();
}

netf_bytes arp_request(const u8* from_mac, ip_addr from, ip_addr target) {
  netf_bytes body(28, 0);
  body[1] = 1;
  body[2] = 0x08;
  body[4] = 6;
  body[5] = 4;
  body[7] = 1;
  std::memcpy(&body[8], from_mac, 6);
  std::memcpy(&body[14], &from, 4);
  std::memcpy(&body[24], &target, 4);
  const u8 broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return netf_eth(broadcast, from_mac, NET_ETHTYPE_ARP, body);
}

// An echo request frame of exactly `frame_len` bytes from the peer.
netf_bytes ping_frame(std::size_t frame_len) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  netf_bytes data(frame_len - NET_ETH_HLEN - NET_IP_HLEN - 8, 0x5A);
  return netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP, netf_ipv4(h, netf_icmp_echo(8, 1, 1, data)));
}

void receive(const netf_bytes& frame) { pktdrv_receive(frame, static_cast<u32>(frame.size())); }

TEST_F(PktdrvTest, ReceivedFramesReachTheStackByType) {
  const u8 stranger[6] = {0x02, 0, 0, 0, 0, 0x33};
  receive(arp_request(stranger, net_ip(10, 10, 0, 5), NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_ARP_FRAME_LEN);
  EXPECT_EQ(netf_sent[0].get16(20), 2);  // the reply, sent by the driver itself
  EXPECT_EQ(0, std::memcmp(netf_sent[0].bytes.data(), stranger, 6));

  forget();
  receive(ping_frame(100));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].at(NET_ICMP_TYPE), 0);

  forget();
  netf_bytes other = ping_frame(100);
  other[NET_ETH_TYPE] = 0x86;  // IPv6
  other[NET_ETH_TYPE + 1] = 0xDD;
  receive(other);
  EXPECT_TRUE(netf_sent.empty());
}

TEST_F(PktdrvTest, FramesThatAreNotForUsAreDropped) {
  // Sent from the adapter's own address: the host's own kernel sends with it.
  netf_bytes own = arp_request(NETF_OWN_MAC, net_ip(10, 10, 0, 1), NETF_HOST);
  receive(own);
  netf_bytes own_ip = ping_frame(100);
  std::memcpy(own_ip.data() + NET_ETH_SRC, NETF_OWN_MAC, 6);
  receive(own_ip);
  EXPECT_TRUE(netf_sent.empty());

  // Longer on the wire than a frame: skipped, whatever the capture kept.
  netf_bytes big = ping_frame(801);
  receive(big);
  pktdrv_receive(std::span<const u8>(big.data(), NET_BUF_SIZE), 801);
  EXPECT_TRUE(netf_sent.empty());

  // Cut short by the capture, or shorter than an Ethernet header.
  netf_bytes cut = ping_frame(100);
  pktdrv_receive(std::span<const u8>(cut.data(), 60), 100);
  pktdrv_receive(std::span<const u8>(cut.data(), 13), 13);
  pktdrv_receive(std::span<const u8>(cut.data(), NET_ETH_HLEN), NET_ETH_HLEN);
  EXPECT_TRUE(netf_sent.empty());

  // Exactly one frame's size is taken.
  receive(ping_frame(NET_BUF_SIZE));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_BUF_SIZE);
  forget();
}

TEST_F(PktdrvTest, OutputGathersTheApplicationsPayloadBehindTheHeaders) {
  // A TCP segment as tcpip_output hands it over: the 40 header bytes in
  // pkt_buf, the payload in the application's own memory.
  std::array<u8, 300> payload{};
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<u8>(i * 7);
  netf_tcp t;
  t.flags = TCP_ACK | TCP_PSH;
  netf_ip ip;
  ip.src = NETF_HOST;
  ip.dst = NETF_PEER;
  netf_bytes packet = netf_tcp_packet(ip, t, payload);
  std::memset(pkt_buf, 0, sizeof pkt_buf);
  std::memcpy(pkt_buf + NET_IP, packet.data(), NET_TCPIP_HLEN);
  pkt_len = static_cast<u16>(packet.size());

  pktdrv_output(pkt_buf + NET_IP, NET_TCPIP_HLEN, payload.data(), payload.size());
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& f = netf_sent[0];
  ASSERT_EQ(f.bytes.size(), NET_TCP_DATA + payload.size());
  EXPECT_EQ(0, std::memcmp(f.bytes.data(), NETF_PEER_MAC, 6));
  EXPECT_EQ(0, std::memcmp(f.bytes.data() + NET_ETH_SRC, NETF_OWN_MAC, 6));
  EXPECT_EQ(f.get16(NET_ETH_TYPE), NET_ETHTYPE_IP);
  EXPECT_EQ(0, std::memcmp(f.bytes.data() + NET_IP, packet.data(), packet.size()));

  // One that would not fit the frame is not sent at all.
  forget();
  std::array<u8, NET_BUF_SIZE> too_much{};
  pkt_len = static_cast<u16>(NET_TCPIP_HLEN + too_much.size());
  pktdrv_output(pkt_buf + NET_IP, NET_TCPIP_HLEN, too_much.data(), too_much.size());
  EXPECT_TRUE(netf_sent.empty());
}

}  // namespace
