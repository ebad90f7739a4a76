// A table every slot of which is taken: what a newcomer may take from whom,
// and the SYN cookies that answer it when it may take nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/tcp_fixture.h"

namespace {

constexpr ip_addr OTHER = net_ip(10, 10, 0, 66);
constexpr ip_addr THIRD = net_ip(10, 10, 0, 67);

class TcpTable : public TcpTest {
 protected:
  // Every slot ESTABLISHED on port 80, peer ports 41000 + slot, slot i
  // opened at i ms: the first `of_other` from OTHER, the rest from the
  // script's own peer.
  void fill(u8 of_other) {
    for (u8 i = 0; i < TCP_CONNS; ++i) {
      s.peer_port = static_cast<u16>(41000 + i);
      tcp_conn* c = s.fixture(TCP_ESTABLISHED, i);
      c->opened = i;
      if (i < of_other) c->remote_addr = OTHER;
    }
    s.peer_port = NETF_TCP_PEER_PORT;
    s.our_iss_known = false;
    // A second goes by as the main loop sees it, ticks and all, so that no
    // later step of the script makes the ticks happen under its eyes.
    netf_ticks(2);
    s.app->calls.clear();  // the ticks' polls
  }

  // A SYN from addr that the script does not follow.
  static void syn_from(ip_addr addr, u16 port, u32 seq = 7) {
    netf_ip ip;
    ip.src = addr;
    netf_tcp t;
    t.src_port = port;
    t.seq = seq;
    netf_receive_ip(netf_tcp_packet(ip, t));
  }

  static int slots_of(ip_addr a) {
    int n = 0;
    for (const tcp_conn& c : tcp_conns) n += (c.tcp_state & TCP_STATE_MASK) != TCP_CLOSED && net_ip_eq(c.remote_addr, a);
    return n;
  }

  void TearDown() override {
    close_all();
    TcpTest::TearDown();
  }
};

// One client's connections that never close (its requests served, our FIN
// acknowledged, its own FIN never sent) must not keep every other client
// out for a minute: a SYN takes the FIN-WAIT-2 slot that waited longest,
// and its program hears the time-out it would have heard at the end.
TEST_F(TcpTable, SynTakesTheOldestFinWait2Slot) {
  fill(TCP_CONNS);
  for (u8 i : {7, 12, 30}) {
    tcp_conns[i].tcp_state = TCP_FIN_WAIT_2;
    tcp_conns[i].tcp_timer = 30;
  }
  tcp_conns[12].tcp_timer = 50;
  run(R"(
    listen 80
    < S
    call TIMEDOUT
    > SA seq=0 ack=1
    log tcp: full table, gave up a connection in FIN-WAIT-2.
    state SYN-RCVD
    < A
    call CONNECTED
    state ESTABLISHED
  )");
  EXPECT_EQ(s.conn(), &tcp_conns[12]);
  EXPECT_EQ(tcp_conns[7].tcp_state, TCP_FIN_WAIT_2);
}

// The peer holding the most slots gives up its oldest connection to a SYN
// from an address holding at least two fewer (its program hears a reset;
// the peer hears one when it next sends). One holding nearly as many, and
// the busiest peer itself, are a crowd, not a flood: their SYN is dropped
// without a reset, and tried again.
TEST_F(TcpTable, BusiestPeerGivesUpItsOldestToAPeerWithFarFewer) {
  struct row {
    u8 of_other;    // slots of OTHER; the script's peer holds the rest
    bool evicted;   // OTHER gives up slot 0, its oldest
  } rows[] = {{40, true}, {21, true}, {20, false}, {19, false}};
  for (const row& r : rows) {
    fill(r.of_other);
    run("listen 80");
    syn_from(NETF_PEER, 50000);
    if (r.evicted) {
      ASSERT_EQ(s.app->calls.size(), 1u) << int(r.of_other);
      EXPECT_EQ(s.app->calls[0].flags, APPF_ABORT);
      EXPECT_EQ(s.app->calls[0].conn, &tcp_conns[0]);
      EXPECT_EQ(tcp_conns[0].tcp_state, TCP_SYN_RCVD);
      EXPECT_EQ(netf_log.front(), "tcp: full table, gave up the oldest connection of the busiest peer.");
      ASSERT_EQ(netf_sent.size(), 1u);
      EXPECT_EQ(netf_sent[0].at(NET_TCP_FLAGS), TCP_SYN | TCP_ACK);
    } else {
      EXPECT_TRUE(s.app->calls.empty()) << int(r.of_other);
      EXPECT_EQ(netf_log, std::vector<std::string>{"tcp: found no unused connections."});
      EXPECT_EQ(slots_of(OTHER), r.of_other);
      EXPECT_TRUE(netf_sent.empty());
    }
    s.app->calls.clear();
    forget();
    close_all();
    run("unlisten 80");
  }
  // The busiest peer's own SYN takes nothing from itself.
  fill(TCP_CONNS);
  run("listen 80");
  syn_from(OTHER, 50000);
  EXPECT_TRUE(s.app->calls.empty());
  EXPECT_EQ(slots_of(OTHER), TCP_CONNS);
  forget();
}

// Our own programs are newcomers too: a connect finds a slot in a table one
// client holds whole, and the program that lost its connection may open
// another inside the call that tells it, without the two being handed the
// same slot.
TEST_F(TcpTable, ConnectTakesFromTheBusiestPeerAndAReconnectGetsItsOwnSlot) {
  fill(TCP_CONNS);
  tcp_conn* again = nullptr;
  s.app->answer = [&](netf_app&) {
    if ((app_flags & APPF_ABORT) != 0 && again == nullptr) again = tcp_connect(&OTHER, net_htons(80));
  };
  tcp_conn* mine = tcp_connect(&NETF_PEER, net_htons(8080));
  s.app->answer = nullptr;
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(mine, again);
  EXPECT_EQ(mine->tcp_state, TCP_SYN_SENT);
  EXPECT_TRUE(net_ip_eq(mine->remote_addr, NETF_PEER));
  EXPECT_EQ(again->tcp_state, TCP_SYN_SENT);
  EXPECT_TRUE(net_ip_eq(again->remote_addr, OTHER));
  ASSERT_EQ(s.app->calls.size(), 2u);  // slot 0 for the reconnect, slot 1 for ours
  EXPECT_EQ(s.app->calls[0].conn, again);
  EXPECT_EQ(s.app->calls[1].conn, mine);
  forget();
}

// A SYN flood from made-up addresses at any speed: every slot is a young
// half-open one that may not be recycled, so a real client's SYN gets a
// cookie, and its ACK, which proves its address, takes the oldest
// half-open slot. The connection has the MSS the cookie carried and hands
// the program the data that came with the ACK.
TEST_F(TcpTable, CookieHandshakeCompletesWhateverTheFlood) {
  struct row {
    const char* syn;
    u16 mss;
  } rows[] = {{"< S", 746}, {"< S mss=1460", 746}, {"< S mss=700", 640}, {"< S mss=536", 536},
              {"< S mss=300", 256}, {"< S opts=020402580101080a0000006400000000", 536}};
  run("listen 80");
  for (const row& r : rows) {
    for (u8 i = 0; i < TCP_CONNS; ++i) syn_from(net_ip(192, 0, 2, i), 1000);
    forget();
    s.our_iss_known = false;
    run(std::string(r.syn) +
        "\n > SA seq=0 ack=1 mss=746 off=6 tsecr=none\n log tcp: no slot for a SYN, answered with a cookie.\n"
        " state CLOSED\n"
        " < A seq=1 ack=1 data=GET\n call CONNECTED|NEWDATA data=GET\n > A seq=1 ack=4\n state ESTABLISHED\n"
        " log tcp: recycled the oldest half-open connection.\n");
    ASSERT_NE(s.conn(), nullptr) << r.syn;
    EXPECT_EQ(s.conn()->mss, r.mss) << r.syn;
    EXPECT_EQ(s.conn()->ts_ok, 0) << r.syn;
    run("< R seq=4\n call ABORT\n state CLOSED");
    close_all();
  }
}

// A cookie is good for its SYN's ports, address and sequence number, for
// one period and the next, and only while cookies are being sent: anything
// else is a segment without a connection, answered with a reset.
TEST_F(TcpTable, CookiesAreTakenOnlyWhereAndWhileTheyHold) {
  run("listen 80");
  auto flood = [&] {
    for (u8 i = 0; i < TCP_CONNS; ++i) syn_from(net_ip(192, 0, 2, i), 1000);
    forget();
  };
  flood();
  s.our_iss_known = false;
  run("< S\n > SA seq=0 ack=1\n log tcp: no slot for a SYN, answered with a cookie.");
  run("< A seq=1 ack=2\n > RA\n state CLOSED");      // not the cookie
  run("< A seq=2 ack=1\n > RA\n state CLOSED");      // another first sequence number
  s.peer_port = 40001;
  run("< A seq=1 ack=1\n > RA\n state CLOSED");      // another port
  s.peer_port = NETF_TCP_PEER_PORT;
  netf_now_ms += TCP_COOKIE_PERIOD_MS;               // the next period still takes it
  netf_run();                                        // its tick, before the script looks
  flood();
  run("< A seq=1 ack=1\n call CONNECTED\n state ESTABLISHED\n log tcp: recycled the oldest half-open connection.");
  run("< R\n call ABORT\n state CLOSED");
  close_all();

  flood();
  s.our_iss_known = false;
  run("< S\n > SA seq=0 ack=1\n log tcp: no slot for a SYN, answered with a cookie.");
  close_all();
  netf_now_ms += 2 * TCP_COOKIE_PERIOD_MS;           // too late, and no cookie sent since
  netf_run();
  run("< A seq=1 ack=1\n > RA\n state CLOSED");
}

// A flood holds half the table and the script's peer the other half: its
// SYN gets a cookie. When its ACK comes the flood's slots have been given
// up (its addresses' SYN retransmissions ran out) and the table is the
// peer's own: no slot, so the ACK is dropped without a reset (the peer
// sends again, and the cookie holds for a while). Our own connect to that
// peer finds nothing either.
TEST_F(TcpTable, CookieAckWithoutASlotIsDroppedQuietly) {
  fill(0);
  for (u8 i = 0; i < TCP_COOKIE_HALF_OPEN; ++i) tcp_conns[i].tcp_state = TCP_CLOSED;
  run("listen 80");
  for (u8 i = 0; i < TCP_COOKIE_HALF_OPEN; ++i) syn_from(net_ip(192, 0, 2, i), 1000);
  forget();
  run("< S\n > SA seq=0 ack=1\n log tcp: no slot for a SYN, answered with a cookie.");
  for (u8 i = 0; i < TCP_COOKIE_HALF_OPEN; ++i) {
    tcp_conns[i].tcp_state = TCP_ESTABLISHED;
    tcp_conns[i].remote_addr = NETF_PEER;
    tcp_conns[i].remote_port = net_htons(static_cast<u16>(42000 + i));
  }
  run(R"(
    < A seq=1 ack=1 data=GET
    > -
    no-call
    log tcp: no slot for a SYN cookie's connection.
  )");
  EXPECT_EQ(tcp_connect(&NETF_PEER, net_htons(8080)), nullptr);
}

}  // namespace

namespace {

using TcpTimestamps = TcpTest;

// RFC 7323 section 7.1: our timestamps are not our uptime, and two
// connections' values tell nothing of each other; within one connection
// they still move with the clock.
TEST_F(TcpTimestamps, EachConnectionHasItsOwnOffset) {
  run("listen 80");
  auto tsval_of_syn_ack = [](u16 port) {
    netf_tcp t;
    t.src_port = port;
    t.options = {1, 1, 8, 10, 0, 0, 0, 100, 0, 0, 0, 0};
    netf_receive_ip(netf_tcp_packet(netf_ip{}, t));
    EXPECT_EQ(netf_sent.size(), 1u);
    u32 v = netf_sent.back().get32(NET_TCP_DATA + 4 + 4);  // behind the MSS option and two NOPs, kind, length
    forget();
    return v;
  };
  netf_now_ms = 123456;
  u32 a = tsval_of_syn_ack(40001);
  u32 b = tsval_of_syn_ack(40002);
  EXPECT_NE(a, netf_now_ms);
  EXPECT_NE(b, netf_now_ms);
  EXPECT_NE(a - netf_now_ms, b - netf_now_ms);
  // The SYN again, a second later: its ACK carries the same offset.
  netf_now_ms += 1000;
  netf_tcp t;
  t.src_port = 40001;
  netf_receive_ip(netf_tcp_packet(netf_ip{}, t));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].at(NET_TCP_FLAGS), TCP_ACK);
  EXPECT_EQ(netf_sent[0].get32(NET_TCP_DATA + 4) - a, 1000u);
  forget();
  close_all();
}

}  // namespace
