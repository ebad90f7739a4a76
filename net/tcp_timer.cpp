// TCP's clock: the periodic processing of one slot per call (every slot once
// per 500 ms tick) and the poll that lets a program send between ticks.
//
// Per slot and tick, in this order: the challenge-ACK allowance is renewed;
// TIME-WAIT and FIN-WAIT-2 age toward 120 ticks (60 s, twice a generous
// segment lifetime) and are then freed (FIN-WAIT-2's program told it timed
// out); a slot with something in flight counts its retransmission countdown
// down and, at the tick after it has reached 0, sends the outstanding
// segment again with exponential back-off (3, 6, 12, 24, 48, 48 ... ticks)
// or gives the connection up; an idle ESTABLISHED connection polls its
// program.
#include <algorithm>

#include "net/tcp.h"

namespace {

void tcp_retransmit(tcp_conn& c) {
  u8 state = tcp_state_of(c);
  bool opening = state == TCP_SYN_SENT || state == TCP_SYN_RCVD;
  if (c.retries >= TCP_MAX_RETRIES || (opening && c.retries >= TCP_MAX_SYN_RETRIES)) {
    tcp_set_state(c, TCP_CLOSED);
    tcp_send_reset(c);
    tcp_notify(APPF_TIMEDOUT);
    return;
  }
  c.tcp_timer = static_cast<u8>(TCP_RTO_INIT << std::min<u8>(c.retries, TCP_BACKOFF_MAX_SHIFT));
  ++c.retries;
  switch (state) {
    case TCP_SYN_RCVD:
      tcp_send_syn(c, TCP_SYN | TCP_ACK);
      return;
    case TCP_SYN_SENT:
      // Also how the first SYN of an opened connection leaves (tcp_poll).
      tcp_send_syn(c, TCP_SYN);
      return;
    case TCP_ESTABLISHED:
      // The data is not kept here: the program supplies it again.
      tcp_call_rexmit();
      return;
    case TCP_FIN_WAIT_1:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      tcp_send(c, TCP_FIN | TCP_ACK);
      return;
    default:
      return;
  }
}

}  // namespace

void tcp_periodic() {
  pkt_len = 0;
  app_send_len = 0;
  app_data = pkt_buf + NET_TCP_DATA;
  tcp_ack_owed = false;
  if (cur_conn == nullptr) return;
  tcp_conn& c = *cur_conn;
  c.challenges = 0;
  u8 state = tcp_state_of(c);
  if (state == TCP_TIME_WAIT || state == TCP_FIN_WAIT_2) {
    // FIN-WAIT-2 ages too: a peer that never sends its FIN must not hold
    // the slot for ever.
    ++c.tcp_timer;
    if (c.tcp_timer >= TCP_TIME_WAIT_TICKS) {
      tcp_set_state(c, TCP_CLOSED);
      // TIME-WAIT's program heard the close when it began. FIN-WAIT-2's
      // closed first and has heard nothing since: without this call a
      // peer that never sends its FIN leaves the program holding
      // whatever it keeps for the connection, for good.
      if (state == TCP_FIN_WAIT_2) tcp_notify(APPF_TIMEDOUT);
    }
    return;
  }
  if (state == TCP_CLOSED) return;
  if (c.unacked_len != 0) {
    if (c.tcp_timer != 0) {
      --c.tcp_timer;
      return;
    }
    tcp_retransmit(c);
    return;
  }
  if (state == TCP_ESTABLISHED) tcp_call(APPF_POLL);
}

void tcp_poll() {
  pkt_len = 0;
  app_data = pkt_buf + NET_TCP_DATA;
  tcp_ack_owed = false;
  tcp_conn* c = cur_conn;
  if (c == nullptr) return;
  // A connection just opened has sent nothing yet (retries 0 in SYN-SENT):
  // its SYN leaves now, exactly as the countdown's first expiry would send
  // it, instead of up to two ticks (a second) later.
  if (tcp_state_of(*c) == TCP_SYN_SENT && c->retries == 0) {
    tcp_retransmit(*c);
    return;
  }
  if (tcp_state_of(*c) != TCP_ESTABLISHED || c->unacked_len != 0) return;
  tcp_call(APPF_POLL);
}
