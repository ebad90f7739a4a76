// TCP input: one received segment, from the checksum to the application call
// and the answer it leaves in pkt_buf.
//
// Map (read in this order):
//   tcp_input            checksum, header bounds, demultiplexing, the
//                        TIME-WAIT take-over, passive open, a cookie's
//                        ACK or reset answer
//   tcp_passive_open     a SYN for a listening port: a slot in SYN-RCVD and
//                        the SYN-ACK, or (no slot) tcp_cookie_reply
//   tcp_cookie_open      the ACK of a SYN cookie: the connection, established
//   tcp_segment          a segment for a known connection: the acceptance
//                        step, then the function of its state
//   tcp_accept           reset, SYN, sequence and window checks (RFC 5961),
//                        then the acknowledgement
//   tcp_syn_rcvd         the ACK that completes a passive open
//   tcp_syn_sent         the SYN-ACK that completes an active open
//   tcp_established      data, urgent bytes, window and the peer's FIN
//   tcp_fin_wait_1, tcp_fin_wait_2, tcp_closing, tcp_last_ack
//                        the closing states (TIME-WAIT only acknowledges)
//   tcp_parse_options    the MSS option of a SYN or SYN-ACK, the timestamps
//                        option of a SYN
//   tcp_take_timestamp   the peer's timestamp of a segment in order
//   tcp_rtt_sample       round-trip estimate (Jacobson's, in ticks)
//
// Follows RFC 793 for the states and transitions, with the simplifications
// this stack is built on (say so before "fixing" them): exactly one segment
// in flight, no queueing of out-of-order segments (they are answered with an
// ACK and dropped; the peer repeats them), no simultaneous open, no window
// of our own beyond the advertised constant. Of the options, the MSS and
// timestamps (RFC 7323, when the peer's SYN offers them, without PAWS) are
// taken; everything else is skipped.
//
// A peer that only guesses is kept out (RFC 5961), and a real one is not:
// - a reset tears a connection down only when its sequence number is
//   exactly rcv_next (in SYN-SENT: when it acknowledges our SYN); one
//   elsewhere in the window gets a challenge ACK, which a real peer answers
//   with a reset that is exactly in order;
// - a SYN on a synchronized connection gets a challenge ACK, whatever its
//   sequence number;
// - a segment whose acknowledgement is ahead of what we sent, or further
//   back than any window, is dropped with a challenge ACK;
// - a bare segment from outside the window (a keep-alive, a zero-window
//   probe) is answered with an ACK, as RFC 793 says of every unacceptable
//   segment but a reset.
// All these ACKs share one allowance per connection and tick. Initial
// sequence numbers are RFC 6528's (tcp_isn.cpp). A SYN that finds every
// slot taken has one given up for it (tcp_take_slot_for: FIN-WAIT-2, the
// oldest half-open one as RFC 4987 says, or the oldest of a peer holding
// far more slots than its own), else it is answered with a SYN cookie
// (tcp_cookie.cpp). Each connection's timestamps carry an offset of its own
// (RFC 7323 section 7.1). A SYN that
// arrives for a connection in TIME-WAIT with a sequence number beyond it
// starts a new connection (RFC 1122, 4.2.2.13), because clients reuse their
// ports long before our 60 s are over.
//
// Every length read from the segment (data offset, option lengths, urgent
// pointer) is bounded by the IP length, which IP input has already bounded
// by what was received, so nothing is read or written outside pkt_buf.
#include <cstring>

#include "kernel/clock.h"
#include "kernel/log.h"
#include "net/tcp.h"

namespace {

void tcp_drop(const char* why) {
  if (why != nullptr) log_line(why);
  pkt_len = 0;
}

bool tcp_port_listened(u16 port) {
  for (u16 p : listen_ports) {
    if (p != 0 && p == port) return true;
  }
  return false;
}

// The options of a segment lie at pkt_buf + 54, opt_len bytes (at most 40,
// inside the packet). Calls f(kind, value, len) for each well-formed one;
// a malformed list (a length below 2 or running past the header) ends the
// scan there.
template <typename F>
void tcp_scan_options(u16 opt_len, F f) {
  const u8* o = pkt_buf + NET_TCP_DATA;
  u16 i = 0;
  while (i < opt_len) {
    u8 kind = o[i];
    if (kind == 0) return;  // end of list
    if (kind == 1) {        // no-operation
      ++i;
      continue;
    }
    if (i + 1 >= opt_len) return;
    u8 len = o[i + 1];
    if (len < 2 || i + len > opt_len) return;
    f(kind, o + i + 2, len);
    i = static_cast<u16>(i + len);
  }
}

// The MSS lowers mss and initial_mss, never raises them past our own 746.
// Timestamps are taken from a peer's SYN only (take_ts): our own SYN does
// not offer them, so a SYN-ACK that carries them is not heeded. With them
// every segment of ours loses their length of payload.
void tcp_parse_options(tcp_conn& c, u16 opt_len, bool take_ts) {
  c.ts_ok = 0;
  tcp_scan_options(opt_len, [&](u8 kind, const u8* v, u8 len) {
    if (kind == 2 && len == 4) {
      u16 mss = static_cast<u16>((v[0] << 8) | v[1]);
      // A peer offering 0 would leave us unable to send a byte; like other
      // stacks we then keep the default.
      if (mss == 0) return;
      if (mss > TCP_MSS) mss = TCP_MSS;
      c.mss = mss;
      c.initial_mss = mss;
    } else if (kind == 8 && len == 10 && take_ts) {
      c.ts_ok = 1;
      c.ts_recent = tcp_get32(v);
    }
  });
  // Room for at least one byte after the option.
  if (c.ts_ok != 0 && c.initial_mss <= TCP_TS_OPTION_LEN) c.ts_ok = 0;
  if (c.ts_ok != 0) {
    c.initial_mss = static_cast<u16>(c.initial_mss - TCP_TS_OPTION_LEN);
    c.mss = c.initial_mss;
  }
}

// The echo is of the latest segment that came in order, so the peer's
// round-trip time covers the copy that arrived, a retransmission too (RFC
// 7323's rule for a sender, which without timestamps may take no sample
// from a retransmitted segment and backs its time-out off on every loss).
void tcp_take_timestamp(tcp_conn& c, u16 opt_len) {
  tcp_scan_options(opt_len, [&](u8 kind, const u8* v, u8 len) {
    if (kind == 8 && len == 10) c.ts_recent = tcp_get32(v);
  });
}

// Jacobson's estimator on bytes, as the record keeps it: rtt_avg scaled by
// 8, rtt_dev by 4, m the signed sample. Only for segments acknowledged
// without retransmission (Karn), so the sample is unambiguous.
void tcp_rtt_sample(tcp_conn& c) {
  s8 m = static_cast<s8>(c.rto - c.tcp_timer);
  m = static_cast<s8>(m - (c.rtt_avg >> 3));
  c.rtt_avg = static_cast<u8>(c.rtt_avg + m);
  if (m < 0) m = static_cast<s8>(-m);
  m = static_cast<s8>(m - (c.rtt_dev >> 2));
  c.rtt_dev = static_cast<u8>(c.rtt_dev + m);
  c.rto = static_cast<u8>((c.rtt_avg >> 3) + c.rtt_dev);
}

// Puts the bytes the application is to see at pkt_buf + 54, where app_data
// points during every call: behind options and skipped urgent bytes they
// would otherwise start late, and a program that builds its answer in place
// from app_data would write past the buffer.
void tcp_payload_to_front(u16 skip, u16 len) {
  if (skip != 0 && len != 0) std::memmove(pkt_buf + NET_TCP_DATA, pkt_buf + NET_TCP_DATA + skip, len);
  app_data = pkt_buf + NET_TCP_DATA;
}

void tcp_advance_rcv(tcp_conn& c, u32 n) { tcp_put32(c.rcv_next, tcp_get32(c.rcv_next) + n); }

// The peer's end of the received segment, in a fresh record: ports and
// address, and our window as its program will have it.
tcp_conn tcp_record_from_segment() {
  tcp_conn n{};
  std::memcpy(&n.local_port, pkt_buf + NET_TCP_DSTPORT, 2);
  std::memcpy(&n.remote_port, pkt_buf + NET_TCP_SRCPORT, 2);
  std::memcpy(&n.remote_addr, pkt_buf + NET_IP_SRC, 4);
  n.opened = clock_ms();
  n.tcp_timer = TCP_RTO_INIT;
  n.rto = TCP_RTO_INIT;
  n.rtt_dev = TCP_ACCEPT_RTT_DEV;
  n.mss = TCP_MSS;
  n.initial_mss = TCP_MSS;
  // Nobody owns it until it is established and handed to the listener, so
  // no call of a reset or time-out before that reaches a program.
  n.owner_pid = EK_ID_ALL;
  // A held port's program has no room now: our window says so, and the
  // peer keeps its request until the program restarts the connection.
  n.tcp_state = tcpip_held(n.local_port) ? static_cast<u8>(TCP_STOPPED) : static_cast<u8>(0);
  return n;
}

u8 tcp_half_open() {
  u8 n = 0;
  for (const tcp_conn& c : tcp_conns) n = static_cast<u8>(n + (tcp_state_of(c) == TCP_SYN_RCVD));
  return n;
}

// No slot for the SYN: in a flood, a SYN-ACK whose sequence number is the
// cookie, and nothing kept. The connection is made when its ACK brings the
// cookie back (tcp_cookie_open). It offers no timestamps, which would need
// state, and an open window even for a held port: the peer's probes of a
// closed one would not carry the cookie back.
void tcp_cookie_reply(tcp_conn& n, u32 seq) {
  if (tcp_half_open() < TCP_COOKIE_HALF_OPEN) {
    // No reset: the peer's SYN retransmission may find a slot later.
    tcp_drop("tcp: found no unused connections.");
    return;
  }
  u16 peer_mss = n.ts_ok != 0 ? static_cast<u16>(n.initial_mss + TCP_TS_OPTION_LEN) : n.initial_mss;
  n.ts_ok = 0;
  n.tcp_state = TCP_SYN_RCVD;
  tcp_put32(n.snd_next, tcp_cookie_make(n, seq, peer_mss));
  log_line("tcp: no slot for a SYN, answered with a cookie.");
  tcp_send_syn(n, TCP_SYN | TCP_ACK);
}

void tcp_passive_open(u32 seq, u16 opt_len) {
  // Filled from the SYN before a slot is chosen: the choice may call a
  // program about a connection it gives up.
  tcp_conn n = tcp_record_from_segment();
  n.tcp_state = static_cast<u8>(n.tcp_state | TCP_SYN_RCVD);
  tcp_put32(n.snd_next, tcp_isn(host_addr, n.local_port, n.remote_addr, n.remote_port));
  n.unacked_len = 1;
  tcp_put32(n.rcv_next, seq + 1);
  tcp_parse_options(n, opt_len, true);
  if (n.ts_ok != 0) {
    n.ts_offset = tcp_tuple_hash(host_addr, n.local_port, n.remote_addr, n.remote_port, NET_HASH_TS_OFFSET, 0);
  }
  tcp_conn* c = tcp_take_slot_for(n.remote_addr, false);
  if (c == nullptr) {
    tcp_cookie_reply(n, seq);
    return;
  }
  *c = n;
  cur_conn = c;
  tcp_send_syn(*c, TCP_SYN | TCP_ACK);
}

// A bare ACK (or data) for a listening port that no connection has: if it
// acknowledges one of our cookies, the connection its SYN asked for is made
// now, established at once, as from SYN-RCVD. False when it does not.
bool tcp_cookie_open(u8 flags, u32 seq, u16 opt_len, u16 payload) {
  if ((flags & (TCP_SYN | TCP_RST | TCP_ACK)) != TCP_ACK) return false;
  tcp_conn n = tcp_record_from_segment();
  u32 ack = tcp_get32(pkt_buf + NET_TCP_ACK);
  u16 mss = tcp_cookie_check(n, seq - 1, ack - 1);
  if (mss == 0) return false;
  tcp_conn* c = tcp_take_slot_for(n.remote_addr, true);
  if (c == nullptr) {
    // No reset: the peer sends again, and the cookie is good for a while.
    tcp_drop("tcp: no slot for a SYN cookie's connection.");
    return true;
  }
  n.tcp_state = static_cast<u8>(n.tcp_state | TCP_ESTABLISHED);
  tcp_put32(n.snd_next, ack);
  tcp_put32(n.rcv_next, seq);
  n.mss = mss;
  n.initial_mss = mss;
  *c = n;
  cur_conn = c;
  app_flags = 0;
  u8 ev = APPF_CONNECTED;
  pkt_len = 0;
  // A held port's connection takes its data only once restarted; the peer
  // sends it again.
  if (payload != 0 && !tcp_is_stopped(*c)) {
    tcp_payload_to_front(opt_len, payload);
    pkt_len = payload;
    ev |= APPF_NEWDATA;
    tcp_advance_rcv(*c, payload);
  }
  tcp_call(ev);
  return true;
}

// ESTABLISHED, after the acknowledgement was processed. ev holds APPF_ACKED
// if it was.
void tcp_established(tcp_conn& c, u8 flags, u8 ev, u16 opt_len, u16 payload) {
  bool stopped = tcp_is_stopped(c);
  if ((flags & TCP_FIN) != 0 && !stopped) {
    // Our segment still in flight: take neither the data nor the FIN. The
    // peer repeats both, and by then the close can be answered at once.
    if (c.unacked_len != 0) {
      tcp_drop(nullptr);
      return;
    }
    tcp_payload_to_front(opt_len, payload);
    tcp_advance_rcv(c, static_cast<u32>(payload) + 1);
    pkt_len = payload;
    app_flags = static_cast<u8>(APPF_CLOSE | (payload != 0 ? APPF_NEWDATA : 0));
    app_send_len = 0;
    // The program gets no say: its FIN goes out with our ACK of theirs.
    tcpip_app_call();
    app_send_len = 0;
    c.unacked_len = 1;
    tcp_set_state(c, TCP_LAST_ACK);
    c.retries = 0;
    tcp_send(c, TCP_FIN | TCP_ACK);
    return;
  }
  u16 deliver = 0;
  if (payload != 0 && !stopped) {
    // Urgent bytes are skipped, never delivered. They are still received:
    // rcv_next covers the whole segment, or the peer would send the tail
    // again and the program would see it twice.
    u16 skip = 0;
    if ((flags & TCP_URG) != 0) {
      skip = net_get16(NET_TCP_URGENT);
      if (skip > payload) skip = payload;
    }
    deliver = static_cast<u16>(payload - skip);
    tcp_payload_to_front(static_cast<u16>(opt_len + skip), deliver);
    tcp_advance_rcv(c, payload);
    if (deliver != 0) ev |= APPF_NEWDATA;
    else tcp_ack_owed = true;
  }
  pkt_len = deliver;
  // The peer's window bounds our next segment; a window of 0 would stop us
  // for good (we never probe), so it means "as agreed".
  u16 window = net_get16(NET_TCP_WINDOW);
  c.mss = (window == 0 || window > c.initial_mss) ? c.initial_mss : window;
  if ((ev & (APPF_ACKED | APPF_NEWDATA)) != 0) {
    tcp_call(ev);
  } else if (tcp_ack_owed) {
    tcp_ack_owed = false;
    tcp_send(c, TCP_ACK);
  } else {
    // Duplicate acknowledgements and window updates: nothing to do.
    tcp_drop(nullptr);
  }
}

// The acceptance step of a segment for a known connection: resets, SYNs,
// the sequence and window checks of RFC 793 and RFC 5961, then the
// acknowledgement. Returns false when the segment has been answered or
// dropped here; otherwise ev holds APPF_ACKED if everything in flight is now
// acknowledged, and pkt_len the payload.
[[nodiscard]] bool tcp_accept(tcp_conn& c, u8 flags, u32 seq, u16 opt_len, u16 payload, u8& ev) {
  u8 state = tcp_state_of(c);
  u32 ack = tcp_get32(pkt_buf + NET_TCP_ACK);
  u32 rcv = tcp_get32(c.rcv_next);
  bool synchronized = state != TCP_SYN_SENT && state != TCP_SYN_RCVD;

  if ((flags & TCP_RST) != 0) {
    if (state == TCP_SYN_SENT ? (flags & TCP_ACK) != 0 && ack == tcp_get32(c.snd_next) + 1 : seq == rcv) {
      tcp_set_state(c, TCP_CLOSED);
      tcp_drop("tcp: got reset, aborting connection.");
      tcp_notify(APPF_ABORT);
    } else if (state != TCP_SYN_SENT && seq - rcv < TCP_WINDOW) {
      // RFC 5961 3.2: in the window but not in order. A real peer answers
      // the challenge with the reset we can take; a guess goes no further.
      tcp_challenge_ack(c);
    } else {
      tcp_drop(nullptr);
    }
    return false;
  }

  // RFC 5961 4.2: "If the SYN bit is set, irrespective of the sequence
  // number, TCP MUST send an ACK (also referred to as challenge ACK) to the
  // remote peer". A peer that really starts over answers it with a reset.
  if ((flags & TCP_SYN) != 0 && synchronized) {
    tcp_challenge_ack(c);
    return false;
  }

  pkt_len = payload;

  // A SYN-ACK to our SYN brings the peer's first sequence number, and a bare
  // ACK occupies no sequence space; everything else must come exactly in
  // order. The acknowledgement of a segment that fails is not looked at.
  bool in_order_needed = !(state == TCP_SYN_SENT && flags == (TCP_SYN | TCP_ACK)) &&
                         (payload != 0 || (flags & (TCP_SYN | TCP_FIN)) != 0);
  if (in_order_needed && seq != rcv) {
    tcp_send(c, TCP_ACK);
    return false;
  }
  if (c.ts_ok != 0 && opt_len != 0 && seq == rcv) tcp_take_timestamp(c, opt_len);
  // A bare segment must still lie in the window (RFC 793). One from before
  // it is a keep-alive or a zero-window probe: its peer waits for the ACK
  // that tells it our window, and without one gives up the connection.
  if (!in_order_needed && state != TCP_SYN_SENT && seq - rcv >= TCP_WINDOW) {
    tcp_challenge_ack(c);
    return false;
  }
  // RFC 5961 5.2: an acknowledgement of data we never sent, or from further
  // back than any window, is no peer's: dropped, data and all.
  if ((flags & TCP_ACK) != 0 && synchronized) {
    u32 una = tcp_get32(c.snd_next);
    if (ack - una > c.unacked_len && una - ack > TCP_MAX_PEER_WINDOW) {
      tcp_challenge_ack(c);
      return false;
    }
  }

  // Only an acknowledgement of everything in flight counts; with one segment
  // outstanding a partial one tells us nothing we could act on.
  ev = 0;
  if ((flags & TCP_ACK) != 0 && c.unacked_len != 0) {
    u32 all = tcp_get32(c.snd_next) + c.unacked_len;
    if (ack == all) {
      tcp_put32(c.snd_next, all);
      if (c.retries == 0) tcp_rtt_sample(c);
      ev = APPF_ACKED;
      c.tcp_timer = c.rto;
      c.unacked_len = 0;
    }
  }
  return true;
}

void tcp_syn_rcvd(tcp_conn& c, u8 ev, u16 opt_len, u16 payload) {
  if ((ev & APPF_ACKED) == 0) {
    tcp_drop(nullptr);
    return;
  }
  tcp_set_state(c, TCP_ESTABLISHED);
  c.unacked_len = 0;
  ev = APPF_CONNECTED;
  if (payload != 0) {
    tcp_payload_to_front(opt_len, payload);
    ev |= APPF_NEWDATA;
    tcp_advance_rcv(c, payload);
  }
  tcp_call(ev);
}

void tcp_syn_sent(tcp_conn& c, u8 flags, u32 seq, u8 ev, u16 opt_len) {
  if ((ev & APPF_ACKED) != 0 && flags == (TCP_SYN | TCP_ACK)) {
    tcp_parse_options(c, opt_len, false);
    tcp_set_state(c, TCP_ESTABLISHED);
    tcp_put32(c.rcv_next, seq + 1);
    c.unacked_len = 0;
    // Data on a SYN-ACK is not taken (nor acknowledged); the peer sends
    // it again. APPF_NEWDATA with nothing makes our ACK of the SYN go out.
    pkt_len = 0;
    tcp_call(APPF_CONNECTED | APPF_NEWDATA);
    return;
  }
  // A segment that does not acknowledge our SYN proves nothing: it may
  // be forged by a host that only guessed the ports, or be left over
  // from an earlier connection of the port pair. As RFC 793 says, it
  // is answered with a reset if it carries an ACK, dropped otherwise,
  // and the opening goes on.
  if ((ev & APPF_ACKED) == 0) {
    if ((flags & TCP_ACK) != 0) tcp_reset_reply();
    else tcp_drop(nullptr);
    return;
  }
  // The peer knows our SYN but answers with something else: it has no
  // connection for us.
  tcp_set_state(c, TCP_CLOSED);
  tcp_reset_reply();
  tcp_notify(APPF_ABORT);
}

void tcp_fin_wait_1(tcp_conn& c, u8 flags, u8 ev, u16 payload) {
  // We have closed: data is acknowledged but goes nowhere.
  tcp_advance_rcv(c, payload);
  if ((flags & TCP_FIN) != 0) {
    if ((ev & APPF_ACKED) != 0) {
      tcp_set_state(c, TCP_TIME_WAIT);
      c.tcp_timer = 0;
      c.unacked_len = 0;
    } else {
      tcp_set_state(c, TCP_CLOSING);
    }
    tcp_advance_rcv(c, 1);
    tcp_send(c, TCP_ACK);
    tcp_notify(APPF_CLOSE);
  } else if ((ev & APPF_ACKED) != 0) {
    // tcp_timer goes on from where it is: FIN-WAIT-2 ages with it.
    tcp_set_state(c, TCP_FIN_WAIT_2);
    c.unacked_len = 0;
    tcp_drop(nullptr);
  } else if (payload != 0) {
    tcp_send(c, TCP_ACK);
  } else {
    tcp_drop(nullptr);
  }
}

void tcp_fin_wait_2(tcp_conn& c, u8 flags, u16 payload) {
  tcp_advance_rcv(c, payload);
  if ((flags & TCP_FIN) != 0) {
    tcp_set_state(c, TCP_TIME_WAIT);
    c.tcp_timer = 0;
    tcp_advance_rcv(c, 1);
    tcp_send(c, TCP_ACK);
    tcp_notify(APPF_CLOSE);
  } else if (payload != 0) {
    tcp_send(c, TCP_ACK);
  } else {
    tcp_drop(nullptr);
  }
}

void tcp_closing(tcp_conn& c, u8 ev) {
  if ((ev & APPF_ACKED) != 0) {
    tcp_set_state(c, TCP_TIME_WAIT);
    c.tcp_timer = 0;
  }
  tcp_drop(nullptr);
}

void tcp_last_ack(tcp_conn& c, u8 ev) {
  tcp_drop(nullptr);
  if ((ev & APPF_ACKED) != 0) {
    tcp_set_state(c, TCP_CLOSED);
    tcp_notify(APPF_CLOSE);
  }
}

// A segment for a known connection: the acceptance step, then the branch of
// the connection's state.
void tcp_segment(tcp_conn& c, u8 flags, u32 seq, u16 opt_len, u16 payload) {
  cur_conn = &c;
  app_flags = 0;
  u8 ev = 0;
  if (!tcp_accept(c, flags, seq, opt_len, payload, ev)) return;
  switch (tcp_state_of(c)) {
    case TCP_SYN_RCVD:
      tcp_syn_rcvd(c, ev, opt_len, payload);
      return;
    case TCP_SYN_SENT:
      tcp_syn_sent(c, flags, seq, ev, opt_len);
      return;
    case TCP_ESTABLISHED:
      tcp_established(c, flags, ev, opt_len, payload);
      return;
    case TCP_FIN_WAIT_1:
      tcp_fin_wait_1(c, flags, ev, payload);
      return;
    case TCP_FIN_WAIT_2:
      tcp_fin_wait_2(c, flags, payload);
      return;
    case TCP_CLOSING:
      tcp_closing(c, ev);
      return;
    case TCP_TIME_WAIT:
      // The peer did not hear our last ACK (or repeats its FIN): again.
      tcp_send(c, TCP_ACK);
      return;
    case TCP_LAST_ACK:
      tcp_last_ack(c, ev);
      return;
    default:
      tcp_drop(nullptr);
      return;
  }
}

}  // namespace

void tcp_challenge_ack(tcp_conn& c) {
  if (c.challenges >= TCP_CHALLENGE_ACKS_PER_TICK) {
    tcp_drop(nullptr);
    return;
  }
  ++c.challenges;
  tcp_send(c, TCP_ACK);
}

void tcp_input() {
  tcp_ack_owed = false;
  app_data = pkt_buf + NET_TCP_DATA;
  // IP input guarantees 40 <= pkt_len <= 786 and pkt_len = the IP length,
  // so the checksum's range lies inside the packet.
  if (pkt_len < NET_TCPIP_HLEN || pkt_len > NET_BUF_SIZE - NET_ETH_HLEN) {
    tcp_drop("tcp: bad header length.");
    return;
  }
  if (tcp_chksum() != 0xFFFF) {
    tcp_drop("tcp: bad checksum.");
    return;
  }
  u16 header = static_cast<u16>((pkt_buf[NET_TCP_OFFSET] >> 4) * 4);
  if (header < NET_TCP_HLEN || header > pkt_len - NET_IP_HLEN) {
    tcp_drop("tcp: bad header length.");
    return;
  }
  u16 opt_len = static_cast<u16>(header - NET_TCP_HLEN);
  u16 payload = static_cast<u16>(pkt_len - NET_IP_HLEN - header);
  u8 flags = pkt_buf[NET_TCP_FLAGS] & TCP_CTL;
  u32 seq = tcp_get32(pkt_buf + NET_TCP_SEQ);
  ip_addr src;
  u16 src_port;
  u16 dst_port;
  std::memcpy(&src, pkt_buf + NET_IP_SRC, 4);
  std::memcpy(&src_port, pkt_buf + NET_TCP_SRCPORT, 2);
  std::memcpy(&dst_port, pkt_buf + NET_TCP_DSTPORT, 2);

  tcp_conn* found = nullptr;
  for (tcp_conn& c : tcp_conns) {
    if (tcp_state_of(c) != TCP_CLOSED && c.local_port == dst_port && c.remote_port == src_port &&
        net_ip_eq(c.remote_addr, src)) {
      found = &c;
      break;
    }
  }
  // The peer starts over on the port pair we still hold in TIME-WAIT, with
  // a sequence number past the old connection's: that one is over, so the
  // record is given up and the SYN is taken as for a listening port.
  if (found != nullptr && tcp_state_of(*found) == TCP_TIME_WAIT && flags == TCP_SYN &&
      static_cast<s32>(seq - tcp_get32(found->rcv_next)) > 0) {
    tcp_set_state(*found, TCP_CLOSED);
    found = nullptr;
  }
  if (found != nullptr) {
    tcp_segment(*found, flags, seq, opt_len, payload);
    return;
  }
  if (flags == TCP_SYN && tcp_port_listened(dst_port)) {
    tcp_passive_open(seq, opt_len);
    return;
  }
  if (tcp_port_listened(dst_port) && tcp_cookie_open(flags, seq, opt_len, payload)) return;
  tcp_reset_reply();
}
