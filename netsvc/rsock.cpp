// Resumable socket operations. Sending keeps one chunk of at most mss in
// flight: the call that reports its acknowledgement consumes it and queues
// the next (an empty one after the last, which completes the operation), a
// retransmission request queues the same chunk again, and any other call
// leaves the chunk in flight alone. One attempt is made per application call
// at most, so a range longer than mss goes out one chunk per acknowledgement.
//
// Input is told apart by the call it came in (tcpip_calls): a segment is
// taken once, in its own call, and never after. With keep memory every
// operation takes its call's segment into it first and settles the flow
// control last, so the connection is stopped exactly while what is kept
// leaves no room for another segment.
#include "netsvc/rsock.h"

#include <algorithm>
#include <cstring>

#include "kernel/log.h"
#include "net/tcpip.h"

namespace {

enum : u16 {
  RSOCK_STEP_SENDING = 1,
  RSOCK_STEP_READING = 2,
};

// Results of rsock_collect_to; bit 2 = the delimiter was met.
enum : u8 {
  RSOCK_COLLECT_MORE = 0,
  RSOCK_COLLECT_FULL = 1,
  RSOCK_COLLECT_FOUND = 2,
  RSOCK_COLLECT_FOUND_FULL = 3,
};

// True when the chunk in flight was acknowledged in this call; consumes it.
bool rsock_acknowledged(rsock* s) {
  if (s->rs_state != RSOCK_IN_FLIGHT || (app_flags & APPF_ACKED) == 0) return false;
  s->send_ptr += s->chunk_len;
  s->send_len = static_cast<u16>(s->send_len - s->chunk_len);
  s->chunk_len = 0;
  s->rs_state = RSOCK_ACKED;
  return true;
}

// True when a chunk was handed to the stack in this call. A non-empty chunk
// in flight is repeated only on request; an empty one was never sent (mss
// was 0), so it is tried again.
bool rsock_queued(rsock* s) {
  if (s->rs_state == RSOCK_IN_FLIGHT && s->chunk_len > 0) {
    if ((app_flags & APPF_REXMIT) == 0) return false;
  } else {
    u16 mss = cur_conn != nullptr ? cur_conn->mss : 0;
    s->chunk_len = std::min(s->send_len, mss);
  }
  app_send_data = s->send_ptr;
  app_send_len = s->chunk_len;
  s->rs_state = RSOCK_IN_FLIGHT;
  return true;
}

// One attempt per call: both conditions are always evaluated (the second
// is what queues data), and the operation is over only when the last chunk
// has been acknowledged.
u8 rsock_attempt(rsock* s) {
  bool acked = rsock_acknowledged(s);
  bool queued = rsock_queued(s);
  return acked && queued && s->send_len == 0 ? RSOCK_DONE : RSOCK_WAITING;
}

u8 rsock_collect_to(rsock* s, u8 delimiter) {
  collect_buf& c = s->collect;
  while (c.room > 0 && s->read_len > 0) {
    u8 b = *s->read_ptr++;
    --s->read_len;
    *c.pos++ = b;
    --c.room;
    if (b == delimiter) return RSOCK_COLLECT_FOUND;
  }
  if (s->read_len == 0) return RSOCK_COLLECT_MORE;
  while (s->read_len > 0) {
    u8 b = *s->read_ptr++;
    --s->read_len;
    if (b == delimiter) return RSOCK_COLLECT_FOUND_FULL;
  }
  return RSOCK_COLLECT_FULL;
}

void rsock_collect_reset(rsock* s) {
  s->collect.pos = s->buf;
  s->collect.start = s->buf;
  s->collect.size = static_cast<u16>(s->buf_size);
  s->collect.room = s->collect.size;
}

// A send's acknowledgement always comes in a later call, when the packet
// buffer holds other bytes: input a read left in it is gone by then, and
// reading it after the send would take those bytes for the peer's. Without
// keep memory the rsock now serves the sending direction, so that input is
// dropped; with it the input is safe and stays.
void rsock_drop_unread(rsock* s) {
  if (s->keep != nullptr) return;
  s->read_ptr = nullptr;
  s->read_len = 0;
}

// This call's segment, not taken yet. Only a TCP call of the connection
// brings input for an rsock.
bool rsock_fresh_input(const rsock* s) {
  return cur_conn != nullptr && (app_flags & APPF_NEWDATA) != 0 && pkt_len > 0 && s->input_call != tcpip_calls;
}

// Without keep memory unread input is the packet buffer's: once its call is
// over the bytes there are another packet's.
void rsock_forget_stale(rsock* s) {
  if (s->keep == nullptr && s->input_call != tcpip_calls) s->read_len = 0;
}

// With keep memory: this call's segment goes behind what is kept, before
// anything else of the call can write over it.
void rsock_keep_input(rsock* s) {
  if (s->keep == nullptr || !rsock_fresh_input(s)) return;
  s->input_call = tcpip_calls;
  if (pkt_len > RSOCK_KEEP_SIZE - s->read_len) {
    // The stop keeps this from happening; a program that restarted the
    // connection itself gets the segment refused here rather than cut.
    log_line("rsock: no room to keep input, segment dropped.");
    return;
  }
  if (s->read_len > 0 && s->read_ptr != s->keep) std::memmove(s->keep, s->read_ptr, s->read_len);
  std::memcpy(s->keep + s->read_len, app_data, pkt_len);
  s->read_ptr = s->keep;
  s->read_len = static_cast<u16>(s->read_len + pkt_len);
}

// Stopped exactly while a whole segment would not fit beside what is kept.
// A stop the program lifted meanwhile is set again; only a stop of the
// rsock's own is lifted, never one the program set.
void rsock_settle(rsock* s) {
  if (s->keep == nullptr || cur_conn == nullptr) return;
  bool full = s->read_len > RSOCK_KEEP_SIZE - TCP_MSS;
  if (full) {
    if ((cur_conn->tcp_state & TCP_STOPPED) == 0) {
      s->stopped = true;
      tcpip_stop(cur_conn);
    }
  } else if (s->stopped) {
    s->stopped = false;
    tcpip_restart(cur_conn);
  }
}

// Whether the read can go on: input kept or left in this call's segment,
// else this call's segment if no read has taken it yet.
bool rsock_has_input(rsock* s) {
  rsock_forget_stale(s);
  if (s->read_len == 0 && s->keep == nullptr && rsock_fresh_input(s)) {
    s->input_call = tcpip_calls;
    s->read_ptr = app_data;
    s->read_len = pkt_len;
  }
  return s->read_len > 0;
}

// Room at app_data in a TCP call; a generator's length is never trusted
// beyond it.
constexpr u16 RSOCK_GENERATE_ROOM = TCP_MSS;

// The generator writes past the received segment: those bytes are claimed
// for the segment it builds.
u16 rsock_generate(rsock_generator generator, void* arg) {
  net_buf_claim(static_cast<u16>(app_data - pkt_buf) + RSOCK_GENERATE_ROOM);
  return std::min(generator(arg), RSOCK_GENERATE_ROOM);
}

u8 rsock_send_steps(rsock* s, const u8* data, u16 len) {
  RSOCK_BEGIN(s->op_step);
  if (len == 0) return rsock_end(&s->op_step);
  rsock_drop_unread(s);
  s->send_ptr = data;
  s->send_len = len;
  s->chunk_len = 0;
  s->rs_state = RSOCK_NONE;
  RSOCK_AWAIT(s->op_step, RSOCK_STEP_SENDING, rsock_attempt(s));
  s->rs_state = RSOCK_NONE;
  RSOCK_END(s->op_step);
}

u8 rsock_generate_steps(rsock* s, rsock_generator generator, void* arg) {
  RSOCK_BEGIN(s->op_step);
  if (generator == nullptr) return rsock_end(&s->op_step);
  rsock_drop_unread(s);
  s->rs_state = RSOCK_NONE;
  s->chunk_len = 0;
  s->send_len = rsock_generate(generator, arg);
  s->send_ptr = app_data;
  [[fallthrough]];
  case RSOCK_STEP_SENDING:
    // The packet buffer has been reused since the bytes were written: have
    // them written again whenever a chunk of them is to go out, and point
    // back at the same offset into them.
    if ((app_flags & APPF_REXMIT) != 0 ||
        (s->rs_state == RSOCK_IN_FLIGHT && (app_flags & APPF_ACKED) != 0 && s->send_len > s->chunk_len)) {
      u16 total = rsock_generate(generator, arg);
      s->send_len = std::min(s->send_len, total);
      s->send_ptr = app_data + (total - s->send_len);
      // A generator that breaks its contract and writes less than before
      // must not make the acknowledgement consume more than is left.
      s->chunk_len = std::min(s->chunk_len, s->send_len);
    }
    if (rsock_attempt(s) == RSOCK_WAITING) return rsock_wait_at(&s->op_step, RSOCK_STEP_SENDING);
    s->rs_state = RSOCK_NONE;
  RSOCK_END(s->op_step);
}

u8 rsock_read_steps(rsock* s, u8 delimiter) {
  RSOCK_BEGIN(s->op_step);
  rsock_collect_reset(s);
  [[fallthrough]];
  case RSOCK_STEP_READING:
    for (;;) {
      if (!rsock_has_input(s)) return rsock_wait_at(&s->op_step, RSOCK_STEP_READING);
      s->rs_state = RSOCK_READING;
      if ((rsock_collect_to(s, delimiter) & RSOCK_COLLECT_FOUND) != 0) break;
    }
    if (rsock_data_len(s) == 0) {
      // Only a buffer of size 0 collects nothing; start over with the next
      // piece rather than report an empty one.
      s->rs_state = RSOCK_NONE;
      rsock_collect_reset(s);
      return rsock_wait_at(&s->op_step, RSOCK_STEP_READING);
    }
  RSOCK_END(s->op_step);
}

}  // namespace

void rsock_init(rsock* s, u8* buf, u32 size) {
  *s = rsock{};
  s->buf = buf;
  s->buf_size = size;
  rsock_collect_reset(s);
}

void rsock_init_keep(rsock* s, u8* buf, u32 size, std::span<u8, RSOCK_KEEP_SIZE> keep) {
  rsock_init(s, buf, size);
  s->keep = keep.data();
}

// Each operation takes its call's input first and settles the flow control
// last, whatever the steps in between did.
u8 rsock_send(rsock* s, const u8* data, u16 len) {
  rsock_keep_input(s);
  u8 r = rsock_send_steps(s, data, len);
  rsock_settle(s);
  return r;
}

u8 rsock_generate_send(rsock* s, rsock_generator generator, void* arg) {
  rsock_keep_input(s);
  u8 r = rsock_generate_steps(s, generator, arg);
  rsock_settle(s);
  return r;
}

u8 rsock_read_to(rsock* s, u8 delimiter) {
  rsock_keep_input(s);
  u8 r = rsock_read_steps(s, delimiter);
  rsock_settle(s);
  return r;
}

u16 rsock_data_len(const rsock* s) { return static_cast<u16>(s->collect.size - s->collect.room); }

u8 rsock_new_data(rsock* s) {
  rsock_forget_stale(s);
  if (s->read_len > 0) return 1;
  return rsock_fresh_input(s) ? 1 : 0;
}
