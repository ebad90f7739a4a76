#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/net_fixture.h"

namespace {

using mac = std::array<u8, 6>;

constexpr mac MAC_A = {0x02, 0xAA, 0, 0, 0, 1};
constexpr mac BROADCAST_MAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

netf_bytes arp_frame(u16 op, const mac& sender_hw, ip_addr sender_ip, ip_addr target_ip,
                     const mac& target_hw = {}) {
  netf_bytes b(28, 0);
  b[0] = 0, b[1] = 1, b[2] = 0x08, b[3] = 0, b[4] = 6, b[5] = 4;
  b[6] = static_cast<u8>(op >> 8), b[7] = static_cast<u8>(op);
  std::copy(sender_hw.begin(), sender_hw.end(), b.begin() + 8);
  for (u8 i = 0; i < 4; ++i) b[14 + i] = net_ip_byte(sender_ip, i);
  std::copy(target_hw.begin(), target_hw.end(), b.begin() + 18);
  for (u8 i = 0; i < 4; ++i) b[24 + i] = net_ip_byte(target_ip, i);
  const mac dst = op == 1 ? BROADCAST_MAC : mac{NETF_OWN_MAC[0], NETF_OWN_MAC[1], NETF_OWN_MAC[2],
                                                  NETF_OWN_MAC[3], NETF_OWN_MAC[4], NETF_OWN_MAC[5]};
  return netf_eth(dst.data(), sender_hw.data(), NET_ETHTYPE_ARP, b);
}

mac mac_at(const netf_bytes& f, std::size_t off) {
  mac m;
  std::copy(f.begin() + static_cast<long>(off), f.begin() + static_cast<long>(off) + 6, m.begin());
  return m;
}

mac own_mac() { return {NETF_OWN_MAC[0], NETF_OWN_MAC[1], NETF_OWN_MAC[2], NETF_OWN_MAC[3], NETF_OWN_MAC[4], NETF_OWN_MAC[5]}; }

const arp_entry* find(ip_addr a) {
  for (const arp_entry& e : arp_table)
    if (net_ip_eq(e.addr, a)) return &e;
  return nullptr;
}

class ArpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    arp_table = {};
  }
  // A 4-byte UDP datagram to dst, built in pkt_buf the way the stack builds
  // one and handed to the driver.
  void send_udp_to(ip_addr dst) {
    netf_ip h;
    h.src = host_addr;
    h.dst = dst;
    h.proto = NET_PROTO_UDP;
    netf_bytes p = netf_ipv4(h, netf_udp(4000, 4001, netf_text("ping")));
    std::memcpy(pkt_buf + NET_IP, p.data(), p.size());
    pkt_len = static_cast<u16>(p.size());
    app_data = pkt_buf + NET_TCP_DATA;
    tcpip_output();
  }
};

TEST_F(ArpTest, RequestForUsIsAnsweredInPlaceAndLearned) {
  const ip_addr asker = net_ip(10, 10, 0, 7);
  netf_receive(arp_frame(1, MAC_A, asker, NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_bytes& r = netf_sent[0].bytes;
  ASSERT_EQ(r.size(), 42u);
  EXPECT_EQ(mac_at(r, 0), MAC_A);           // Ethernet destination: the asker
  EXPECT_EQ(mac_at(r, 6), own_mac());       // Ethernet source
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_ARP);
  EXPECT_EQ(netf_sent[0].get16(20), 2);     // reply
  EXPECT_EQ(mac_at(r, 22), own_mac());      // sender hardware address
  EXPECT_EQ(netf_sent[0].get32(28), 0x0A0A000Bu);
  EXPECT_EQ(mac_at(r, 32), MAC_A);          // target hardware address
  EXPECT_EQ(netf_sent[0].get32(38), 0x0A0A0007u);
  const arp_entry* e = find(asker);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(0, std::memcmp(e->hw_addr, MAC_A.data(), 6));
}

// Nothing is answered or learned from traffic that is not for us, from
// other operations, or from a frame too short to hold an ARP packet.
TEST_F(ArpTest, OthersTrafficAndShortFramesAreIgnored) {
  const ip_addr a = net_ip(10, 10, 0, 7);
  netf_bytes truncated = arp_frame(1, MAC_A, a, NETF_HOST);
  truncated.resize(41);
  const netf_bytes frames[] = {
      arp_frame(1, MAC_A, a, net_ip(10, 10, 0, 8)),  // request for another host
      arp_frame(2, MAC_A, a, a),                     // gratuitous reply
      arp_frame(3, MAC_A, a, NETF_HOST),             // unknown operation
      truncated,
      netf_bytes(truncated.begin(), truncated.begin() + 14),
  };
  for (const netf_bytes& f : frames) netf_receive(f);
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_EQ(find(a), nullptr);
}

// A reply for us makes a new entry only when we asked for that address in
// the last 5 s; an entry we have is refreshed by any reply from its own
// hardware address.
TEST_F(ArpTest, RepliesAreLearnedOnlyWhenAskedFor) {
  const ip_addr a = net_ip(10, 10, 0, 7);
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  EXPECT_EQ(find(a), nullptr) << "unasked";

  send_udp_to(a);  // our request
  netf_ticks(ARP_ASK_AGE + 1);
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  EXPECT_EQ(find(a), nullptr) << "asked too long ago";

  send_udp_to(a);
  netf_ticks(ARP_ASK_AGE);
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  ASSERT_NE(find(a), nullptr) << "asked";
  netf_ticks(3);
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  EXPECT_EQ(find(a)->time, arp_clock) << "refreshed";
  // The answer used up the request: a second address is not learned on it.
  const ip_addr b = net_ip(10, 10, 0, 8);
  netf_receive(arp_frame(2, MAC_A, b, NETF_HOST));
  EXPECT_EQ(find(b), nullptr);
}

// One forged frame must not redirect a known peer's traffic (the router's
// included): a reply, or a request naming us, that claims another hardware
// address makes us ask the known one, unicast, and nothing else. If it
// answers within a second the claim is dropped, and the claims that follow
// within that second ask nothing more; a known address that stays silent
// (a host that changed its card) gives way to the claim. Logged once.
TEST_F(ArpTest, ClaimOfAKnownAddressIsConfirmedFirst) {
  const mac forger = {2, 0x66, 6, 6, 6, 6};
  arp_learn(NETF_ROUTER, MAC_A.data());
  for (u16 op : {2, 1}) {
    forget();
    netf_receive(arp_frame(op, forger, NETF_ROUTER, NETF_HOST));
    ASSERT_EQ(netf_sent.size(), 1u) << op;  // the question, no answer to the claimant
    const netf_frame& q = netf_sent[0];
    EXPECT_EQ(mac_at(q.bytes, 0), MAC_A) << op;
    EXPECT_EQ(q.get16(20), 1) << op;
    EXPECT_EQ(q.get32(38), 0x0A0A0001u) << op;
    EXPECT_EQ(0, std::memcmp(find(NETF_ROUTER)->hw_addr, MAC_A.data(), 6)) << op;
    netf_receive(arp_frame(2, MAC_A, NETF_ROUTER, NETF_HOST));  // the router answers
    netf_now_ms += 100;
    for (int i = 0; i < 5; ++i) netf_receive(arp_frame(2, forger, NETF_ROUTER, NETF_HOST));
    netf_ticks(4);
    EXPECT_EQ(0, std::memcmp(find(NETF_ROUTER)->hw_addr, MAC_A.data(), 6)) << op;
    EXPECT_EQ(netf_sent.size(), 1u) << op;
    if (op == 2) {
      EXPECT_EQ(netf_log,
                std::vector<std::string>{"arp: another hardware address claims a known address; asking the known one."});
    } else {
      EXPECT_TRUE(netf_log.empty());
    }
  }
  // Silence: the claim holds from a second on.
  forget();
  netf_receive(arp_frame(2, forger, NETF_ROUTER, NETF_HOST));
  EXPECT_EQ(netf_sent.size(), 1u);
  netf_ticks(1);
  EXPECT_EQ(0, std::memcmp(find(NETF_ROUTER)->hw_addr, MAC_A.data(), 6));
  netf_ticks(2);
  EXPECT_EQ(0, std::memcmp(find(NETF_ROUTER)->hw_addr, forger.data(), 6));
  EXPECT_TRUE(netf_log.empty());
}

TEST_F(ArpTest, LearningRefreshesInPlaceAndReplacesTheLeastRecentlyUsed) {
  for (u8 i = 1; i <= ARP_TABLE_SIZE; ++i) arp_learn(net_ip(10, 10, 0, i), mac{2, 0, 0, 0, 0, i}.data());
  const mac fresh = {2, 9, 9, 9, 9, 9};
  arp_learn(net_ip(10, 10, 0, 5), fresh.data());
  EXPECT_TRUE(net_ip_eq(arp_table[4].addr, net_ip(10, 10, 0, 5)));
  EXPECT_EQ(0, std::memcmp(arp_table[4].hw_addr, fresh.data(), 6));
  for (std::size_t i = 0; i < ARP_TABLE_SIZE; ++i)
    EXPECT_TRUE(net_ip_eq(arp_table[i].addr, net_ip(10, 10, 0, static_cast<u8>(i + 1)))) << i;

  // All written in one tick: the first of equals goes.
  arp_learn(net_ip(10, 10, 0, 50), fresh.data());
  EXPECT_TRUE(net_ip_eq(arp_table[0].addr, net_ip(10, 10, 0, 50)));
  // Later, sending to .50, .2 and .3 counts as use: .4 is the least
  // recently used.
  netf_ticks(1);
  send_udp_to(net_ip(10, 10, 0, 50));
  send_udp_to(net_ip(10, 10, 0, 2));
  send_udp_to(net_ip(10, 10, 0, 3));
  netf_ticks(1);
  arp_learn(net_ip(10, 10, 0, 51), fresh.data());
  EXPECT_TRUE(net_ip_eq(arp_table[3].addr, net_ip(10, 10, 0, 51)));
  EXPECT_TRUE(net_ip_eq(arp_table[1].addr, net_ip(10, 10, 0, 2)));
  EXPECT_TRUE(net_ip_eq(arp_table[2].addr, net_ip(10, 10, 0, 3)));
}

// An entry nobody sent to or heard from for 20 minutes is freed; one in use
// stays.
TEST_F(ArpTest, UnusedEntriesExpire) {
  const ip_addr used = net_ip(10, 10, 0, 7);
  const ip_addr idle = net_ip(10, 10, 0, 8);
  arp_learn(used, MAC_A.data());
  arp_learn(idle, MAC_A.data());
  for (int minute = 0; minute < 20; ++minute) {
    netf_ticks(120);
    send_udp_to(used);
  }
  EXPECT_NE(find(used), nullptr);
  EXPECT_EQ(find(idle), nullptr);
  netf_ticks(ARP_MAX_AGE - 1);
  EXPECT_NE(find(used), nullptr);
  netf_ticks(1);
  EXPECT_EQ(find(used), nullptr);
}

// Junk requests from made-up senders fill the table; two real peers that
// come later must not evict each other on every packet.
TEST_F(ArpTest, JunkRequestsDoNotShutOutRealPeers) {
  for (u8 i = 0; i < 50; ++i) netf_receive(arp_frame(1, mac{2, 0x66, 0, 0, 0, i}, net_ip(10, 10, 1, i), NETF_HOST));
  netf_ticks(1);
  const ip_addr peer[2] = {net_ip(10, 10, 0, 21), net_ip(10, 10, 0, 22)};
  const mac peer_mac[2] = {{2, 0xAA, 0, 0, 0, 21}, {2, 0xAA, 0, 0, 0, 22}};
  for (int p = 0; p < 2; ++p) netf_receive(arp_frame(1, peer_mac[p], peer[p], NETF_HOST));
  forget();
  int answered = 0;
  for (int i = 0; i < 20; ++i) {
    int p = i % 2;
    netf_ip h;
    h.src = peer[p];
    h.proto = NET_PROTO_ICMP;
    netf_receive(netf_eth(NETF_OWN_MAC, peer_mac[p].data(), NET_ETHTYPE_IP,
                          netf_ipv4(h, netf_icmp_echo(8, 1, static_cast<u16>(i), {}))));
    for (const netf_frame& f : netf_sent) {
      if (f.get16(12) == NET_ETHTYPE_IP && mac_at(f.bytes, 0) == peer_mac[p]) ++answered;
    }
    forget();
  }
  EXPECT_EQ(answered, 20);
}

// With no entry for the next hop the packet is replaced by a broadcast
// request for it; once the answer was learned the same packet leaves as is.
TEST_F(ArpTest, UnknownNextHopTurnsThePacketIntoARequest) {
  const ip_addr a = net_ip(10, 10, 0, 7);
  send_udp_to(a);
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& q = netf_sent[0];
  ASSERT_EQ(q.bytes.size(), 42u);
  EXPECT_EQ(mac_at(q.bytes, 0), BROADCAST_MAC);
  EXPECT_EQ(mac_at(q.bytes, 6), own_mac());
  EXPECT_EQ(q.get16(12), NET_ETHTYPE_ARP);
  EXPECT_EQ(q.get16(14), 1);
  EXPECT_EQ(q.get16(16), 0x0800);
  EXPECT_EQ(q.at(18), 6);
  EXPECT_EQ(q.at(19), 4);
  EXPECT_EQ(q.get16(20), 1);
  EXPECT_EQ(mac_at(q.bytes, 22), own_mac());
  EXPECT_EQ(q.get32(28), 0x0A0A000Bu);
  EXPECT_EQ(mac_at(q.bytes, 32), mac{});
  EXPECT_EQ(q.get32(38), 0x0A0A0007u);

  // The datagram waited for the answer and leaves with it.
  forget();
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 0), MAC_A);
  EXPECT_EQ(netf_sent[0].udp_payload(), netf_text("ping"));
  forget();
  send_udp_to(a);
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), 14u + 32u);
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 0), MAC_A);
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 6), own_mac());
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_IP);
  EXPECT_EQ(netf_sent[0].udp_payload(), netf_text("ping"));
}

TEST_F(ArpTest, NextHopChoice) {
  const mac router_mac = {2, 0xEE, 0, 0, 0, 1};
  arp_learn(NETF_ROUTER, router_mac.data());
  struct row {
    const char* what;
    ip_addr dst;
    bool frame;     // sent as an IP frame (else replaced by a request)
    mac to;         // Ethernet destination
    u32 asked;      // the request's target address
  };
  const row rows[] = {
      {"outside the subnet: the router", net_ip(192, 0, 2, 1), true, router_mac, 0},
      {"limited broadcast needs no entry", NET_IP_BROADCAST, true, BROADCAST_MAC, 0},
      {"subnet broadcast is asked for", net_ip(10, 10, 0, 255), false, BROADCAST_MAC, 0x0A0A00FF},
      {"on the subnet, unknown", net_ip(10, 10, 0, 200), false, BROADCAST_MAC, 0x0A0A00C8},
  };
  for (const row& r : rows) {
    forget();
    send_udp_to(r.dst);
    ASSERT_EQ(netf_sent.size(), 1u) << r.what;
    const netf_frame& f = netf_sent[0];
    EXPECT_EQ(mac_at(f.bytes, 0), r.to) << r.what;
    EXPECT_EQ(f.get16(12), r.frame ? NET_ETHTYPE_IP : NET_ETHTYPE_ARP) << r.what;
    if (!r.frame) {
      EXPECT_EQ(f.get32(38), r.asked) << r.what;
    }
  }
  // An unresolved router is asked for.
  arp_table = {};
  forget();
  send_udp_to(net_ip(192, 0, 2, 1));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_ARP);
  EXPECT_EQ(netf_sent[0].get32(38), 0x0A0A0001u);
}

// One packet per destination waits for its answer, the latest: each
// leaves when its own answer comes, and none once ARP_ASK_AGE has passed.
TEST_F(ArpTest, OnePacketPerDestinationWaitsForItsAnswer) {
  const ip_addr a = net_ip(10, 10, 0, 7);
  const ip_addr b = net_ip(10, 10, 0, 8);
  const mac mac_b = {2, 0xBB, 0, 0, 0, 8};
  send_udp_to(a);
  send_udp_to(b);
  send_udp_to(a);
  forget();
  netf_receive(arp_frame(2, mac_b, b, NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 0), mac_b);
  forget();
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);  // one of the two for a
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 0), MAC_A);
  forget();
  const ip_addr late = net_ip(10, 10, 0, 9);
  send_udp_to(late);
  netf_ticks(ARP_ASK_AGE + 1);
  forget();
  arp_learn(late, MAC_A.data());
  netf_receive(arp_frame(2, MAC_A, late, NETF_HOST));
  EXPECT_TRUE(netf_sent.empty());
}

// A first connection to a peer not yet in the table: its SYN waits for the
// answer and leaves with it, not at its retransmission 3 s later.
TEST_F(ArpTest, FirstSynToANewPeerLeavesWithTheAnswer) {
  netf_app& app = netf_app_launch("opener");
  const ip_addr a = net_ip(10, 10, 0, 7);
  tcp_conn* c = nullptr;
  netf_as(app, [&] { c = tcpip_connect(&a, net_htons(80), nullptr); });
  ASSERT_NE(c, nullptr);
  netf_run();
  for (int i = 0; i < 4 && netf_sent.empty(); ++i) netf_ticks(1);
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_ARP);
  forget();
  netf_receive(arp_frame(2, MAC_A, a, NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_IP);
  EXPECT_EQ(netf_sent[0].at(NET_TCP_FLAGS), TCP_SYN);
  EXPECT_EQ(netf_sent[0].get32(NET_TCP_SEQ), netf_seq(c->snd_next));
  c->tcp_state = TCP_CLOSED;
  netf_app_exit(app);
  netf_run();
}

// A free entry holds 0.0.0.0 and whatever hardware address it had; with
// no router configured an off-subnet packet must not go to it.
TEST_F(ArpTest, FreeEntriesNeverResolve) {
  router_addr = NET_IP_ANY;
  arp_table[3].hw_addr[0] = 0x02;  // stale bytes in a free entry
  send_udp_to(net_ip(192, 0, 2, 1));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].get16(12), NET_ETHTYPE_ARP);
  EXPECT_EQ(mac_at(netf_sent[0].bytes, 0), BROADCAST_MAC);
}

}  // namespace
