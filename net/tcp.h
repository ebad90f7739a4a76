// What the TCP files share among themselves (tcp_input.cpp, tcp_output.cpp,
// tcp_timer.cpp, tcp_conn.cpp). Nothing outside net/tcp*.cpp uses it: the
// rest of the stack reaches TCP only through tcp_input, tcp_periodic,
// tcp_poll and the connection calls declared in net/net.h.
#pragma once

#include "net/net.h"

// 32-bit sequence numbers stored as four big-endian bytes (the records and
// the header fields). Arithmetic on the u32 wraps modulo 2^32 as TCP needs.
inline u32 tcp_get32(const u8* p) {
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
         (static_cast<u32>(p[2]) << 8) | p[3];
}
inline void tcp_put32(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

inline u8 tcp_state_of(const tcp_conn& c) { return c.tcp_state & TCP_STATE_MASK; }
inline bool tcp_is_stopped(const tcp_conn& c) { return (c.tcp_state & TCP_STOPPED) != 0; }
// The states in which the peer may still send us data: the ones whose
// window it needs to know.
inline bool tcp_peer_sends(const tcp_conn& c) {
  u8 s = tcp_state_of(c);
  return s == TCP_ESTABLISHED || s == TCP_FIN_WAIT_1 || s == TCP_FIN_WAIT_2;
}

// Moves a connection to state s. The TCP_STOPPED bit belongs to the
// application and survives every move except the one to CLOSED, which hands
// the slot back clean for its next connection.
inline void tcp_set_state(tcp_conn& c, u8 s) {
  c.tcp_state = s == TCP_CLOSED ? static_cast<u8>(TCP_CLOSED) : static_cast<u8>(s | (c.tcp_state & TCP_STOPPED));
}

// The slot for a new connection, passive or active: the first CLOSED record
// in table order, else the TIME-WAIT record that has aged longest (the
// first of equals), else null.
[[nodiscard]] tcp_conn* tcp_take_slot();
// The slot for a new connection with peer: tcp_take_slot's, else one given
// up for it (a FIN-WAIT-2 connection, a half-open one as RFC 4987's
// "recycling the oldest half-open", or the oldest of a peer holding
// TCP_PEER_MARGIN more slots than this one), so that neither a flood of
// forged SYNs nor one client's many connections hold every slot. verified:
// the peer has proved its address (a SYN cookie's ACK) or the connection is
// our own; such a newcomer may take a half-open slot of any age. Null when
// no slot may be taken. The program of a connection given up is told
// (APPF_TIMEDOUT, APPF_ABORT) before this returns.
[[nodiscard]] tcp_conn* tcp_take_slot_for(const ip_addr& peer, bool verified);

// SYN cookies (tcp_cookie.cpp). tcp_cookie_make: the cookie for a SYN from
// the peer of n (its ports and address) with first sequence number
// peer_isn, offering peer_mss; it also opens the time in which cookies are
// taken back. tcp_cookie_check: the MSS the cookie encodes when it is one
// of ours for that SYN and still good, else 0. tcp_cookie_forget: no cookie
// is taken until the next is made (net_init).
[[nodiscard]] u32 tcp_cookie_make(const tcp_conn& n, u32 peer_isn, u16 peer_mss);
[[nodiscard]] u16 tcp_cookie_check(const tcp_conn& n, u32 peer_isn, u32 cookie);
void tcp_cookie_forget();

// Our MSS option as sent in SYN and SYN-ACK: kind 2, length 4, 746.
inline constexpr u8 TCP_MSS_OPTION[4] = {2, 4, static_cast<u8>(TCP_MSS >> 8), static_cast<u8>(TCP_MSS & 0xFF)};
static_assert(TCP_MSS_OPTION[2] == 0x02 && TCP_MSS_OPTION[3] == 0xEA);

// --- Output (tcp_output.cpp) ------------------------------------------------

// Builds a segment of connection c in pkt_buf with the given flags and
// payload_len bytes of payload at app_data (0: a bare segment, app_data is
// set to pkt_buf + 54). seq = snd_next, ack = rcv_next, our window.
// Leaves pkt_len = the IP packet. The ACK it carries is one the connection
// no longer holds back (ack_delayed).
void tcp_send(tcp_conn& c, u8 flags, u16 payload_len = 0);
// SYN (flags TCP_SYN) or SYN-ACK with our MSS option.
void tcp_send_syn(const tcp_conn& c, u8 flags);
// RST|ACK at SND.NXT, past whatever is in flight, which it drops.
void tcp_send_reset(tcp_conn& c);
// Turns the received segment in pkt_buf into a reset answering it; a
// segment that is itself a reset gets no answer (pkt_len 0).
void tcp_reset_reply();

// The ACK that answers a segment we do not take (RFC 5961's challenge ACK, and
// RFC 793's answer to an unacceptable segment), at most
// TCP_CHALLENGE_ACKS_PER_TICK per connection and tick; past that nothing.
void tcp_challenge_ack(tcp_conn& c);

// Calls the application of cur_conn with the reason flags (APPF_CONNECTED,
// APPF_ACKED, APPF_NEWDATA, APPF_POLL; pkt_len bytes of new data at
// app_data), then processes its answer and builds what it asks for: a reset
// (abort), a FIN (close), its data, or the ACK that new data needs.
void tcp_call(u8 flags);
// The APPF_REXMIT call: only the data to send is taken from the answer (a
// close or abort is ignored) and the retry count stays.
void tcp_call_rexmit();
// Set by input when received bytes must be acknowledged although no data is
// delivered (an all-urgent segment); read and cleared by tcp_call.
extern bool tcp_ack_owed;

// Calls the application of cur_conn with flags whose answer is not read
// (APPF_ABORT, APPF_CLOSE, APPF_TIMEDOUT), keeping the header-only segment
// already built in pkt_buf (or none). The segment is built first because the
// call may reuse the slot: a program that reconnects inside the call can be
// handed this very record.
void tcp_notify(u8 flags);
