#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/inet_sum.h"
#include "tests/support/net_fixture.h"

namespace {

class UdpTest : public NetTest {
 protected:
  // A record bound to app with the local port fixed, so cases can name it.
  udp_conn* bind(netf_app& app, ip_addr remote, u16 remote_port, u16 local_port) {
    udp_conn* u = nullptr;
    netf_as(app, [&] { u = tcpip_udp_new(&remote, net_htons(remote_port), &app); });
    if (u != nullptr) u->local_port = net_htons(local_port);
    return u;
  }
  static netf_bytes datagram(ip_addr src, u16 src_port, u16 dst_port, const netf_bytes& payload,
                             ip_addr dst = NETF_HOST) {
    netf_ip h;
    h.src = src;
    h.dst = dst;
    h.proto = NET_PROTO_UDP;
    return netf_ipv4(h, netf_udp(src_port, dst_port, payload));
  }
};

// The first record in table order that takes the datagram gets it: local
// port equal, remote port 0 or equal, remote address any, broadcast or equal.
TEST_F(UdpTest, FirstMatchingRecordInTableOrder) {
  netf_app& app = netf_app_launch("udp app");
  const ip_addr other = net_ip(10, 10, 0, 99);
  udp_conn* r[] = {
      bind(app, other, 0, 5000),              // 0: another sender only
      bind(app, NETF_PEER, 53, 5000),         // 1: the peer, from port 53 only
      bind(app, NET_IP_ANY, 0, 5000),         // 2: anyone
      bind(app, NET_IP_BROADCAST, 0, 6000),   // 3: anyone, port 6000
      bind(app, NETF_PEER, 0, 7000),          // 4: the peer only
  };
  for (udp_conn* u : r) ASSERT_NE(u, nullptr);
  struct row {
    ip_addr src;
    u16 src_port, dst_port;
    int want;  // index into r, -1: none
  };
  const row rows[] = {
      {NETF_PEER, 53, 5000, 1},   {NETF_PEER, 54, 5000, 2}, {other, 9, 5000, 0},
      {net_ip(1, 2, 3, 4), 9, 5000, 2}, {net_ip(1, 2, 3, 4), 9, 6000, 3},
      {NETF_PEER, 9, 7000, 4},    {other, 9, 7000, -1},     {NETF_PEER, 9, 7001, -1},
      {NETF_PEER, 9, 0, -1},  // free records (local port 0) take nothing
  };
  for (const row& w : rows) {
    forget();
    app.calls.clear();
    netf_receive_ip(datagram(w.src, w.src_port, w.dst_port, netf_text("hi")));
    SCOPED_TRACE(testing::Message() << "from port " << w.src_port << " to " << w.dst_port);
    if (w.want < 0) {
      EXPECT_TRUE(app.calls.empty());
      EXPECT_EQ(netf_log, std::vector<std::string>{"udp: no matching connection found"});
      continue;
    }
    ASSERT_EQ(app.calls.size(), 1u);
    EXPECT_EQ(app.calls[0].udp, r[w.want]);
    EXPECT_EQ(app.calls[0].conn, nullptr);
    EXPECT_EQ(app.calls[0].flags, APPF_NEWDATA);
    EXPECT_EQ(app.calls[0].state, &app);
    EXPECT_EQ(app.calls[0].data, netf_text("hi"));
    EXPECT_TRUE(netf_sent.empty());  // no answer was given
  }
}

// The answer goes to the record's peer, whoever sent the datagram; the
// payload length comes from the IP total length, so padding never reaches
// the application.
TEST_F(UdpTest, AnswerGoesToTheRecordsPeerAsOneDatagram) {
  netf_app& app = netf_app_launch("udp app");
  // Takes any source port of the peer, and answers its own remote port.
  ASSERT_NE(bind(app, NETF_PEER, 0, 5000), nullptr);
  app.answer = [](netf_app&) {
    std::memcpy(app_data, "reply!", 6);
    app_send_len = 6;
  };
  netf_bytes frame = netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP,
                              datagram(NETF_PEER, 3333, 5000, netf_text("question")));
  frame.insert(frame.end(), 6, 0xEE);
  netf_receive(frame);
  ASSERT_EQ(app.calls.size(), 1u);
  EXPECT_EQ(app.calls[0].data, netf_text("question"));
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& f = netf_sent[0];
  ASSERT_EQ(f.bytes.size(), 14u + 28u + 6u);
  EXPECT_EQ(0, std::memcmp(f.bytes.data(), NETF_PEER_MAC, 6));
  EXPECT_EQ(f.get16(NET_ETH_TYPE), NET_ETHTYPE_IP);
  EXPECT_EQ(f.at(NET_IP_VHL), 0x45);
  EXPECT_EQ(f.get16(NET_IP_LEN), 34);
  EXPECT_EQ(f.at(NET_IP_TTL), 255);
  EXPECT_EQ(f.at(NET_IP_PROTO), NET_PROTO_UDP);
  EXPECT_EQ(net_chksum(f.bytes.data() + NET_IP, 20), 0xFFFF);
  EXPECT_EQ(f.get32(NET_IP_SRC), 0x0A0A000Bu);
  EXPECT_EQ(f.get32(NET_IP_DST), 0x0A0A0002u);
  EXPECT_EQ(f.get16(NET_UDP_SRCPORT), 5000);
  EXPECT_EQ(f.get16(NET_UDP_DSTPORT), 0);  // the record's remote port, not the sender's
  EXPECT_EQ(f.get16(NET_UDP_LEN), 14);
  EXPECT_EQ(f.get16(NET_UDP_CHKSUM), 0);
  EXPECT_EQ(f.udp_payload(), netf_text("reply!"));

  // A call that sets no length sends nothing.
  forget();
  app.answer = nullptr;
  netf_receive_ip(datagram(NETF_PEER, 3333, 5000, netf_text("again")));
  EXPECT_EQ(app.calls.size(), 2u);
  EXPECT_TRUE(netf_sent.empty());
}

// A record bound to the broadcast address takes datagrams from anyone and
// sends broadcasts; while the host has no address a reply broadcast to
// 255.255.255.255 reaches it (DHCP), once it has one such packets are not
// for us.
TEST_F(UdpTest, BroadcastRecordsAndTheUnsetAddress) {
  netf_app& app = netf_app_launch("dhcp");
  udp_conn* u = bind(app, NET_IP_BROADCAST, 67, 68);
  app.answer = [](netf_app& a) {
    if (a.calls.back().flags == APPF_POLL) {
      std::memcpy(app_data, "discover", 8);
      app_send_len = 8;
    }
  };
  host_addr = NET_IP_ANY;
  netf_receive_ip(datagram(net_ip(192, 168, 0, 1), 67, 68, netf_text("offer"), NET_IP_BROADCAST));
  ASSERT_EQ(app.calls.size(), 1u);
  EXPECT_EQ(app.calls[0].data, netf_text("offer"));

  netf_as(app, [&] { tcpip_poll_udp(u); });
  netf_run();
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& f = netf_sent[0];
  EXPECT_EQ(f.bytes[0] & f.bytes[1] & f.bytes[2] & f.bytes[3] & f.bytes[4] & f.bytes[5], 0xFF);
  EXPECT_EQ(f.get32(NET_IP_SRC), 0u);
  EXPECT_EQ(f.get32(NET_IP_DST), 0xFFFFFFFFu);
  EXPECT_EQ(f.get16(NET_UDP_SRCPORT), 68);
  EXPECT_EQ(f.get16(NET_UDP_DSTPORT), 67);
  EXPECT_EQ(f.udp_payload(), netf_text("discover"));

  forget();
  host_addr = NETF_HOST;
  netf_receive_ip(datagram(net_ip(192, 168, 0, 1), 67, 68, netf_text("offer"), NET_IP_BROADCAST));
  EXPECT_EQ(app.calls.size(), 2u);  // only the poll
  EXPECT_TRUE(netf_log.empty());
}

// RFC 768: a checksum of 0 means none was computed; any other must add up,
// over the pseudo-header too. A damaged answer is dropped, not believed.
TEST_F(UdpTest, ChecksumsAreCheckedUnlessZero) {
  netf_app& app = netf_app_launch("dns");
  bind(app, NETF_PEER, 53, 5000);
  struct row {
    const char* what;
    bool sum;          // fill in the checksum
    int damage;        // byte of the IP packet flipped after summing, -1: none
    ip_addr dst;
    bool taken;
  };
  const row rows[] = {
      {"no checksum", false, -1, NETF_HOST, true},
      {"right checksum", true, -1, NETF_HOST, true},
      {"damaged payload", true, 30, NETF_HOST, false},
      {"damaged port", true, 20, NETF_HOST, false},
      {"damaged payload, no checksum", false, 30, NETF_HOST, true},
  };
  for (const row& w : rows) {
    forget();
    app.calls.clear();
    netf_bytes p = datagram(NETF_PEER, 53, 5000, netf_text("answer"), w.dst);
    if (w.sum) {
      u8 pseudo[12] = {};
      std::memcpy(pseudo, &p[12], 8);
      pseudo[9] = NET_PROTO_UDP;
      inet_put16(&pseudo[10], static_cast<u16>(p.size() - 20));
      u16 sum = inet_sum_be(&p[20], p.size() - 20, inet_sum_be(pseudo, sizeof pseudo));
      inet_put16(&p[26], static_cast<u16>(~sum));
    }
    if (w.damage >= 0) p[static_cast<std::size_t>(w.damage)] ^= 0x01;
    netf_receive_ip(p);
    EXPECT_EQ(app.calls.size(), w.taken ? 1u : 0u) << w.what;
    EXPECT_EQ(netf_log, w.taken ? std::vector<std::string>{} : std::vector<std::string>{"udp: bad checksum."}) << w.what;
  }
}

// Every 500 ms each UDP owner is polled once; free records are not.
TEST_F(UdpTest, PeriodicPollReachesEveryOwner) {
  netf_app& a = netf_app_launch("a");
  netf_app& b = netf_app_launch("b");
  udp_conn* ua = bind(a, NETF_PEER, 1, 1111);
  (void)bind(b, NETF_PEER, 2, 2222);
  netf_ticks(1);
  ASSERT_EQ(a.calls.size(), 1u);
  ASSERT_EQ(b.calls.size(), 1u);
  EXPECT_EQ(a.calls[0].flags, APPF_POLL);
  EXPECT_EQ(a.calls[0].udp, ua);
  ua->local_port = 0;  // released by its owner
  netf_ticks(1);
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(b.calls.size(), 2u);
}

// An application claiming more than the buffer holds sends one frame's
// worth, never bytes from past pkt_buf.
TEST_F(UdpTest, OversizedAnswerIsCutToTheBuffer) {
  netf_app& app = netf_app_launch("greedy");
  udp_conn* u = bind(app, NETF_PEER, 9, 9);
  app.answer = [](netf_app&) { app_send_len = 5000; };
  netf_as(app, [&] { tcpip_poll_udp(u); });
  netf_run();
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_BUF_SIZE);
  EXPECT_EQ(netf_sent[0].get16(NET_IP_LEN), NET_BUF_SIZE - NET_ETH_HLEN);
  EXPECT_EQ(netf_sent[0].get16(NET_UDP_LEN), UDP_PAYLOAD_ROOM + 8);
}

}  // namespace
