// Opening connections: passive open and its MSS cases, active open, the
// answer of a port nobody listens on, the slot table when it is full, the
// take-over of TIME-WAIT slots, ephemeral ports and the listening table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "net/tcp.h"
#include "tests/support/tcp_fixture.h"

namespace {

using TcpOpen = TcpTest;

// The peer's SYN options against the segment size we take from them. The
// hostile rows show that a malformed list ends the scan where it breaks,
// and that nothing behind the header is read as an option.
struct tcp_mss_case {
  const char* name;
  const char* syn;  // the rest of the "< S" line
  int mss;
};

const tcp_mss_case tcp_mss_cases[] = {
    {"NoOption", "", 746},
    {"LargerThanOurs", "mss=1460", 746},
    {"Smaller", "mss=536", 536},
    {"AfterNops", "opts=0101020402180000", 536},
    {"AfterUnknownKind", "opts=0a03ff0204021800", 536},
    {"EndOfListFirst", "opts=0002040218000000", 746},
    {"LengthZeroEndsScan", "opts=0300020402180000", 746},
    {"LengthOneEndsScan", "opts=0301020402180000", 746},
    // The MSS would run past the 8 option bytes into the SYN's data,
    // which holds 01 10 (272).
    {"PastTheHeader", "opts=0101010101010204 data=\"\x01\x10\"", 746},
    {"UnknownKindPastTheHeader", "opts=0a28020402180000", 746},
    {"ZeroKeepsOurs", "mss=0", 746},
};

class TcpMss : public TcpTest, public ::testing::WithParamInterface<tcp_mss_case> {};

TEST_P(TcpMss, PassiveOpenTakesThePeersSize) {
  const tcp_mss_case& c = GetParam();
  run(std::string("listen 80\n < S ") + c.syn +
      "\n > SA seq=0 ack=1 mss=746 off=6\n"
      " conn mss=" + std::to_string(c.mss) + " initial_mss=" + std::to_string(c.mss) +
      "\n < R\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(Options, TcpMss, ::testing::ValuesIn(tcp_mss_cases),
                         [](const ::testing::TestParamInfo<tcp_mss_case>& i) { return std::string(i.param.name); });

TEST_F(TcpOpen, PassiveOpenToCloseBindsTheListener) {
  run(R"(
    listen 80
    < S mss=536
    > SA seq=0 ack=1 mss=746 win=32768
    conn owner=NONE rto=3 timer=3 rtt_avg=0 rtt_dev=4 retries=0 unacked=1
    no-call                         # nobody owns it before it is established
    < S seq=0                       # a repeated SYN fails the sequence check
    > A seq=0 ack=1
    < A data=GET
    call CONNECTED|NEWDATA state=NULL data=GET
    > A seq=1 ack=4
    conn owner=APP mss=536 unacked=0
    state ESTABLISHED
    app close
    tick
    call POLL
    > FA seq=1 ack=4
    state FIN-WAIT-1
    < FA
    > A seq=2 ack=5
    call CLOSE
    state TIME-WAIT
    tick 120
    state CLOSED
  )");
}

// Timestamps offered in a SYN are taken: every segment but a reset carries
// them (the echo is of the latest segment that came in order, not of one
// past a gap), and our payload is 12 bytes smaller so that it still fits.
// A SYN-ACK's are not heeded, since our SYN never offers them.
TEST_F(TcpOpen, TimestampsOfAPeersSynAreEchoedOnEverySegmentButAReset) {
  run(R"(
    listen 80
    < S opts=020402da0101080a0000006400000000   # MSS 730, TSval 100
    > SA seq=0 ack=1 mss=746 off=9 tsecr=100
    conn mss=718 initial_mss=718
    < A opts=0101080a000000c800000000 data=GET  # TSval 200
    call CONNECTED|NEWDATA state=NULL data=GET
    > A seq=1 ack=4 off=8 tsecr=200
    < PA seq=9 opts=0101080a0000012c00000000 data=late   # past a gap, TSval 300
    > A ack=4 off=8 tsecr=200
    app send=hello
    tick
    call POLL
    > PA seq=1 ack=4 off=8 tsecr=200 data=hello
    app abort
    < A ack=6 opts=0101080a0000019000000000
    call ACKED
    > RA off=5 tsecr=none
  )");
}

// The ACK of the peer's FIN carries timestamps and goes out after the
// program heard of the close: what it writes meanwhile must not reach the
// option (a bad checksum, and the peer would repeat its FIN).
TEST_F(TcpOpen, TheAckOfAFinKeepsItsTimestampsThroughTheProgramsCall) {
  s.app->answer = [](netf_app&) {
    if ((app_flags & APPF_CLOSE) != 0) std::memset(app_data, 0xEE, 32);
    if ((app_flags & APPF_POLL) != 0) app_flags = APPF_CLOSE;
  };
  run(R"(
    listen 80
    < S opts=0101080a0000006400000000        # TSval 100
    > SA off=9 tsecr=100
    < A opts=0101080a000000c800000000 data=x  # TSval 200
    call CONNECTED|NEWDATA state=NULL data=x
    > A ack=2 off=8 tsecr=200
    tick
    call POLL
    > FA seq=1 ack=2 off=8 tsecr=200
    < FA ack=2 opts=0101080a0000012c00000000  # TSval 300
    > A seq=2 ack=3 off=8 tsecr=300
    call CLOSE
    state TIME-WAIT
    tick 120
    state CLOSED
  )");
  s.app->answer = nullptr;
}

TEST_F(TcpOpen, TimestampsOfASynAckAreNotHeeded) {
  run(R"(
    connect 8080
    > S seq=0 off=6 tsecr=none
    < SA seq=0 ack=1 opts=020402180101080a0000006400000000
    call CONNECTED|NEWDATA state=SET data=
    > A seq=1 ack=1 off=5 tsecr=none
    conn mss=536 initial_mss=536
    < R
    call ABORT
    state CLOSED
  )");
}

TEST_F(TcpOpen, ActiveOpenToClose) {
  run(R"(
    connect 8080
    > S seq=0 mss=746 off=6 win=32768  # at once, in the TCP/IP process's next turn
    < SA seq=0 ack=1 mss=536
    call CONNECTED|NEWDATA state=SET data=
    > A seq=1 ack=1
    # The SYN already counted as a retransmission: no round-trip sample.
    conn mss=536 initial_mss=536 rto=3 rtt_avg=0 rtt_dev=16 unacked=0 retries=0
    < FA
    call CLOSE
    > FA seq=1 ack=2
    state LAST-ACK
    < A
    call CLOSE
    > -
    state CLOSED
  )");
}

TEST_F(TcpOpen, SynSentGivesUpAfterFiveRetransmissions) {
  // The first SYN at once, then countdowns 3, 6, 12, 24, 48 after the
  // SYNs; each expires the tick after reaching 0.
  run(R"(
    connect 8080
    > S seq=0
    tick 4
    > S seq=0
    tick 7
    > S seq=0
    tick 13
    > S seq=0
    tick 25
    > S seq=0
    tick 48
    > -
    tick
    > RA seq=1                       # past the SYN, as a peer that took it expects
    call TIMEDOUT state=SET
    state CLOSED
  )");
}

// The connect's poll is only a request: with the event queue full it is
// lost, and the SYN still leaves, at the first expiry of the countdown of 1.
TEST_F(TcpOpen, ASynWhosePollIsLostLeavesAtTheSecondTick) {
  constexpr u8 nobody = EK_MAX_PROCESSES - 1;  // no process: the queued events go nowhere
  ASSERT_EQ(ek_process_by_id(nobody), nullptr);
  while (ek_queue_event(nobody, 0, nullptr) == 0) {
  }
  run(R"(
    connect 8080
    > -
    tick
    > -
    tick
    > S seq=0 mss=746
    < SA seq=0 ack=1
    call CONNECTED|NEWDATA state=SET data=
    > A seq=1 ack=1
    < R
    call ABORT
    state CLOSED
  )");
}

// Segments reaching a connection in SYN-SENT that do not acknowledge its
// SYN: a forged or stale SYN-ACK must not end the opening. One carrying an
// ACK is answered with a reset, others are dropped; the real SYN-ACK then
// still establishes the connection.
struct tcp_syn_sent_case {
  const char* name;
  const char* segment;  // a "<" line
  const char* answer;   // a ">" line
};

const tcp_syn_sent_case tcp_syn_sent_cases[] = {
    {"SynAckWithWrongAck", "< SA seq=0 ack=5", "> RA seq=5 ack=1"},
    {"AckOfNothing", "< A seq=0 ack=0", "> RA seq=0 ack=1"},
    {"SynWithoutAck", "< S", "> -"},
    {"NoFlags", "< 0", "> -"},
};

class TcpSynSent : public TcpTest, public ::testing::WithParamInterface<tcp_syn_sent_case> {};

TEST_P(TcpSynSent, UnacknowledgingSegmentKeepsTheOpening) {
  const tcp_syn_sent_case& c = GetParam();
  s.fixture(TCP_SYN_SENT);
  run(std::string(c.segment) + "\n" + c.answer +
      "\n no-call\n state SYN-SENT\n conn unacked=1 retries=0\n"
      " < SA seq=0\n call CONNECTED|NEWDATA\n > A seq=1 ack=1\n state ESTABLISHED\n"
      " < R\n call ABORT\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpSynSent, ::testing::ValuesIn(tcp_syn_sent_cases),
                         [](const ::testing::TestParamInfo<tcp_syn_sent_case>& i) { return std::string(i.param.name); });

TEST_F(TcpOpen, PortWithoutListenerAnswersWithReset) {
  // ack = their seq + 1 whatever the segment carried; the window as received.
  run(R"(
    < S seq=0 win=1234
    > RA seq=0 ack=1 win=1234 len=0
    < PA seq=10 ack=77 data=hello
    > RA seq=77 ack=11
    < R                             # resets are never answered
    < RA ack=5
    > -
    listen 80
    < SA                            # only a bare SYN opens
    > RA
    < SF
    > RA
    no-call
  )");
}

TEST_F(TcpOpen, PassiveOpenForgetsTheSlotsOldOwner) {
  // Slot 0 served the application before; the SYN-RCVD connection taken in
  // it must not call that owner with that state.
  tcp_conn* old = s.fixture(TCP_ESTABLISHED);
  old->tcp_state = TCP_CLOSED;
  s.our_iss_known = false;
  run(R"(
    listen 80
    < S
    > SA seq=0 ack=1
    conn owner=NONE
    < R
    no-call
    log tcp: got reset, aborting connection.
    state CLOSED
  )");
  EXPECT_EQ(tcp_conns[0].app_state, nullptr);
}

TEST_F(TcpOpen, UnservedConnectionIsResetWhenEstablished) {
  // The listener went away while the handshake ran: nobody would ever be
  // called, so the connection goes at once instead of holding its slot.
  run(R"(
    listen 80
    < S
    > SA seq=0 ack=1
    unlisten 80
    < A
    no-call
    > RA seq=1 ack=1
    state CLOSED
  )");
}

// A table of 40 busy connections on peer ports 41000 + slot.
void tcp_fill(tcp_script& s, u8 state) {
  for (u8 i = 0; i < TCP_CONNS; ++i) {
    s.peer_port = static_cast<u16>(41000 + i);
    tcp_conn* c = s.fixture(state, i);
    c->tcp_timer = 0;
  }
  s.peer_port = NETF_TCP_PEER_PORT;
}

void tcp_reset_all(TcpTest& t, tcp_script& s) {
  for (u8 i = 0; i < TCP_CONNS; ++i) {
    if ((tcp_conns[i].tcp_state & TCP_STATE_MASK) == TCP_CLOSED) continue;
    s.peer_port = net_htons(tcp_conns[i].remote_port);
    s.local_port = net_htons(tcp_conns[i].local_port);
    bool owned = tcp_conns[i].owner_pid != EK_ID_ALL;
    bool syn_sent = (tcp_conns[i].tcp_state & TCP_STATE_MASK) == TCP_SYN_SENT;
    if (!s.run(std::string(syn_sent ? "< RA\n" : "< R\n") + (owned ? "call ABORT\n" : "") + "state CLOSED")) {
      for (const std::string& e : s.errors) ADD_FAILURE() << "slot " << int(i) << ": " << e;
      s.errors.clear();
    }
  }
  s.peer_port = NETF_TCP_PEER_PORT;
  s.local_port = 80;
  (void)t;
}

// Forged SYNs hold every slot half-open: a real client's SYN recycles the
// oldest of them (RFC 4987) once it has waited 50 ms for its ACK, and the
// forged ones that follow take the older ones, not the real client's, so
// its handshake completes. Younger half-open slots, a burst of real
// clients, are left alone: the SYN is answered with a cookie instead.
TEST_F(TcpOpen, FullTableOfHalfOpenRecyclesTheOldest) {
  auto forged_syns = [](u16 first_port, int n) {
    for (int i = 0; i < n; ++i) {
      netf_tcp t;
      t.src_port = static_cast<u16>(first_port + i);
      t.seq = 7;
      netf_receive_ip(netf_tcp_packet(netf_ip{}, t));
    }
    forget();
  };
  run("listen 80");
  forged_syns(41000, TCP_CONNS);
  for (const tcp_conn& c : tcp_conns) ASSERT_EQ(c.tcp_state, TCP_SYN_RCVD);
  netf_now_ms += TCP_RECYCLE_AGE_MS - 1;
  run("< S\n > SA\n state CLOSED\n log tcp: no slot for a SYN, answered with a cookie.");
  s.our_iss_known = false;
  netf_now_ms += 1;
  run("< S\n > SA seq=0 ack=1\n log tcp: recycled the oldest half-open connection.");
  forged_syns(42000, TCP_CONNS - 1);
  run("< A\n call CONNECTED\n state ESTABLISHED\n < R\n call ABORT\n state CLOSED");
  close_all();
}

// RFC 6528: the numbers of two connections of an attacker's own tell
// nothing of a third's. (A counter moving a fixed step per tick put the
// third exactly on the line through the first two.) A port pair used again
// later still starts above its earlier numbers, 250 per millisecond.
TEST_F(TcpOpen, InitialSequenceNumbersCannotBePredicted) {
  // A fixed secret, so that the case replays; the boot drew a random one.
  for (std::size_t i = 0; i < TCP_ISN_SECRET_LEN; ++i) tcp_isn_secret[i] = static_cast<u8>(0x5A ^ (i * 37));
  run("listen 80");
  u32 isn[3];
  for (int i = 0; i < 3; ++i) {
    s.peer_port = static_cast<u16>(40000 + i);
    s.our_iss_known = false;
    run("< S\n > SA ack=1\n < R\n state CLOSED");
    isn[i] = s.our_iss;
    netf_ticks(2);
  }
  u32 predicted = isn[1] + (isn[1] - isn[0]);
  u32 miss = std::min(isn[2] - predicted, predicted - isn[2]);
  EXPECT_GT(miss, 1u << 20) << isn[0] << " " << isn[1] << " " << isn[2];

  u16 port = net_htons(40000);
  u32 now = tcp_isn(host_addr, net_htons(80), NETF_PEER, port);
  netf_now_ms += 1000;
  EXPECT_EQ(tcp_isn(host_addr, net_htons(80), NETF_PEER, port) - now, 250000u);
  // The secret is drawn anew at every boot: three equal results would be a
  // broken source, not bad luck.
  u32 boots[3];
  for (u32& b : boots) {
    net_init();
    b = tcp_isn(host_addr, net_htons(80), NETF_PEER, port);
  }
  EXPECT_FALSE(boots[0] == boots[1] && boots[1] == boots[2]);
}

// SipHash-2-4's reference vectors (key 00..0f; messages 00..0e and empty).
TEST(TcpIsn, KeyedHashIsSipHash24) {
  u8 key[16];
  u8 msg[15];
  for (u8 i = 0; i < 16; ++i) key[i] = i;
  for (u8 i = 0; i < 15; ++i) msg[i] = i;
  EXPECT_EQ(net_siphash(key, msg), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(net_siphash(key, std::span<const u8>()), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(net_siphash(key, std::span<const u8>(msg, 8)), 0x93f5f5799a932462ULL);
}

TEST_F(TcpOpen, FullTableGivesUpTheOldestTimeWait) {
  tcp_fill(s, TCP_ESTABLISHED);
  for (u8 i : {5, 9, 30}) {
    tcp_conns[i].tcp_state = TCP_TIME_WAIT;
    tcp_conns[i].tcp_timer = 40;
  }
  tcp_conns[30].tcp_timer = 100;
  s.our_iss_known = false;
  run("listen 80\n < S\n > SA seq=0 ack=1\n no-call");
  EXPECT_EQ(s.conn(), &tcp_conns[30]);
  // Of equals the first goes: the next opening (a connect) takes slot 5.
  tcp_conn* c = tcp_connect(&NETF_PEER, net_htons(8080));
  EXPECT_EQ(c, &tcp_conns[5]);
  EXPECT_EQ(c->tcp_state, TCP_SYN_SENT);
  EXPECT_EQ(c->owner_pid, EK_ID_ALL);
  EXPECT_EQ(c->app_state, nullptr);
  EXPECT_EQ(tcp_conns[9].tcp_state, TCP_TIME_WAIT);
  tcp_reset_all(*this, s);
}

// A client that reuses its port while we still hold the old connection in
// TIME-WAIT: a SYN beyond the old sequence space starts over at once; an old
// or repeated one only gets the ACK of TIME-WAIT.
TEST_F(TcpOpen, TimeWaitTakenOverByNewerSyn) {
  tcp_conn* old = s.fixture(TCP_TIME_WAIT);
  old->tcp_timer = 10;
  run(R"(
    listen 80
    < S seq=0                       # the old connection's numbers: not newer
    > A seq=1 ack=1
    < S seq=1                       # at rcv_next: not beyond it either
    > A seq=1 ack=1
    state TIME-WAIT
    < S seq=50000 mss=536
    > SA ack=50001 mss=746
    state SYN-RCVD
    conn owner=NONE mss=536 retries=0 unacked=1
    < A
    call CONNECTED state=NULL
    < R
    call ABORT
    state CLOSED
  )");
}

TEST_F(TcpOpen, TimeWaitNewerSynWithoutListenerIsReset) {
  s.fixture(TCP_TIME_WAIT);
  run(R"(
    < S seq=50000 ack=0
    > RA ack=50001
    state CLOSED
    no-call
  )");
}

// RFC 6056: a random port of the dynamic range for every connection, so
// that neither the ports nor the first of a run tell an observer anything;
// ports held by an open record stay its own.
TEST(TcpPorts, EphemeralPortsAreRandomAndFree) {
  netf_boot();
  tcp_conn* a = tcp_connect(&NETF_PEER, net_htons(80));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->remote_port, net_htons(80));
  EXPECT_TRUE(net_ip_eq(a->remote_addr, NETF_PEER));
  EXPECT_EQ(a->mss, 746);
  EXPECT_EQ(a->rtt_dev, 16);
  EXPECT_EQ(a->tcp_timer, 1);
  EXPECT_EQ(a->unacked_len, 1);
  EXPECT_EQ(netf_seq(a->snd_next), tcp_isn(host_addr, a->local_port, NETF_PEER, net_htons(80)));

  std::set<u16> ports;
  int in_a_row = 0;
  u16 last = 0;
  for (u8 i = 0; i < TCP_CONNS; ++i) {
    tcp_conn* c = i == 0 ? a : tcp_connect(&NETF_PEER, net_htons(80));
    ASSERT_NE(c, nullptr);
    u16 p = net_htons(c->local_port);
    EXPECT_GE(p, NET_PORT_FIRST);
    ports.insert(p);
    in_a_row += p == last + 1;
    last = p;
  }
  EXPECT_EQ(ports.size(), TCP_CONNS);
  EXPECT_LT(in_a_row, 4);
  for (udp_conn& c : udp_conns) c.local_port = 0;
  udp_conn* u = udp_new(&NETF_PEER, net_htons(53));
  ASSERT_NE(u, nullptr);
  EXPECT_GE(net_htons(u->local_port), NET_PORT_FIRST);

  // Every start draws anew: three equal first ports would be a broken source.
  u16 first[3];
  for (u16& f : first) {
    for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
    net_init();
    f = net_htons(tcp_connect(&NETF_PEER, net_htons(80))->local_port);
  }
  EXPECT_FALSE(first[0] == first[1] && first[1] == first[2]);

  for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
  for (udp_conn& c : udp_conns) c.local_port = 0;
  netf_shutdown();
}

TEST(TcpPorts, UdpTableFull) {
  netf_boot();
  for (udp_conn& c : udp_conns) c.local_port = net_htons(7);
  EXPECT_EQ(udp_new(&NETF_PEER, net_htons(53)), nullptr);
  for (udp_conn& c : udp_conns) c.local_port = 0;
  netf_shutdown();
}

TEST(TcpPorts, ListeningTable) {
  netf_boot();
  tcp_listen(net_htons(80));
  tcp_listen(net_htons(80));
  tcp_unlisten(net_htons(80));
  EXPECT_EQ(std::count(listen_ports.begin(), listen_ports.end(), net_htons(80)), 1);
  tcp_unlisten(net_htons(81));  // not listed: nothing happens
  tcp_unlisten(net_htons(80));
  EXPECT_EQ(std::count(listen_ports.begin(), listen_ports.end(), 0), TCP_LISTEN_PORTS);

  for (u16 p = 1; p <= TCP_LISTEN_PORTS; ++p) tcp_listen(net_htons(p));
  tcp_listen(net_htons(999));  // full: ignored
  EXPECT_EQ(std::count(listen_ports.begin(), listen_ports.end(), net_htons(999)), 0);
  for (u16 p = 1; p <= TCP_LISTEN_PORTS; ++p) tcp_unlisten(net_htons(p));
  EXPECT_EQ(tcp_leftovers(), "");
  netf_shutdown();
}

}  // namespace

namespace {

TEST_F(TcpOpen, SynRcvdGivesUpWithoutCallingAnyone) {
  // SYN-ACK again after 4, 4, 7, 13, 25 ticks; the fifth repetition is the
  // last. Nobody owns the connection yet, so the time-out calls no one.
  run(R"(
    listen 80
    < S
    > SA seq=0 ack=1
    tick 4
    > SA seq=0 ack=1
    tick 4
    > SA
    tick 7
    > SA
    tick 13
    > SA
    tick 25
    > SA
    conn retries=5 timer=48
    tick 49
    > RA seq=1 ack=1                 # a client whose ACK was lost waits at 1
    no-call
    state CLOSED
  )");
}

}  // namespace
