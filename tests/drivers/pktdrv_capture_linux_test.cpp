// The Linux capture link without a capture device: choosing the adapter
// from made-up host lists, and the driver's reading of the command-line
// address, which must take exactly what inet_pton takes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/pktdrv.h"
#include "drivers/pktdrv_capture.h"
#include "drivers/pktdrv_capture_linux.h"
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

using CaptureLinuxTest = NetTest;

TEST_F(CaptureLinuxTest, DeviceIsChosenByAnyOfItsIPv4Addresses) {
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

TEST_F(CaptureLinuxTest, HardwareAddressOnlyFromAnEthernetInterface) {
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

// A failed open is the link's answer, not an exit: the driver prints it. No
// device of this host has an address of TEST-NET-1.
TEST_F(CaptureLinuxTest, OpenForAnAddressNoDeviceHasAnswersWithTheMessage) {
  u8 hw[6] = {};
  const pktdrv_open_arg arg{"192.0.2.1", net_ip(192, 0, 2, 1), "velmora"};
  EXPECT_STREQ(pktdrv_capture_link.open(arg, hw), PKTDRV_MSG_NO_INTERFACE);
  EXPECT_EQ(pktdrv_capture_link.wait_handle().raw, PLAT_NO_WAIT.raw);
  std::span<const u8> frame;
  u32 wire_len = 0;
  EXPECT_EQ(pktdrv_capture_link.read(&frame, &wire_len), 0);
  // It logged the devices it looked at.
  EXPECT_TRUE(std::any_of(netf_log.begin(), netf_log.end(),
                          [](const std::string& l) { return l.rfind("init_pcap: found interface: ", 0) == 0; }));
  forget();
}

// The address check of the portable driver, against the host's own parser:
// what was refused with the usage text before is refused still.
TEST(CaptureLinux, AdapterAddressIsReadAsInetPtonReadsIt) {
  for (const char* text : {"10.10.0.1", "0.0.0.0", "255.255.255.255", "1.2.3.4", "192.168.100.200", "",
                           "10.10.0", "10.10.0.1.", "10.10.0.1.2", ".10.10.0.1", "10..0.1", "256.1.1.1",
                           "1.2.3.256", "1.2.3.1000", "01.2.3.4", "1.2.3.00", "1.2.3.0", "0x1.2.3.4", "1.2.3.4 ",
                           " 1.2.3.4", "1.2.3.-4", "+1.2.3.4", "a.b.c.d", "not-an-address", "1.2.3.4/24", "::1"}) {
    in_addr host{};
    const bool host_takes = inet_pton(AF_INET, text, &host) == 1;
    ip_addr ours = NET_IP_BROADCAST;
    EXPECT_EQ(pktdrv_parse_address(text, &ours), host_takes) << '"' << text << '"';
    if (host_takes) {
      EXPECT_EQ(0, std::memcmp(&ours, &host, 4)) << text;
    }
  }
  ip_addr unused{};
  EXPECT_FALSE(pktdrv_parse_address(nullptr, &unused));
}

}  // namespace
