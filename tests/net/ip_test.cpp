#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>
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
      // RFC 1122 3.2.1.3: no host sends from these, and loopback never
      // comes from the wire.
      {"from loopback", [] { return ping_with([](netf_ip& h) { h.src = net_ip(127, 0, 0, 1); }); }, nullptr, false},
      {"from 127/8", [] { return ping_with([](netf_ip& h) { h.src = net_ip(127, 3, 2, 1); }); }, nullptr, false},
      {"from 0.0.0.0", [] { return ping_with([](netf_ip& h) { h.src = NET_IP_ANY; }); }, nullptr, false},
      {"from broadcast", [] { return ping_with([](netf_ip& h) { h.src = NET_IP_BROADCAST; }); }, nullptr, false},
      {"from multicast", [] { return ping_with([](netf_ip& h) { h.src = net_ip(224, 0, 0, 5); }); }, nullptr, false},
      {"bad header checksum", [] { return ping_with([](netf_ip& h) { h.bad_checksum = true; }); }, "ip: bad checksum.", false},
      {"protocol 2", [] { return ping_with([](netf_ip& h) { h.proto = 2; }); }, "ip: neither tcp nor icmp.", false},
      {"tcp shorter than its two headers", [] {
         netf_ip h;
         h.proto = NET_PROTO_TCP;
         return netf_ipv4(h, netf_bytes(19, 0));
       }, "ip: packet too short for its protocol.", false},
      {"udp shorter than its two headers", [] {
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
      EXPECT_EQ(netf_log, std::vector<std::string>{c.log}) << c.what;
    } else {
      EXPECT_TRUE(netf_log.empty()) << c.what << ": " << (netf_log.empty() ? "" : netf_log[0]);
    }
  }
}

// While DHCP runs (no address) datagrams to the DHCP client's port are
// taken whatever their destination, and nothing else is: pings and SYNs to
// the Linux host that shares the adapter are that host's to answer.
TEST_F(IpTest, WithoutAnAddressOnlyTheDhcpClientsPortIsOpen) {
  netf_app& app = netf_app_launch("dhcp");
  udp_conn* dhcp = nullptr;
  udp_conn* other = nullptr;
  netf_as(app, [&] {
    dhcp = tcpip_udp_new(&NET_IP_BROADCAST, net_htons(67), &app);
    other = tcpip_udp_new(&NET_IP_ANY, 0, &app);
    tcpip_listen(net_htons(80));
  });
  ASSERT_NE(dhcp, nullptr);
  ASSERT_NE(other, nullptr);
  dhcp->local_port = net_htons(68);
  host_addr = NET_IP_ANY;
  auto udp_to = [](ip_addr dst, u16 port) {
    netf_ip h;
    h.dst = dst;
    h.proto = NET_PROTO_UDP;
    return netf_ipv4(h, netf_udp(67, port, netf_text("offer")));
  };
  netf_receive_ip(ping_with([](netf_ip& h) { h.dst = net_ip(10, 10, 0, 1); }));
  netf_receive_ip(ping_with([](netf_ip& h) { h.dst = NET_IP_BROADCAST; }));
  netf_tcp syn;
  netf_ip to_host;
  to_host.dst = net_ip(10, 10, 0, 1);
  netf_receive_ip(netf_tcp_packet(to_host, syn));
  netf_receive_ip(udp_to(net_ip(10, 10, 0, 1), net_htons(other->local_port)));
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_TRUE(app.calls.empty());
  EXPECT_TRUE(netf_log.empty());
  netf_receive_ip(udp_to(NET_IP_BROADCAST, 68));
  netf_receive_ip(udp_to(net_ip(10, 10, 0, 77), 68));
  ASSERT_EQ(app.calls.size(), 2u);
  EXPECT_EQ(app.calls[0].udp, dhcp);
  EXPECT_EQ(app.calls[1].udp, dhcp);

  host_addr = NETF_HOST;
  app.calls.clear();
  netf_receive_ip(ping_with([](netf_ip&) {}));
  EXPECT_EQ(netf_sent.size(), 1u);
  netf_app_exit(app);
  netf_run();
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

TEST_F(IpTest, BuiltHeadersAreComplete) {
  // Whatever lay in the header before, completion writes every fixed field.
  std::memset(pkt_buf + NET_IP, 0xCC, NET_IP_HLEN);
  net_put16(NET_IP_LEN, 28);
  net_ip_complete();
  EXPECT_EQ(pkt_buf[NET_IP_VHL], 0x45);
  EXPECT_EQ(pkt_buf[NET_IP_TOS], 0);
  EXPECT_EQ(net_get16(NET_IP_FRAG), 0);
  EXPECT_EQ(pkt_buf[NET_IP_TTL], 255);
  EXPECT_EQ(net_get16(NET_IP_LEN), 28);
  EXPECT_EQ(ip_chksum(), 0xFFFF);
}

// A connection to an address that is no single host's, or our own
// loopback, is refused at once with a reason, and nothing goes out for it.
// Whatever else builds a packet for loopback or 0.0.0.0 (a UDP record,
// say), it does not reach the wire.
TEST_F(IpTest, LoopbackAndBroadcastNeverReachTheWire) {
  netf_app& app = netf_app_launch("refused");
  const ip_addr refused[] = {net_ip(127, 0, 0, 1), net_ip(127, 1, 2, 3), NET_IP_ANY, NET_IP_BROADCAST,
                             net_ip(10, 10, 0, 255), net_ip(224, 0, 0, 1), net_ip(240, 1, 1, 1)};
  for (const ip_addr& a : refused) {
    tcp_conn* c = reinterpret_cast<tcp_conn*>(1);
    netf_as(app, [&] { c = tcpip_connect(&a, net_htons(80), nullptr); });
    EXPECT_EQ(c, nullptr) << int(net_ip_byte(a, 0));
    ASSERT_NE(tcpip_connect_error, nullptr);
    EXPECT_NE(std::string(tcpip_connect_error).find("refused"), std::string::npos) << tcpip_connect_error;
  }
  tcp_conn* ok = nullptr;
  netf_as(app, [&] { ok = tcpip_connect(&NETF_PEER, net_htons(80), nullptr); });
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(tcpip_connect_error, nullptr);
  ok->tcp_state = TCP_CLOSED;

  udp_conn* u = nullptr;
  const ip_addr loopback = net_ip(127, 0, 0, 1);
  netf_as(app, [&] { u = tcpip_udp_new(&loopback, net_htons(53), nullptr); });
  ASSERT_NE(u, nullptr);
  app.answer = [](netf_app&) { app_send_len = 4; };
  forget();
  netf_ticks(2);
  EXPECT_TRUE(netf_sent.empty());
  app.answer = nullptr;
  netf_app_exit(app);
  netf_run();
}

// The identification tells an observer nothing: not how many datagrams
// went out in between (a counter), nor what the next will carry, and a new
// start draws other numbers.
TEST_F(IpTest, IdentificationsAreUnpredictable) {
  auto ids = [] {
    std::vector<u16> v;
    for (int i = 0; i < 64; ++i) {
      net_ip_complete();
      v.push_back(net_get16(NET_IP_ID));
    }
    return v;
  };
  std::vector<u16> run1 = ids();
  int steps_of_one = 0;
  for (std::size_t i = 1; i < run1.size(); ++i) steps_of_one += run1[i] == static_cast<u16>(run1[i - 1] + 1);
  EXPECT_LT(steps_of_one, 4);
  EXPECT_GT(std::set<u16>(run1.begin(), run1.end()).size(), 56u);
  net_init();
  net_ip_id = 0;
  std::vector<u16> run2 = ids();
  net_init();
  net_ip_id = 0;
  EXPECT_FALSE(run1 == run2 && run2 == ids());
}

}  // namespace
