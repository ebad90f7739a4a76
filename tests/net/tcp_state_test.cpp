// The state machine's transitions, one row per arrow of the state table:
// each starts from a connection built directly in its state (or from no
// connection) and states the exchange that moves it on.
#include <gtest/gtest.h>

#include "tests/support/tcp_fixture.h"

namespace {

inline constexpr int FROM_NOTHING = -1;

struct tcp_transition {
  const char* name;
  int from;            // a TCP_ state built directly, or FROM_NOTHING
  const char* script;  // the event and everything it makes happen
  const char* to;      // the state afterwards
};

const tcp_transition tcp_transitions[] = {
    {"SynToListeningPort", FROM_NOTHING,
     "listen 80\n < S\n > SA seq=0 ack=1 mss=746 off=6 win=32768\n no-call", "SYN-RCVD"},
    {"Connect", FROM_NOTHING,
     "connect 8080\n > S seq=0 mss=746\n conn retries=1 timer=3", "SYN-SENT"},
    {"SynRcvdAckOfSynAck", TCP_SYN_RCVD, "listen 80\n < A\n call CONNECTED state=NULL\n > -", "ESTABLISHED"},
    {"SynSentSynAck", TCP_SYN_SENT, "< SA seq=0\n call CONNECTED|NEWDATA data=\n > A seq=1 ack=1", "ESTABLISHED"},
    {"SynSentOtherSegment", TCP_SYN_SENT, "< A\n call ABORT\n > RA seq=1 ack=2", "CLOSED"},
    {"EstablishedFin", TCP_ESTABLISHED, "< FA\n call CLOSE\n > FA seq=1 ack=2", "LAST-ACK"},
    {"EstablishedAppCloses", TCP_ESTABLISHED, "app close\n tick\n call POLL\n > FA seq=1 ack=1", "FIN-WAIT-1"},
    {"EstablishedAppAborts", TCP_ESTABLISHED, "app abort\n tick\n call POLL\n > RA seq=1 ack=1", "CLOSED"},
    {"FinWait1AckOfFin", TCP_FIN_WAIT_1, "< A\n > -\n no-call", "FIN-WAIT-2"},
    {"FinWait1FinWithAck", TCP_FIN_WAIT_1, "< FA\n > A seq=2 ack=2\n call CLOSE", "TIME-WAIT"},
    {"FinWait1FinWithoutAck", TCP_FIN_WAIT_1, "< FA ack=1\n > A seq=1 ack=2\n call CLOSE", "CLOSING"},
    {"FinWait2Fin", TCP_FIN_WAIT_2, "< FA\n > A seq=1 ack=2\n call CLOSE", "TIME-WAIT"},
    {"ClosingAckOfFin", TCP_CLOSING, "< A\n > -\n no-call", "TIME-WAIT"},
    {"LastAckAckOfFin", TCP_LAST_ACK, "< A\n call CLOSE\n > -", "CLOSED"},
    // TIME-WAIT starts its count at 0; FIN-WAIT-2 goes on from the
    // countdown it had (3 in the fixture).
    // The program of a TIME-WAIT connection heard its close already; the one
    // of FIN-WAIT-2 hears nothing until the peer's FIN, so it is told here.
    {"TimeWaitAges", TCP_TIME_WAIT, "tick 119\n state TIME-WAIT\n tick\n > -\n no-call", "CLOSED"},
    {"FinWait2Ages", TCP_FIN_WAIT_2, "tick 116\n state FIN-WAIT-2\n no-call\n tick\n > -\n call TIMEDOUT", "CLOSED"},
};

class TcpTransition : public TcpTest, public ::testing::WithParamInterface<tcp_transition> {};

TEST_P(TcpTransition, MovesOn) {
  const tcp_transition& t = GetParam();
  if (t.from != FROM_NOTHING) {
    tcp_conn* c = s.fixture(static_cast<u8>(t.from));
    if (t.from == TCP_TIME_WAIT) c->tcp_timer = 0;
  }
  run(t.script);
  run(std::string("state ") + t.to);
  // Whatever is left open goes with a reset from the peer, so the slot must
  // come back to CLOSED through the stack itself.
  if (tcp_conn* c = s.conn()) {
    bool owned = c->owner_pid != EK_ID_ALL;
    run(std::string(c->tcp_state == TCP_SYN_SENT ? "< RA\n" : "< R\n") + (owned ? "call ABORT\n" : "") +
        "state CLOSED\n > -");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TcpTransition, ::testing::ValuesIn(tcp_transitions),
                         [](const ::testing::TestParamInfo<tcp_transition>& i) { return std::string(i.param.name); });

// Resets: accepted only with the exact sequence number (in SYN-SENT: only
// when they acknowledge our SYN); one outside the window changes nothing
// and gets no answer, one inside it a challenge ACK (RFC 5961) and nothing
// else. The accepted one closes the connection from any state.
class TcpReset : public TcpTest, public ::testing::WithParamInterface<u8> {};

TEST_P(TcpReset, OnlyTheExactOneCloses) {
  u8 state = GetParam();
  s.fixture(state);
  std::string ignored = state == TCP_SYN_SENT ? "< R\n < RA ack=0\n < RA ack=2\n"
                                              : "< R seq=0\n < RA seq=100000\n";
  std::string challenged = state == TCP_SYN_SENT ? "" : "< R seq=2\n > A ack=1\n no-call\n";
  std::string accepted = state == TCP_SYN_SENT ? "< RA seq=77 ack=1\n" : "< R\n";
  run(ignored + "> -\n no-call\n no-log\n" + challenged + "state " + tcp_state_text[state] + "\n" + accepted +
      "log tcp: got reset, aborting connection.\n call ABORT state=SET\n > -\n state CLOSED");
}

INSTANTIATE_TEST_SUITE_P(States, TcpReset,
                         ::testing::Values(TCP_SYN_RCVD, TCP_SYN_SENT, TCP_ESTABLISHED, TCP_FIN_WAIT_1,
                                           TCP_FIN_WAIT_2, TCP_CLOSING, TCP_TIME_WAIT, TCP_LAST_ACK),
                         [](const ::testing::TestParamInfo<u8>& i) {
                           std::string n = tcp_state_text[i.param];
                           for (char& ch : n) if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
