// Data on an established connection: the one segment in flight and its
// acknowledgement, segments out of order, the peer's window as our segment
// size, urgent bytes and options in data segments, the peer's FIN while
// data is in flight, stopped and restarted connections, the retransmission
// schedule and the round-trip estimate.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>

#include "drivers/pktdrv_mem.h"
#include "tests/support/tcp_fixture.h"

namespace {

class TcpData : public TcpTest {
 protected:
  void SetUp() override {
    TcpTest::SetUp();
    s.fixture(TCP_ESTABLISHED);
  }
  // The peer's reset ends the connection at the end of a test.
  void finish() { run("< R\n call ABORT\n state CLOSED"); }
};

TEST_F(TcpData, OneSegmentInFlightAndItsAcknowledgement) {
  run(R"(
    app send=hello
    poll
    call POLL
    > PA seq=1 ack=1 data=hello win=32768
    conn unacked=5
    poll                            # in flight: no chance to send more
    no-call
    < A ack=3                       # partial: changes nothing
    > -
    no-call
    conn unacked=5
    < A ack=1                       # old
    > -
    no-call
    app send=world
    < A ack=6
    call ACKED
    > PA seq=6 ack=1 data=world
    < A seq=-20 ack=11              # from before the window (a keep-alive): answered, not taken
    > A seq=6 ack=1
    no-call
    conn unacked=5
    < A seq=5000 ack=11             # a bare ACK anywhere in the window is taken
    call ACKED
    > -
    conn unacked=0
    < A ack=11 win=9000             # duplicate / window update: nothing
    > -
    no-call
  )");
  finish();
}

TEST_F(TcpData, ALengthWithoutDataSendsNothingEvenAfterAnEarlierSend) {
  run(R"(
    app send=hello
    poll
    call POLL
    > PA seq=1 ack=1 data=hello
    < A ack=6
    call ACKED
    > -
    app len-only=5                  # no pointer: the last call's must not be used
    poll
    call POLL
    > -
    conn unacked=0
  )");
  finish();
}

// RFC 1122's delayed ACK: of two segments read in a row one ACK covers
// both; a lone one is acknowledged as soon as the input pauses (the TCP/IP
// process's next turn, the clock where it was), or at the tick should that
// turn's event be lost to a full queue.
TEST_F(TcpData, AnAckForEverySecondSegmentAndALoneOneWhenTheInputPauses) {
  tcp_conn* c = s.conn();
  ASSERT_NE(c, nullptr);
  const u32 peer_at = netf_seq(c->rcv_next);
  auto segment = [&](const char* text) {
    netf_tcp t = netf_tcp_from(*c);
    t.flags = TCP_ACK | TCP_PSH;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(*c), t, netf_text(text)));
  };
  auto acks = [&]() {
    std::vector<u32> out;
    for (const netf_frame& f : netf_sent) {
      EXPECT_EQ(f.at(NET_TCP_FLAGS), TCP_ACK) << "only pure ACKs";
      EXPECT_EQ(f.tcp_payload_len(), 0u);
      out.push_back(f.get32(NET_TCP_ACK) - peer_at);
    }
    netf_sent.clear();
    return out;
  };
  const u32 clock = netf_now_ms;

  // Both wait in the link, read one per run step as the main loop does.
  netf_tcp t = netf_tcp_from(*c);
  t.flags = TCP_ACK | TCP_PSH;
  const netf_bytes first = netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP,
                                    netf_tcp_packet(netf_ip_from(*c), t, netf_text("abc")));
  t.seq += 3;
  const netf_bytes second = netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP,
                                     netf_tcp_packet(netf_ip_from(*c), t, netf_text("defg")));
  ASSERT_TRUE(pktdrv_mem_queue(first, static_cast<u32>(first.size())));
  ASSERT_TRUE(pktdrv_mem_queue(second, static_cast<u32>(second.size())));
  netf_run();
  EXPECT_EQ(acks(), std::vector<u32>{7}) << "one ACK covers both";

  segment("hi");
  netf_run();
  EXPECT_EQ(acks(), std::vector<u32>{9}) << "a lone one when nothing else came";
  EXPECT_EQ(netf_now_ms, clock);

  constexpr u8 nobody = EK_MAX_PROCESSES - 1;
  ASSERT_EQ(ek_process_by_id(nobody), nullptr);
  while (ek_queue_event(nobody, 0, nullptr) == 0) {
  }
  segment("j");
  netf_run();
  EXPECT_EQ(acks(), std::vector<u32>{}) << "its event was lost";
  netf_ticks(1);
  EXPECT_EQ(acks(), std::vector<u32>{10}) << "the tick sends it";

  std::string delivered;
  for (const netf_call& call : s.app->calls) {
    if (call.flags == APPF_NEWDATA) delivered.append(call.data.begin(), call.data.end());
    else EXPECT_EQ(call.flags, APPF_POLL) << "the tick's";
  }
  EXPECT_EQ(delivered, "abcdefghij");
  s.app->calls.clear();
  finish();
}

TEST_F(TcpData, OutOfOrderSegmentsAreAcknowledgedAndDropped) {
  run(R"(
    app send=hello
    poll
    call POLL
    > PA seq=1 data=hello
    # Ahead of rcv_next, carrying data and acknowledging ours: the ACK is
    # the only effect, the acknowledgement is not looked at.
    < PA seq=6 ack=6 data=later
    > A seq=1 ack=1
    no-call
    conn unacked=5
    < PA seq=0 data=x               # already had it
    > A seq=1 ack=1
    < PA data=abc ack=1
    call NEWDATA data=abc
    > A seq=1 ack=4
    < PA data=def ack=6
    call ACKED|NEWDATA data=def
    > A seq=6 ack=7
  )");
  finish();
}

TEST_F(TcpData, NewDataWhileOursIsInFlight) {
  run(R"(
    app send=hello
    poll
    call POLL
    > PA seq=1 data=hello
    tick 4
    call REXMIT
    > PA seq=1 data=hello
    conn retries=1
    # Their data resets the retries and is acknowledged with a bare ACK at
    # snd_next; new data given now only repeats what is in flight.
    app send=0123456789
    < PA data=abc ack=1
    call NEWDATA data=abc
    > PA seq=1 ack=4 data=01234
    conn retries=0 unacked=5
  )");
  finish();
}

TEST_F(TcpData, PeersWindowBoundsOurSegment) {
  run(R"(
    < A win=100
    conn mss=100
    app send-len=300
    poll
    call POLL
    > PA len=100
    < A ack=101 win=0               # 0 would stop us for good: as agreed
    call ACKED
    conn mss=746
    app send-len=800
    poll
    call POLL
    > PA len=746
    < A win=1
    call ACKED
    conn mss=1
    app send=xyz
    poll
    call POLL
    > PA data=x
  )");
  finish();
}

TEST_F(TcpData, WindowNeverRaisesTheAgreedSize) {
  tcp_conns[0].initial_mss = 536;
  tcp_conns[0].mss = 536;
  run("< A win=8192\n conn mss=536 initial_mss=536\n < A win=500\n conn mss=500\n > -\n no-call");
  finish();
}

TEST_F(TcpData, UrgentBytesAreSkippedButAcknowledged) {
  run(R"(
    < PAU urg=2 data=abcdef
    call NEWDATA data=cdef
    > A ack=7
    # An urgent pointer past the payload skips all of it, no further.
    < PAU urg=500 data=gh
    no-call
    > A ack=9
    < PA data=ij
    call NEWDATA data=ij
    > A ack=11
  )");
  finish();
}

TEST_F(TcpData, OptionsInDataSegmentsAreNotData) {
  // A timestamp option (kind 8, length 10) and two NOPs ahead of the data.
  run(R"(
    < PA opts=0101080a0000000100000002 data=hello
    call NEWDATA data=hello
    > A ack=6
  )");
  finish();
}

TEST_F(TcpData, ApplicationBuildsItsAnswerInPlace) {
  // Behind 40 option bytes the data starts at 94; it is moved to app_data
  // (54), so an answer of a full segment built there stays inside pkt_buf.
  s.app->answer = [](netf_app&) {
    if ((app_flags & APPF_NEWDATA) == 0) return;
    for (u16 i = 0; i < TCP_MSS; ++i) app_data[i] = static_cast<u8>('a' + i % 26);
    app_send_data = app_data;
    app_send_len = TCP_MSS;
  };
  run(R"(
    < PA off=15 opts=01010101010101010101010101010101010101010101010101010101010101010101010101010101 data=hi
    call NEWDATA data=hi
    > PA seq=1 ack=3 len=746
  )");
  ASSERT_FALSE(netf_sent.empty());
  netf_bytes p = netf_sent.back().tcp_payload();
  ASSERT_EQ(p.size(), TCP_MSS);
  EXPECT_EQ(p[0], 'a');
  EXPECT_EQ(p[745], 'a' + 745 % 26);
  s.app->answer = nullptr;
  run("< R\n call ABORT");
}

TEST_F(TcpData, PassiveCloseWithData) {
  // The call that reports the peer's FIN gets no chance to send: our FIN
  // answers at once, without the data the program gave.
  run(R"(
    app send=zzz
    < FPA data=bye
    call CLOSE|NEWDATA data=bye
    > FA seq=1 ack=5 len=0
    state LAST-ACK
    < A
    call CLOSE
    > -
    state CLOSED
  )");
}

TEST_F(TcpData, FinWhileOurDataIsInFlightIsIgnored) {
  run(R"(
    app send=hello
    poll
    call POLL
    > PA data=hello
    < FA data=bye ack=1
    > -
    no-call
    state ESTABLISHED
    < FA data=bye                   # the peer repeats it, now acknowledging
    call CLOSE|NEWDATA data=bye
    > FA seq=6 ack=5
    < A
    call CLOSE
    state CLOSED
  )");
}

TEST_F(TcpData, AnswersOfTheRetransmissionCallAreOnlyData) {
  // A close or abort written in an APPF_REXMIT call is not taken: the
  // segment in flight goes again.
  s.app->answer = [](netf_app&) {
    static const u8 text[] = "hello";
    if ((app_flags & (APPF_POLL | APPF_REXMIT)) != 0) {
      app_send_data = text;
      app_send_len = 5;
    }
    if ((app_flags & APPF_REXMIT) != 0) app_flags = APPF_CLOSE | APPF_ABORT;
  };
  run(R"(
    poll
    call POLL
    > PA data=hello
    tick 4
    call REXMIT
    > PA seq=1 data=hello
    state ESTABLISHED
  )");
  s.app->answer = nullptr;
  finish();
}

// A program that has given up the connection meanwhile (a web server that
// handed the record to another client) answers the retransmission call with
// an abort and no data: the connection is reset at once instead of sitting
// mute until its retransmissions run out.
TEST_F(TcpData, AnAbortWithoutDataInTheRetransmissionCallResets) {
  s.app->answer = [](netf_app&) {
    static const u8 text[] = "hello";
    if ((app_flags & APPF_POLL) != 0) {
      app_send_data = text;
      app_send_len = 5;
    }
    if ((app_flags & APPF_REXMIT) != 0) app_flags = APPF_ABORT;
  };
  run(R"(
    poll
    call POLL
    > PA data=hello
    tick 4
    call REXMIT
    > RA seq=6                      # past the segment, where a peer that took it is
    state CLOSED
    < A ack=1                       # it was lost: the challenge ACK is reset at its ack
    > RA seq=1 ack=1
  )");
  s.app->answer = nullptr;
}

TEST_F(TcpData, StoppedConnectionTakesNeitherDataNorFin) {
  tcp_conns[0].tcp_state |= TCP_STOPPED;
  run(R"(
    < PA data=abc
    > -
    no-call
    < FA
    > -
    no-call
    state ESTABLISHED stopped
    app send=x
    poll
    call POLL
    > PA win=0 data=x
    < A ack=2
    call ACKED
    state ESTABLISHED stopped
    app close
    poll
    call POLL
    > FA win=0 seq=2
    state FIN-WAIT-1 stopped
  )");
  run("< R\n call ABORT\n state CLOSED");
  EXPECT_EQ(tcp_conns[0].tcp_state, TCP_CLOSED);
}

// A program stops and restarts its connection: the peer hears of the open
// window at once, in one segment, wherever the restart is called from, and
// the data it sends again is taken once.
TEST_F(TcpData, RestartTellsThePeerOfTheOpenWindowOnce) {
  tcp_conn* c = &tcp_conns[0];
  auto stop = [&] { netf_as(*s.app, [&] { tcpip_stop(c); }); };
  tcp_conn* restart_in_call = nullptr;
  std::function<void(netf_app&)> scripted = s.app->answer;
  s.app->answer = [&](netf_app& a) {
    scripted(a);
    if (restart_in_call != nullptr) tcpip_restart(std::exchange(restart_in_call, nullptr));
  };
  // What a script does not see: steps made between two scripts. Exactly one
  // segment went out since `from`, a pure ACK of the peer's `ack` bytes
  // with the open window.
  auto one_window_update = [](std::size_t from, u32 ack) {
    ASSERT_EQ(netf_sent.size(), from + 1);
    const netf_frame& f = netf_sent.back();
    EXPECT_EQ(f.at(NET_TCP_FLAGS) & TCP_CTL, TCP_ACK);
    EXPECT_EQ(f.get16(NET_TCP_DSTPORT), NETF_TCP_PEER_PORT);
    EXPECT_EQ(f.get32(NET_TCP_ACK), NETF_TCP_PEER_ISS + ack);
    EXPECT_EQ(f.get16(NET_TCP_WINDOW), TCP_WINDOW);
    EXPECT_EQ(f.tcp_payload_len(), 0);
  };

  // Stopped: data is neither taken nor acknowledged, while our own data
  // still goes out and is sent again when lost.
  stop();
  run(R"(
    < PA data=abc
    > -
    no-call
    app send=q
    poll
    call POLL
    > PA win=0 data=q
    tick 4
    call REXMIT
    > PA win=0 seq=1 data=q
    < A ack=2
    call ACKED
    > -
    state ESTABLISHED stopped
  )");
  // Outside any call: at once.
  std::size_t from = netf_sent.size();
  netf_as(*s.app, [&] { tcpip_restart(c); });
  one_window_update(from, 1);
  run(R"(
    state ESTABLISHED
    < PA data=abc
    call NEWDATA data=abc
    > A ack=4 win=32768
    > -
  )");
  // A connection that runs has nothing to restart.
  from = netf_sent.size();
  netf_as(*s.app, [&] { tcpip_restart(c); });
  EXPECT_EQ(netf_sent.size(), from);

  // In its own call that sends nothing: a pure ACK.
  stop();
  restart_in_call = c;
  run(R"(
    poll
    call POLL
    > A ack=4 win=32768
    > -
  )");
  // In its own call that sends: the data carries the window.
  stop();
  restart_in_call = c;
  run(R"(
    app send=r
    poll
    call POLL
    > PA win=32768 data=r
    > -
    < A ack=3
    call ACKED
    > -
  )");

  // In another connection's call: the TCP/IP process sends it next.
  stop();
  tcp_conn& other = tcp_conns[1];
  other = *c;
  other.remote_port = net_htons(NETF_TCP_PEER_PORT + 1);
  other.tcp_state = TCP_ESTABLISHED;
  restart_in_call = c;
  from = netf_sent.size();
  const std::size_t calls = s.app->calls.size();
  ASSERT_EQ(ek_queue_event(tcpip_process.id, TCPIP_EV_POLL_TCP, &other), 0);
  netf_run();
  ASSERT_EQ(s.app->calls.size(), calls + 1);
  EXPECT_EQ(s.app->calls.back().conn, &other);
  one_window_update(from, 4);
  run("state ESTABLISHED");
  other.tcp_state = TCP_CLOSED;
  finish();
}

TEST_F(TcpData, DataAfterOurCloseIsAcknowledgedNotDelivered) {
  run(R"(
    app close
    poll
    call POLL
    > FA seq=1 ack=1
    < PA ack=1 data=late
    > A seq=1 ack=5
    no-call
    < A
    state FIN-WAIT-2
    < PA data=later
    > A seq=2 ack=10
    no-call
    < FA
    > A seq=2 ack=11
    call CLOSE
    state TIME-WAIT
    tick 120
    state CLOSED
  )");
}

TEST_F(TcpData, RetransmissionScheduleToTimeout) {
  // The countdown of T expires at the tick after it has reached 0, T + 1
  // ticks later: 3 (the rto at sending), then 3, 6, 12, 24, 48, 48, 48, 48.
  std::string script = "app send=hello\n poll\n call POLL\n > PA data=hello\n";
  const std::array<int, 9> waits = {3, 3, 6, 12, 24, 48, 48, 48, 48};
  for (std::size_t n = 0; n < waits.size(); ++n) {
    script += "tick " + std::to_string(waits[n]) + "\n > -\n tick\n";
    if (n + 1 < waits.size()) {
      script += "call REXMIT\n > PA seq=1 data=hello\n conn retries=" + std::to_string(n + 1) +
                " timer=" + std::to_string(waits[n + 1]) + "\n";
    }
  }
  // The reset goes past the segment: a peer that took it expects 6.
  script += "call TIMEDOUT state=SET\n > RA seq=6 ack=1\n state CLOSED\n";
  run(script);
}

TEST_F(TcpData, ClosingRetransmitsItsFinUntilTimeout) {
  run(R"(
    app close
    poll
    call POLL
    > FA seq=1
    tick 4
    > FA seq=1
    < FA ack=1                      # their FIN, not acknowledging ours
    > A seq=1 ack=2
    call CLOSE
    state CLOSING
    tick 4
    > FA seq=1 ack=2
    conn retries=2
  )");
  std::string rest;
  const std::array<int, 6> waits = {6, 12, 24, 48, 48, 48};
  for (int w : waits) rest += "tick " + std::to_string(w + 1) + "\n > FA seq=1\n";
  rest += "tick 49\n > RA\n call TIMEDOUT\n state CLOSED";
  run(rest);
}

TEST_F(TcpData, RoundTripEstimate) {
  // Acknowledged after 2 ticks of the countdown of 3: sample 2.
  // avg += 2 -> 2; dev += |2| - 4/4 -> 5; rto = 2/8 + 5 = 5.
  run(R"(
    app send=a
    poll
    call POLL
    > PA data=a
    tick 2
    < A
    call ACKED
    conn rtt_avg=2 rtt_dev=5 rto=5 timer=5
    app send=b
    poll
    call POLL
    > PA data=b
    < A
    call ACKED
    # At once: sample 0. avg 2; dev += 0 - 5/4 -> 4; rto 4.
    conn rtt_avg=2 rtt_dev=4 rto=4 timer=4
    app send=c
    poll
    call POLL
    > PA data=c
    tick 5
    call REXMIT
    > PA data=c
    < A
    call ACKED
    # Acknowledged after a retransmission: no sample.
    conn rtt_avg=2 rtt_dev=4 rto=4 timer=4
  )");
  finish();
}

}  // namespace
