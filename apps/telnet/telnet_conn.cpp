// The Telnet connection layer, one application call at a time.
//
// The stack keeps one segment in flight and asks for it again on
// retransmission (APPF_REXMIT), so the layer remembers where that segment
// starts (send_data) and how long it is (in_flight) until the
// acknowledgement moves both on. Its length is fixed when it first goes
// out: the stack repeats the bytes it took, even when the peer's window
// (and so mss) has shrunk since, and an acknowledgement counted with a
// shorter length would send the difference twice.
//
// A close (asked for, or of a connection no longer served) waits until no
// segment is in flight, so it follows the acknowledgement of the segment
// that was going out; the rest of the buffer is not sent.
//
// A queued buffer belongs to the connection it was queued on. When that
// connection goes away the buffer goes with it, unsent, so the next
// connection (maybe to another host) never receives it. Calls of a
// connection the state no longer serves (one replaced by a newer connect)
// pass nothing on and close it.
#include "apps/telnet/telnet_conn.h"

namespace {

void telnet_drop(telnet_state* s) {
  s->send_data = nullptr;
  s->send_left = 0;
  s->in_flight = 0;
}

// The queued buffer's next segment, or the one in flight again.
void telnet_produce(telnet_state* s) {
  if (s->send_data == nullptr) {
    app_send_len = 0;
    return;
  }
  if (s->in_flight == 0) s->in_flight = s->send_left < cur_conn->mss ? s->send_left : cur_conn->mss;
  app_send_data = s->send_data;
  app_send_len = s->in_flight;
}

}  // namespace

void telnet_attach(telnet_state* s, tcp_conn* conn) {
  if (s->conn != nullptr && s->conn != conn) telnet_drop(s);
  s->conn = conn;
}

bool telnet_send(telnet_state* s, const u8* data, u16 len) {
  if (s->send_data != nullptr) return true;
  // Nothing to send is nothing queued: a buffer of no bytes would never be
  // acknowledged and would refuse every later one.
  if (len == 0 || data == nullptr) return false;
  s->send_data = data;
  s->send_left = len;
  s->in_flight = 0;
  return false;
}

bool telnet_busy(const telnet_state* s) { return s->send_data != nullptr; }

void telnet_close(telnet_state* s) { s->requests |= TELNET_REQ_CLOSE; }

void telnet_appcall(telnet_state* s) {
  const u8 flags = app_flags;
  if (cur_conn == nullptr) return;
  const bool gone = (flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0;
  // A close is taken only with nothing in flight: the stack puts its FIN in
  // the one place of an unacknowledged segment, behind bytes the peer may
  // already hold, and the two would never agree on the end. A retransmission
  // call always has a segment in flight, so it repeats the segment instead.
  const bool may_close = !gone && cur_conn->unacked_len == 0;
  if (cur_conn != s->conn) {
    if (may_close) app_flags = APPF_CLOSE;
    return;
  }

  if ((flags & APPF_CONNECTED) != 0) {
    s->requests = 0;
    s->callbacks->connected(s);
    telnet_produce(s);
    return;
  }

  if (gone) {
    // The peer's last bytes may come with its FIN; they are shown before
    // the connection is said to be closed.
    if ((flags & APPF_NEWDATA) != 0 && pkt_len != 0) s->callbacks->received(s, app_data, pkt_len);
    telnet_drop(s);
    s->conn = nullptr;
    if ((flags & APPF_CLOSE) != 0) s->callbacks->closed(s);
    if ((flags & APPF_ABORT) != 0) s->callbacks->aborted(s);
    if ((flags & APPF_TIMEDOUT) != 0) s->callbacks->timedout(s);
    return;
  }

  if ((s->requests & TELNET_REQ_CLOSE) != 0 && may_close) {
    app_flags = APPF_CLOSE;
    return;
  }

  if ((flags & APPF_ACKED) != 0 && s->send_data != nullptr) {
    s->send_left = static_cast<u16>(s->send_left - s->in_flight);
    if (s->send_left == 0) {
      s->send_data = nullptr;
      s->in_flight = 0;
      s->callbacks->sent(s);
    } else {
      s->send_data += s->in_flight;
      s->in_flight = 0;
    }
  }

  if ((flags & APPF_NEWDATA) != 0 && pkt_len != 0) s->callbacks->received(s, app_data, pkt_len);

  if ((flags & (APPF_REXMIT | APPF_NEWDATA | APPF_ACKED | APPF_POLL)) != 0) telnet_produce(s);
}
