// The Windows capture link's choice of adapter, on made-up lists laid out
// as wpcap.dll and the IP Helper give them: runs on every host.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "drivers/pktdrv_wpcap.h"
#include "tests/support/net_fixture.h"

namespace {

u32 ipv4(u8 a, u8 b, u8 c, u8 d) {
  const u8 bytes[4] = {a, b, c, d};
  u32 v = 0;
  std::memcpy(&v, bytes, 4);
  return v;
}

// Lists built in the test's memory, linked in the order given; deques keep
// every record where it is.
struct win_lists {
  std::deque<pktdrv_win_sockaddr_in> v4;
  std::deque<pktdrv_win_sockaddr> other;
  std::deque<pktdrv_wpcap_addr> pcap_addrs;
  std::deque<pktdrv_wpcap_if> devices;
  std::deque<pktdrv_win_unicast> unicasts;
  std::deque<pktdrv_win_adapter> adapters;
  // The records point straight at the characters. A short string may keep them inside the string
  // object itself, so the objects must not move either; for the same reason a copy of this struct
  // would still point into the one it was copied from.
  std::deque<std::string> names;
  std::deque<std::u16string> wide;

  pktdrv_win_sockaddr* in4(u32 addr) {
    pktdrv_win_sockaddr_in& a = v4.emplace_back();
    a.family = PKTDRV_WIN_AF_INET;
    a.addr = addr;
    return reinterpret_cast<pktdrv_win_sockaddr*>(&a);
  }
  // Sets the family and no address: the entry is there to be passed over by a search for IPv4.
  pktdrv_win_sockaddr* in6() {
    pktdrv_win_sockaddr& a = other.emplace_back();
    a.family = 23;  // AF_INET6 on Windows
    return &a;
  }

  // A null in addrs still gets a record of its own, with a null addr, so a list can hold an entry
  // without a socket address.
  void device(const char* name, const char* description, std::vector<pktdrv_win_sockaddr*> addrs) {
    pktdrv_wpcap_if& d = devices.emplace_back();
    d.name = names.emplace_back(name).data();
    d.description = description != nullptr ? names.emplace_back(description).data() : nullptr;
    // Points at the slot that takes the next record: first the device's own head, then the next
    // field of the record just added. This keeps the order given and needs no special case for the
    // first; with no addresses the head stays null.
    pktdrv_wpcap_addr** link = &d.addresses;
    for (pktdrv_win_sockaddr* sa : addrs) {
      pktdrv_wpcap_addr& a = pcap_addrs.emplace_back();
      a.addr = sa;
      *link = &a;
      link = &a.next;
    }
    // Joins the new device to the one before it: with two in the deque, devices[0].next is set to
    // the second. The first has nothing before it.
    if (devices.size() > 1) devices[devices.size() - 2].next = &d;
  }

  // An adapter with its unicast addresses, each with the length the system
  // gives it (a whole sockaddr_in unless said otherwise).
  struct unicast {
    pktdrv_win_sockaddr* sa;
    int length;
  };
  void adapter(const std::u16string& description, u32 hw_len, std::array<u8, 6> hw, std::vector<unicast> addrs) {
    pktdrv_win_adapter& a = adapters.emplace_back();
    a.description = reinterpret_cast<u16*>(wide.emplace_back(description).data());
    a.physical_address_length = hw_len;
    // Six bytes are copied whatever hw_len says, so an adapter can claim a length of 0 or 8
    // without needing an array of that size.
    std::memcpy(a.physical_address, hw.data(), hw.size());
    pktdrv_win_unicast** link = &a.first_unicast;
    for (const unicast& u : addrs) {
      pktdrv_win_unicast& r = unicasts.emplace_back();
      r.address.sockaddr = u.sa;
      r.address.length = u.length;
      *link = &r;
      link = &r.next;
    }
    if (adapters.size() > 1) adapters[adapters.size() - 2].next = &a;
  }
};

constexpr int WHOLE = sizeof(pktdrv_win_sockaddr_in);

using WpcapTest = NetTest;

TEST_F(WpcapTest, DeviceIsChosenByAnyOfItsIPv4Addresses) {
  win_lists h;
  // As Npcap lists them: the IPv6 link-local address first, and loopback
  // without a description.
  h.device("\\Device\\NPF_Loopback", nullptr, {});
  h.device("\\Device\\NPF_{A}", "Ethernet adapter",
           {h.in6(), nullptr, h.in4(ipv4(10, 10, 0, 1)), h.in4(ipv4(10, 20, 0, 1))});
  h.device("\\Device\\NPF_{B}", "Wi-Fi", {h.in4(ipv4(10, 30, 0, 1))});

  struct row {
    u32 addr;
    const char* device;
  };
  for (row r : {row{ipv4(10, 10, 0, 1), "\\Device\\NPF_{A}"}, row{ipv4(10, 20, 0, 1), "\\Device\\NPF_{A}"},
                row{ipv4(10, 30, 0, 1), "\\Device\\NPF_{B}"}, row{ipv4(10, 10, 0, 2), nullptr}}) {
    const char* got = pktdrv_wpcap_find_device(&h.devices.front(), r.addr);
    if (r.device == nullptr) {
      EXPECT_EQ(got, nullptr) << r.addr;
    } else {
      ASSERT_NE(got, nullptr) << r.addr;
      EXPECT_STREQ(got, r.device) << r.addr;
    }
  }

  // The lookups above have logged as well; the log is emptied so that it holds the lines of a
  // single walk.
  forget();
  ASSERT_NE(pktdrv_wpcap_find_device(&h.devices.front(), ipv4(10, 20, 0, 1)), nullptr);
  // The walk ends at the match, so Wi-Fi, next in the list, is not logged. Loopback appears by its
  // name because it has no description, and the IPv6 and null entries give no address line.
  EXPECT_EQ(netf_log, (std::vector<std::string>{
                          "init_pcap: found interface: \\Device\\NPF_Loopback",
                          "init_pcap: found interface: Ethernet adapter",
                          "init_pcap:    with address: 10.10.0.1",
                          "init_pcap:    with address: 10.20.0.1",
                      }));
  forget();
}

TEST_F(WpcapTest, HardwareAddressOnlyFromAnAdapterWithSixBytes) {
  win_lists h;
  const std::array<u8, 6> eth{0x02, 0x76, 0x6d, 0x00, 0x00, 0x01};
  h.adapter(u"Loopback Pseudo-Interface 1", 0, {}, {{h.in4(ipv4(127, 0, 0, 1)), WHOLE}});
  // A unicast entry whose length does not hold a sockaddr_in is not read.
  h.adapter(u"Tunnel", 8, {}, {{h.in4(ipv4(10, 8, 0, 1)), WHOLE}, {h.in4(ipv4(10, 9, 0, 1)), 8}});
  h.adapter(u"Intel\u00ae Ethernet", 6, eth, {{h.in4(ipv4(10, 20, 0, 1)), WHOLE}, {h.in4(ipv4(10, 10, 0, 1)), WHOLE}});

  struct row {
    u32 addr;
    u8 result;
  };
  for (row r : {row{ipv4(127, 0, 0, 1), PKTDRV_WIN_ETH_NOT_ETHERNET}, row{ipv4(10, 8, 0, 1), PKTDRV_WIN_ETH_NOT_ETHERNET},
                row{ipv4(10, 9, 0, 1), PKTDRV_WIN_ETH_NO_ADAPTER}, row{ipv4(10, 10, 0, 1), PKTDRV_WIN_ETH_FOUND},
                row{ipv4(10, 10, 0, 9), PKTDRV_WIN_ETH_NO_ADAPTER}}) {
    // Filled with 0xEE so that a write to the caller's buffer shows in every row whose result is
    // not "found".
    std::array<u8, 6> hw{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(pktdrv_wpcap_find_ethaddr(&h.adapters.front(), r.addr, hw.data()), r.result) << r.addr;
    const std::array<u8, 6> untouched{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(hw, r.result == PKTDRV_WIN_ETH_FOUND ? eth : untouched) << r.addr;
  }

  forget();
  std::array<u8, 6> hw{};
  ASSERT_EQ(pktdrv_wpcap_find_ethaddr(&h.adapters.front(), ipv4(10, 10, 0, 1), hw.data()), PKTDRV_WIN_ETH_FOUND);
  // Descriptions are UTF-16; the log shows what is not ASCII as '?'.
  EXPECT_EQ(netf_log, (std::vector<std::string>{
                          "set_ethaddr: found adapter: Loopback Pseudo-Interface 1",
                          "set_ethaddr:  with address: 127.0.0.1",
                          "set_ethaddr: found adapter: Tunnel",
                          "set_ethaddr:  with address: 10.8.0.1",
                          "set_ethaddr: found adapter: Intel? Ethernet",
                          "set_ethaddr:  with address: 10.20.0.1",
                          "set_ethaddr:  with address: 10.10.0.1",
                          "set_ethaddr:  ethernetaddr: 02-76-6D-00-00-01",
                      }));
  forget();
}

// A list that runs on for ever (a loop) ends the walk at its bound.
TEST_F(WpcapTest, ListsThatLoopEndTheWalk) {
  win_lists h;
  h.device("loop", "loop", {h.in4(ipv4(10, 0, 0, 1))});
  // The only device follows itself, and the address sought below is not on it, so neither a match
  // nor a null next can end the walk.
  h.devices.front().next = &h.devices.front();
  EXPECT_EQ(pktdrv_wpcap_find_device(&h.devices.front(), ipv4(10, 10, 0, 1)), nullptr);
  h.adapter(u"loop", 6, {}, {{h.in4(ipv4(10, 0, 0, 1)), WHOLE}});
  h.adapters.front().next = &h.adapters.front();
  // The address list loops inside an adapter list that loops too, so the inner walk has to end by
  // itself before the outer one can move on.
  h.unicasts.front().next = &h.unicasts.front();
  u8 hw[6];
  EXPECT_EQ(pktdrv_wpcap_find_ethaddr(&h.adapters.front(), ipv4(10, 10, 0, 1), hw), PKTDRV_WIN_ETH_NO_ADAPTER);
  forget();
}

// Six bytes hold five characters and the terminator: a and b pass, the accented letter and the tab
// each become '?', c fills the last place, and "def" is cut.
TEST(Wpcap, WideTextIsNarrowedAndCut) {
  char text[6];
  const std::u16string wide = u"ab\u00e9\tcdef";
  pktdrv_win_narrow(reinterpret_cast<const u16*>(wide.data()), text, sizeof text);
  EXPECT_STREQ(text, "ab??c");
  pktdrv_win_narrow(nullptr, text, sizeof text);
  EXPECT_STREQ(text, "");
}

}  // namespace
