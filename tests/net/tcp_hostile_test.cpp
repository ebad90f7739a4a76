// Malformed segments for an established connection: each is dropped with
// its log line, nothing is sent, nobody is called, and the connection goes
// on exactly where it was (the next proper segment is taken in order).
#include <gtest/gtest.h>

#include "tests/support/tcp_fixture.h"

namespace {

struct tcp_hostile_case {
  const char* name;
  const char* segment;  // a "<" line
  const char* log;
};

const tcp_hostile_case tcp_hostile_cases[] = {
    {"BadChecksum", "< PA data=xx badsum", "tcp: bad checksum."},
    {"DataOffsetZero", "< PA off=0 data=xxxxxxxx", "tcp: bad header length."},
    {"DataOffsetBelowFive", "< PA off=4 data=xxxxxxxx", "tcp: bad header length."},
    // The header would be 60 bytes; the packet has 20 + 2.
    {"DataOffsetPastThePacket", "< PA off=15 data=xx", "tcp: bad header length."},
    {"SynWithOffsetPastThePacket", "< S off=15", "tcp: bad header length."},
    {"FinWithOffsetPastThePacket", "< FA off=6", "tcp: bad header length."},
};

class TcpHostile : public TcpTest, public ::testing::WithParamInterface<tcp_hostile_case> {};

TEST_P(TcpHostile, DroppedWithoutATrace) {
  const tcp_hostile_case& c = GetParam();
  s.fixture(TCP_ESTABLISHED);
  run(std::string("listen 80\n") + c.segment + "\n > -\n no-call\n log " + c.log +
      "\n state ESTABLISHED\n conn unacked=0 mss=746\n"
      " < PA data=ok\n call NEWDATA data=ok\n > A seq=1 ack=3\n"
      " < R\n call ABORT\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpHostile, ::testing::ValuesIn(tcp_hostile_cases),
                         [](const ::testing::TestParamInfo<tcp_hostile_case>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// What a blind attacker can send into an established connection (RFC 5961)
// and the stale segments a real peer sends (RFC 793: keep-alives, probes):
// each is answered with one ACK that says where we are, and changes nothing
// else. Nobody is called, and the connection goes on exactly where it was.
struct tcp_challenge_case {
  const char* name;
  const char* segment;  // a "<" line; our ISS + 1 is snd_next, nothing in flight
};

const tcp_challenge_case tcp_challenge_cases[] = {
    {"ResetInTheWindow", "< R seq=2"},
    {"ResetAtTheWindowsLastByte", "< RA seq=32768"},
    {"SynInOrder", "< S"},
    {"SynAnywhere", "< S seq=900000"},
    {"SynAck", "< SA"},
    {"DataAcknowledgingWhatWasNeverSent", "< PA ack=2 data=evil"},
    {"DataAcknowledgingFromBeforeAnyWindow", "< PA ack=-70000 data=evil"},
    {"FinAcknowledgingWhatWasNeverSent", "< FA ack=100"},
    {"KeepAlive", "< A seq=0"},
    {"KeepAliveWithAByte", "< A seq=0 data=k"},
    {"BareAckBeyondTheWindow", "< A seq=40000"},
};

class TcpChallenge : public TcpTest, public ::testing::WithParamInterface<tcp_challenge_case> {};

TEST_P(TcpChallenge, AnsweredWithOneAckAndIgnored) {
  s.fixture(TCP_ESTABLISHED);
  run(std::string(GetParam().segment) +
      "\n > A seq=1 ack=1 win=32768\n no-call\n no-log\n state ESTABLISHED\n conn unacked=0\n"
      " < PA data=ok\n call NEWDATA data=ok\n > A seq=1 ack=3\n"
      " < R\n call ABORT\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpChallenge, ::testing::ValuesIn(tcp_challenge_cases),
                         [](const ::testing::TestParamInfo<tcp_challenge_case>& i) { return std::string(i.param.name); });

using TcpDefence = TcpTest;

// A client closes while our data is in flight, so its FIN is dropped, then
// resets just past that FIN. The challenge ACK draws the reset that lands,
// instead of the record being held until our retransmissions give up.
TEST_F(TcpDefence, ResetPastADroppedFinLandsThroughTheChallenge) {
  s.fixture(TCP_ESTABLISHED);
  run(R"(
    app send=page
    poll
    call POLL
    > PA seq=1 ack=1 data=page
    < FA ack=1                      # acknowledges nothing: our data is still out
    > -
    no-call
    < R seq=2
    > A seq=1 ack=1
    no-call
    state ESTABLISHED
    < R                             # what a Linux peer answers: seq = our ack
    call ABORT
    state CLOSED
  )");
}

// An acknowledgement a little behind ours is an old one, not a forgery: the
// data it comes with is taken.
TEST_F(TcpDefence, DataWithAnOldAcknowledgementIsTaken) {
  s.fixture(TCP_ESTABLISHED);
  run("< PA ack=-1000 data=ok\n call NEWDATA data=ok\n > A seq=1 ack=3\n < R\n call ABORT\n state CLOSED");
}

// Five challenge ACKs per connection and tick, then silence until the next
// tick; another connection keeps its own allowance.
TEST_F(TcpDefence, ChallengeAcksAreLimitedPerConnectionAndTick) {
  s.fixture(TCP_ESTABLISHED);
  std::string script;
  for (int i = 0; i < TCP_CHALLENGE_ACKS_PER_TICK; ++i) script += "< R seq=2\n > A seq=1 ack=1\n";
  script += "< R seq=2\n < S\n < A seq=0\n > -\n";
  run(script);
  s.peer_port = 40001;
  s.fixture(TCP_ESTABLISHED, 1);
  run("< R seq=2\n > A seq=1 ack=1\n < R\n call ABORT\n state CLOSED");
  s.peer_port = NETF_TCP_PEER_PORT;
  run("tick\n call POLL\n < R seq=2\n > A seq=1 ack=1\n < R\n call ABORT\n state CLOSED");
}

// While stopped the window is 0: the peer probes with a byte-less segment
// from before rcv_next and must hear an answer each time, or it gives the
// connection up; once restarted, the answer carries the open window.
TEST_F(TcpDefence, ZeroWindowProbesAreAnswered) {
  tcp_conn* c = s.fixture(TCP_ESTABLISHED);
  c->tcp_state |= TCP_STOPPED;
  run("< A seq=0\n > A seq=1 ack=1 win=0\n no-call\n < A seq=0\n > A seq=1 ack=1 win=0");
  forget();
  netf_as(*s.app, [&] { tcpip_restart(c); });
  ASSERT_EQ(netf_sent.size(), 1u);  // the window update
  EXPECT_EQ(netf_sent[0].get16(NET_TCP_WINDOW), TCP_WINDOW);
  run("< A seq=0\n > A seq=1 ack=1 win=32768\n < R\n call ABORT\n state CLOSED");
}

}  // namespace
