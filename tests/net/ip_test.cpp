/*
 * Feeds IPv4 packets to the stack and judges the outcome by two records, the frames sent and the
 * log lines. The basic packet is an ICMP echo request, so a reply proves that IP accepted it,
 * while a missing reply and the log line show which check stopped it. Both records grow until
 * forget() empties them, so a test feeding several packets either calls it in between or counts
 * the total. The last test skips reception and completes a header directly in pkt_buf.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/net_fixture.h"

namespace {

using IpTest = NetTest;

// A ping from the peer, which is answered when it passes every check, with
// one thing changed by each row.
struct ip_case {
  const char* what;
  std::function<netf_bytes()> build;
  const char* log;  // the one line expected, or null for none
  // Kept apart from log because silence is not success: a packet for another destination is
  // dropped without a line.
  bool answered;
};

// The change is applied before the packet is built, so the header checksum covers the changed
// field and the don't-fragment row can still be answered. With the default 8 data bytes the packet
// has 20 + 8 + 8 = 36 bytes.
netf_bytes ping_with(const std::function<void(netf_ip&)>& change, std::size_t data_len = 8) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  change(h);
  return netf_ipv4(h, netf_icmp_echo(8, 1, 1, netf_bytes(data_len, 0x5A)));
}

// Shortens the packet after its header is built, so the header still claims 36 bytes when only 30
// or 11 arrive.
netf_bytes cut(netf_bytes p, std::size_t n) {
  p.resize(n);
  return p;
}

TEST_F(IpTest, DropReasonsAndTheirLogLines) {
  // In vhl the low digit counts 32-bit words: 0x46 is version 4 with 6 * 4 = 24 bytes. In frag,
  // 0x2000 or any of the low 13 offset bits marks a fragment, while 0x4000 and 0x8000 must not.
  const ip_case cases[] = {
      {"plain echo", [] { return ping_with([](netf_ip&) {}); }, nullptr, true},
      {"24-byte header (options)", [] { return ping_with([](netf_ip& h) { h.vhl = 0x46; }); },
       "ip: invalid version or header length.", false},
      {"version 6", [] { return ping_with([](netf_ip& h) { h.vhl = 0x65; }); },
       "ip: invalid version or header length.", false},
      {"total length beyond what arrived", [] { return cut(ping_with([](netf_ip&) {}), 30); },
       "ip: packet shorter than reported in IP header.", false},
      {"total length below the header", [] { return ping_with([](netf_ip& h) { h.total_len = 12; }); },
       "ip: packet shorter than reported in IP header.", false},
      {"total length 0", [] { return ping_with([](netf_ip& h) { h.total_len = 0; }); },
       "ip: packet shorter than reported in IP header.", false},
      {"fewer bytes than a header", [] { return cut(ping_with([](netf_ip&) {}), 11); },
       "ip: packet shorter than reported in IP header.", false},
      // A bare Ethernet header never reaches IP: the driver drops it.
      {"empty frame payload", [] { return netf_bytes{}; }, nullptr, false},
      {"more fragments", [] { return ping_with([](netf_ip& h) { h.frag = 0x2000; }); }, "ip: fragment dropped.", false},
      {"offset low byte", [] { return ping_with([](netf_ip& h) { h.frag = 0x0001; }); }, "ip: fragment dropped.", false},
      {"offset high bits", [] { return ping_with([](netf_ip& h) { h.frag = 0x1F00; }); }, "ip: fragment dropped.", false},
      {"don't fragment is fine", [] { return ping_with([](netf_ip& h) { h.frag = 0x4000; }); }, nullptr, true},
      {"reserved flag bit is not a fragment", [] { return ping_with([](netf_ip& h) { h.frag = 0x8000; }); }, nullptr, true},
      {"another destination", [] { return ping_with([](netf_ip& h) { h.dst = net_ip(10, 10, 0, 12); }); }, nullptr, false},
      {"broadcast once an address is set", [] { return ping_with([](netf_ip& h) { h.dst = NET_IP_BROADCAST; }); },
       nullptr, false},
      {"bad header checksum", [] { return ping_with([](netf_ip& h) { h.bad_checksum = true; }); }, "ip: bad checksum.", false},
      {"protocol 2", [] { return ping_with([](netf_ip& h) { h.proto = 2; }); }, "ip: neither tcp nor icmp.", false},
      {"tcp shorter than its two headers", [] {
         // 19 bytes are one short of the smallest TCP header.
         netf_ip h;
         h.proto = NET_PROTO_TCP;
         return netf_ipv4(h, netf_bytes(19, 0));
       }, "ip: packet too short for its protocol.", false},
      {"udp shorter than its two headers", [] {
         // 7 bytes are one short of the UDP header.
         netf_ip h;
         h.proto = NET_PROTO_UDP;
         return netf_ipv4(h, netf_bytes(7, 0));
       }, "ip: packet too short for its protocol.", false},
  };
  for (const ip_case& c : cases) {
    forget();
    netf_receive_ip(c.build());
    EXPECT_EQ(netf_sent.size(), c.answered ? 1u : 0u) << c.what;
    if (c.log != nullptr) {
      // Comparing the whole list also catches a second, unexpected line.
      EXPECT_EQ(netf_log, std::vector<std::string>{c.log}) << c.what;
    } else {
      EXPECT_TRUE(netf_log.empty()) << c.what << ": " << (netf_log.empty() ? "" : netf_log[0]);
    }
  }
}

TEST_F(IpTest, WithoutAnAddressEveryDestinationIsAccepted) {
  // The same two kinds of destination are dropped in the table above, where an address is set.
  host_addr = NET_IP_ANY;
  netf_receive_ip(ping_with([](netf_ip& h) { h.dst = net_ip(192, 0, 2, 77); }));
  netf_receive_ip(ping_with([](netf_ip& h) { h.dst = NET_IP_BROADCAST; }));
  EXPECT_EQ(netf_sent.size(), 2u);
}

// The largest frame the driver takes: a total length claiming more than the
// buffer holds is refused, one that fills it exactly is answered.
TEST_F(IpTest, TotalLengthIsBoundedByTheFrame) {
  // The 28 is the IP header (20) plus the ICMP echo header (8), so the frame comes to exactly
  // NET_BUF_SIZE.
  netf_bytes full = ping_with([](netf_ip&) {}, NET_BUF_SIZE - NET_ETH_HLEN - 28);
  netf_receive_ip(full);
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_BUF_SIZE);

  forget();
  netf_bytes lying = ping_with([](netf_ip& h) { h.total_len = 0xFFFF; }, NET_BUF_SIZE - NET_ETH_HLEN - 28);
  netf_receive_ip(lying);
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_EQ(netf_log, std::vector<std::string>{"ip: packet shorter than reported in IP header."});
}

TEST_F(IpTest, BuiltHeadersAreCompleteAndCounted) {
  // Whatever lay in the header before, completion writes every fixed field.
  std::memset(pkt_buf + NET_IP, 0xCC, NET_IP_HLEN);
  // The length is set first because completion keeps it and the checksum has to cover it.
  net_put16(NET_IP_LEN, 28);
  net_ip_id = 0xFFFF;
  net_ip_complete();
  EXPECT_EQ(pkt_buf[NET_IP_VHL], 0x45);
  EXPECT_EQ(pkt_buf[NET_IP_TOS], 0);
  EXPECT_EQ(net_get16(NET_IP_FRAG), 0);
  EXPECT_EQ(pkt_buf[NET_IP_TTL], 255);
  EXPECT_EQ(net_get16(NET_IP_ID), 0);  // the counter wraps
  EXPECT_EQ(net_get16(NET_IP_LEN), 28);
  // A header summed together with its own correct checksum gives 0xFFFF.
  EXPECT_EQ(ip_chksum(), 0xFFFF);
  net_ip_complete();
  EXPECT_EQ(net_get16(NET_IP_ID), 1);
}

}  // namespace
