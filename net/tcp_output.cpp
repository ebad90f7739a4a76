// TCP output: the segments a connection sends, the reset that answers a
// segment without a connection, and the processing of an application's
// answer (send, close, abort) after a call.
//
// Every segment of a connection starts at snd_next, the first unacknowledged
// byte: a FIN, a retransmission and new data alike; only a reset that gives
// the connection up starts past what is in flight. Only one segment is in
// flight (unacked_len bytes), so nothing else could be in between. Payload is
// not copied into pkt_buf here: the checksum is taken over it where it lies
// (app_data) and the packet driver gathers it behind the headers. Only on a
// connection with timestamps does it move behind their option, the one
// option a segment other than a SYN carries.
#include <algorithm>
#include <cstring>

#include "kernel/clock.h"
#include "net/tcp.h"

bool tcp_ack_owed;

namespace {

void put_addr(u16 off, const ip_addr& a) { std::memcpy(pkt_buf + off, &a, sizeof a); }

// Header fields every segment shares, then lengths, checksum and the IP
// header. pkt_len and the data offset byte are set by the caller.
void tcp_finish() {
  pkt_buf[NET_IP_PROTO] = NET_PROTO_TCP;
  net_put16(NET_IP_LEN, pkt_len);
  net_put16(NET_TCP_URGENT, 0);
  net_put16(NET_TCP_CHKSUM, 0);
  // The one's-complement sum comes out in memory order, so its complement
  // is stored as read, not byte-swapped.
  u16 sum = static_cast<u16>(~tcp_chksum());
  std::memcpy(pkt_buf + NET_TCP_CHKSUM, &sum, sizeof sum);
  net_ip_complete();
}

void tcp_build(const tcp_conn& c, u8 flags, u8 offset_words) {
  pkt_buf[NET_TCP_OFFSET] = static_cast<u8>(offset_words << 4);
  pkt_buf[NET_TCP_FLAGS] = flags;
  tcp_put32(pkt_buf + NET_TCP_ACK, tcp_get32(c.rcv_next));
  tcp_put32(pkt_buf + NET_TCP_SEQ, tcp_get32(c.snd_next));
  std::memcpy(pkt_buf + NET_TCP_SRCPORT, &c.local_port, 2);
  std::memcpy(pkt_buf + NET_TCP_DSTPORT, &c.remote_port, 2);
  put_addr(NET_IP_SRC, host_addr);
  put_addr(NET_IP_DST, c.remote_addr);
  // A stopped connection takes no data, and says so.
  net_put16(NET_TCP_WINDOW, tcp_is_stopped(c) ? 0 : TCP_WINDOW);
  tcp_finish();
}

void tcp_put_timestamps(const tcp_conn& c, u8* at) {
  constexpr u8 head[4] = {1, 1, 8, 10};
  std::memcpy(at, head, sizeof head);
  tcp_put32(at + 4, clock_ms() + c.ts_offset);
  tcp_put32(at + 8, c.ts_recent);
}

}  // namespace

void tcp_send(tcp_conn& c, u8 flags, u16 payload_len) {
  c.ack_delayed = 0;
  if (payload_len == 0) app_data = pkt_buf + NET_TCP_DATA;
  // With timestamps the option goes before the payload, which moves
  // behind it into the buffer (mss left the room); a payload that would
  // not fit leaves without them rather than cut.
  if (c.ts_ok != 0 && (flags & TCP_RST) == 0 && payload_len <= TCP_MSS - TCP_TS_OPTION_LEN) {
    net_buf_claim(static_cast<u16>(NET_TCP_DATA + TCP_TS_OPTION_LEN + payload_len));
    if (payload_len != 0) std::memmove(pkt_buf + NET_TCP_DATA + TCP_TS_OPTION_LEN, app_data, payload_len);
    tcp_put_timestamps(c, pkt_buf + NET_TCP_DATA);
    app_data = pkt_buf + NET_TCP_DATA;
    pkt_len = static_cast<u16>(NET_TCPIP_HLEN + TCP_TS_OPTION_LEN + payload_len);
    tcp_build(c, flags, (NET_TCP_HLEN + TCP_TS_OPTION_LEN) / 4);
    return;
  }
  pkt_len = static_cast<u16>(NET_TCPIP_HLEN + payload_len);
  tcp_build(c, flags, NET_TCP_HLEN / 4);
}

// A reset is taken only at the sequence number the peer expects next
// (RFC 5961), which is past the segment in flight if that arrived: sent at
// the first unacknowledged byte, it was dropped and the peer waited on for
// a connection that was gone. If the segment was lost instead, the peer's
// challenge ACK finds no connection and is answered with a reset at its own
// acknowledgement number, which it takes.
void tcp_send_reset(tcp_conn& c) {
  tcp_put32(c.snd_next, tcp_get32(c.snd_next) + c.unacked_len);
  c.unacked_len = 0;
  tcp_send(c, TCP_RST | TCP_ACK);
}

void tcp_send_syn(const tcp_conn& c, u8 flags) {
  // The option goes after the header even when the segment answered was a
  // bare 40-byte one.
  const u16 ts = c.ts_ok != 0 ? TCP_TS_OPTION_LEN : 0;
  net_buf_claim(static_cast<u16>(NET_TCP_DATA + sizeof TCP_MSS_OPTION + ts));
  std::memcpy(pkt_buf + NET_TCP_DATA, TCP_MSS_OPTION, sizeof TCP_MSS_OPTION);
  if (ts != 0) tcp_put_timestamps(c, pkt_buf + NET_TCP_DATA + sizeof TCP_MSS_OPTION);
  app_data = pkt_buf + NET_TCP_DATA;
  pkt_len = static_cast<u16>(NET_TCPIP_HLEN + sizeof TCP_MSS_OPTION + ts);
  tcp_build(c, flags, static_cast<u8>((NET_TCP_HLEN + sizeof TCP_MSS_OPTION + ts) / 4));
}

void tcp_window() {
  pkt_len = 0;
  app_data = pkt_buf + NET_TCP_DATA;
  tcp_ack_owed = false;
  tcp_conn* c = cur_conn;
  // Stopped again since the restart was asked for: the window is 0 once
  // more, and the peer heard that last.
  if (c == nullptr || tcp_is_stopped(*c) || !tcp_peer_sends(*c)) return;
  tcp_send(*c, TCP_ACK);
}

void tcp_ack_delayed_now() {
  pkt_len = 0;
  app_data = pkt_buf + NET_TCP_DATA;
  tcp_ack_owed = false;
  tcp_conn* c = cur_conn;
  if (c == nullptr || c->ack_delayed == 0) return;
  c->ack_delayed = 0;
  if (tcp_state_of(*c) == TCP_CLOSED) return;
  tcp_send(*c, TCP_ACK);
}

void tcp_reset_reply() {
  // Resets are never answered: two hosts without the connection would
  // otherwise bounce them for ever.
  if ((pkt_buf[NET_TCP_FLAGS] & TCP_RST) != 0) {
    pkt_len = 0;
    return;
  }
  // seq = their ack, ack = their seq + 1 whatever the segment carried; the
  // window stays as received.
  u32 seq = tcp_get32(pkt_buf + NET_TCP_SEQ);
  u32 ack = tcp_get32(pkt_buf + NET_TCP_ACK);
  tcp_put32(pkt_buf + NET_TCP_SEQ, ack);
  tcp_put32(pkt_buf + NET_TCP_ACK, seq + 1);
  pkt_buf[NET_TCP_FLAGS] = TCP_RST | TCP_ACK;
  pkt_buf[NET_TCP_OFFSET] = (NET_TCP_HLEN / 4) << 4;
  u8 tmp[4];
  std::memcpy(tmp, pkt_buf + NET_TCP_SRCPORT, 2);
  std::memmove(pkt_buf + NET_TCP_SRCPORT, pkt_buf + NET_TCP_DSTPORT, 2);
  std::memcpy(pkt_buf + NET_TCP_DSTPORT, tmp, 2);
  std::memcpy(tmp, pkt_buf + NET_IP_SRC, 4);
  std::memmove(pkt_buf + NET_IP_SRC, pkt_buf + NET_IP_DST, 4);
  std::memcpy(pkt_buf + NET_IP_DST, tmp, 4);
  app_data = pkt_buf + NET_TCP_DATA;
  pkt_len = NET_TCPIP_HLEN;
  tcp_finish();
}

void tcp_notify(u8 flags) {
  // Only bare segments come here, so the 40 header bytes and a timestamps
  // option are all there is.
  u8 saved[NET_TCPIP_HLEN + TCP_TS_OPTION_LEN];
  u16 saved_len = pkt_len;
  const std::size_t kept = pkt_len > NET_TCPIP_HLEN ? std::min<std::size_t>(pkt_len, sizeof saved) : NET_TCPIP_HLEN;
  std::memcpy(saved, pkt_buf + NET_IP, kept);
  app_flags = flags;
  app_send_len = 0;
  app_data = pkt_buf + NET_TCP_DATA;
  pkt_len = 0;
  tcpip_app_call();
  std::memcpy(pkt_buf + NET_IP, saved, kept);
  pkt_len = saved_len;
  app_data = pkt_buf + NET_TCP_DATA;
  app_send_len = 0;
}

namespace {

// RFC 1122 4.2.3.2: "in a stream of full-sized segments there SHOULD be an
// ACK for at least every second segment", and an ACK may wait (up to
// 500 ms there). Here it waits only until the input pauses: the TCP/IP
// process sends it in its next turn unless the next segment, read first,
// has its ACK cover both. A bulk download thus costs one ACK for every two
// segments, and a lone segment's ACK leaves at once. Only plain data on an
// established connection waits: an ACK owed without data (urgent bytes, a
// window reopened) or the one that ends our opening does not.
bool tcp_ack_may_wait(const tcp_conn& c, u8 reason) {
  return (reason & (APPF_NEWDATA | APPF_CONNECTED)) == APPF_NEWDATA && c.ack_delayed == 0 &&
         tcp_state_of(c) == TCP_ESTABLISHED && !tcp_is_stopped(c) && pkt_len != 0;
}

// The answer to a call made with the reason flags `reason`. The reasons are
// remembered from before the call: what the program writes into app_flags
// is read only for its commands.
void tcp_answer(u8 reason, bool rexmit) {
  tcp_conn& c = *cur_conn;
  bool ack_owed = tcp_ack_owed;
  tcp_ack_owed = false;
  // A length without data is no send: nothing goes out and nothing is
  // counted as in flight.
  if (app_send_data == nullptr) app_send_len = 0;
  // A program that cannot send the data again and asks to abort (it has
  // given up the connection meanwhile) is taken at its word: otherwise the
  // connection would sit mute, asked again on every back-off, for the two
  // minutes until its retransmissions run out.
  if (rexmit && (app_flags & APPF_ABORT) != 0 && app_send_len == 0) rexmit = false;
  if (!rexmit) {
    if ((app_flags & APPF_ABORT) != 0) {
      app_send_len = 0;
      tcp_set_state(c, TCP_CLOSED);
      tcp_send_reset(c);
      return;
    }
    if ((app_flags & APPF_CLOSE) != 0) {
      // Anything asked to be sent in the same call is dropped: the FIN
      // takes the one place in flight.
      app_send_len = 0;
      c.unacked_len = 1;
      tcp_set_state(c, TCP_FIN_WAIT_1);
      c.retries = 0;
      tcp_send(c, TCP_FIN | TCP_ACK);
      return;
    }
    if (app_send_len > 0) {
      if ((reason & APPF_ACKED) != 0) c.unacked_len = 0;
      if (c.unacked_len == 0) {
        if (app_send_len > c.mss) app_send_len = c.mss;
        c.unacked_len = app_send_len;
      } else {
        // Something is still in flight: a call can only repeat it.
        app_send_len = c.unacked_len;
      }
    }
    c.retries = 0;
  }
  app_data = const_cast<u8*>(app_send_data);
  if (app_send_len > 0 && c.unacked_len > 0 && app_data != nullptr) {
    tcp_send(c, TCP_PSH | TCP_ACK, c.unacked_len);
  } else if (!ack_owed && tcp_ack_may_wait(c, reason)) {
    c.ack_delayed = 1;
    tcpip_ack_held();
    app_data = pkt_buf + NET_TCP_DATA;
    pkt_len = 0;
  } else if ((reason & APPF_NEWDATA) != 0 || ack_owed) {
    tcp_send(c, TCP_ACK);
  } else {
    app_data = pkt_buf + NET_TCP_DATA;
    pkt_len = 0;
  }
}

}  // namespace

// app_send_data is cleared with the length: a program that sets only a
// length must not send from a pointer an earlier call (of any program) left.
void tcp_call(u8 flags) {
  app_flags = flags;
  app_send_len = 0;
  app_send_data = nullptr;
  app_data = pkt_buf + NET_TCP_DATA;
  tcpip_app_call();
  tcp_answer(flags, false);
}

void tcp_call_rexmit() {
  app_flags = APPF_REXMIT;
  app_send_len = 0;
  app_send_data = nullptr;
  app_data = pkt_buf + NET_TCP_DATA;
  pkt_len = 0;
  tcpip_app_call();
  tcp_answer(APPF_REXMIT, true);
}
