// Resumable socket operations. Sending keeps one chunk of at most mss in
// flight: the call that reports its acknowledgement consumes it and queues
// the next (an empty one after the last, which completes the operation), a
// retransmission request queues the same chunk again, and any other call
// leaves the chunk in flight alone. One attempt is made per application call
// at most, so a range longer than mss goes out one chunk per acknowledgement.
#include "netsvc/rsock.h"

#include <algorithm>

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
// reading it after the send would take those bytes for the peer's. The rsock
// now serves the sending direction, so that input is dropped.
void rsock_drop_unread(rsock* s) {
  s->read_ptr = nullptr;
  s->read_len = 0;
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

}  // namespace

void rsock_init(rsock* s, u8* buf, u32 size) {
  *s = rsock{};
  s->buf = buf;
  s->buf_size = size;
  rsock_collect_reset(s);
}

u8 rsock_send(rsock* s, const u8* data, u16 len) {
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

u8 rsock_generate_send(rsock* s, rsock_generator generator, void* arg) {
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

u8 rsock_read_to(rsock* s, u8 delimiter) {
  RSOCK_BEGIN(s->op_step);
  rsock_collect_reset(s);
  [[fallthrough]];
  case RSOCK_STEP_READING:
    for (;;) {
      if (s->read_len == 0) {
        if (rsock_new_data(s) == 0) return rsock_wait_at(&s->op_step, RSOCK_STEP_READING);
        s->rs_state = RSOCK_READING;
        s->read_ptr = app_data;
        s->read_len = pkt_len;
      }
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

u16 rsock_data_len(const rsock* s) { return static_cast<u16>(s->collect.size - s->collect.room); }

u8 rsock_new_data(rsock* s) {
  if (s->read_len > 0) return 1;
  if (s->rs_state == RSOCK_READING) {
    s->rs_state = RSOCK_USED_UP;
    return 0;
  }
  return (app_flags & APPF_NEWDATA) != 0 ? 1 : 0;
}
