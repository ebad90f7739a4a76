// Resumable sockets: sequential protocol code (read a line, answer, send a
// file) over a stack that only calls its applications back. Every operation
// returns RSOCK_WAITING while it cannot finish in the current application
// call and RSOCK_DONE once it has; the caller returns on WAITING and calls the
// same operation again at its next application call. Nothing survives
// between calls but step numbers and the fields of the record.
//
// All operations run inside an application call of the rsock's connection
// (cur_conn set). Closing is no rsock operation: write APPF_CLOSE (or
// APPF_ABORT) into app_flags.
//
// Input. The stack delivers each segment once, in one call, in the packet
// buffer, which it reuses as soon as the call returns. An rsock given keep
// memory (rsock_init_keep) copies the call's segment there at its first
// operation in that call, a send included, so no input is lost and none is
// read twice: what a read leaves after its delimiter waits there for the
// next read, across sends and any number of calls. While kept input fills
// the memory so far that a new segment might not fit, the rsock stops its
// connection (tcpip_stop: zero window, the peer's further data is neither
// taken nor acknowledged and comes again later) and restarts it once a read
// has taken what was kept. So every call of the connection must run the
// routine that drives the rsock; and in a call with new data, nothing may
// write at app_data (a generator does) before the reading rsock has run.
// Without keep memory unread input lasts only until the call returns, and a
// send on the rsock drops it at once: a handler that reads each segment to
// its end in the segment's own call (the web server's does) needs none.
//
// Resume points. A resumable routine keeps a u16 step: 0 is its beginning,
// any other value names the blocking step it last waited at. On entry it
// continues there; when a step's operation waits it records the step and
// returns RSOCK_WAITING; when it ends it records 0 and returns RSOCK_DONE. An
// unknown step ends it at once. With the macros below a routine reads top to
// bottom:
//
//   u8 greet(conn_state* c) {
//     RSOCK_BEGIN(c->s.owner_step);
//     RSOCK_AWAIT(c->s.owner_step, 1, rsock_read_to(&c->s, '\n'));
//     RSOCK_AWAIT(c->s.owner_step, 2, rsock_send(&c->s, hello, hello_len));
//     RSOCK_END(c->s.owner_step);
//   }
//
// Step labels are case labels of one switch, so they may stand inside loops
// and ifs, but no local variable lives across a step: anything that must
// survive a wait belongs in the connection's record.
#pragma once

#include <span>

#include "kernel/types.h"
#include "net/net.h"

inline constexpr u8 RSOCK_WAITING = 0;
inline constexpr u8 RSOCK_DONE = 1;

// rs_state values. One rsock serves one direction at a time.
enum : u8 {
  RSOCK_NONE = 0,
  RSOCK_ACKED = 1,    // the chunk in flight was acknowledged
  RSOCK_READING = 2,  // a read has taken input
  RSOCK_IN_FLIGHT = 6,
};

// Keep memory: one segment's worth, since the stack delivers one segment per
// call and the rsock stops the connection before a second could arrive.
inline constexpr u16 RSOCK_KEEP_SIZE = TCP_MSS;
static_assert(RSOCK_KEEP_SIZE >= TCP_MSS, "a whole segment must fit the keep memory");

// Records the step, returns WAITING / records 0, returns DONE.
[[nodiscard]] inline u8 rsock_wait_at(u16* step, u16 at) {
  *step = at;
  return RSOCK_WAITING;
}
[[nodiscard]] inline u8 rsock_end(u16* step) {
  *step = 0;
  return RSOCK_DONE;
}

#define RSOCK_BEGIN(step) \
  switch (step) {         \
    case 0:
// at: a non-zero constant, different for every step of the routine.
#define RSOCK_AWAIT(step, at, op)                                     \
  [[fallthrough]];                                                    \
  case (at):                                                          \
    if ((op) == RSOCK_WAITING) return rsock_wait_at(&(step), (at))
#define RSOCK_END(step) \
  [[fallthrough]];      \
  default:              \
    break;              \
    }                   \
    return rsock_end(&(step))

struct collect_buf {
  u8* pos;
  u8* start;
  u16 room;
  u16 size;
};

struct rsock {
  u16 owner_step;  // the driving routine's resume point; the handler owns it
  u16 op_step;     // resume point of the operation in progress; 0 = none
  u8 rs_state;
  const u8* send_ptr;  // next byte to send
  u16 send_len;        // bytes still to send (the chunk in flight included)
  // Next unread byte: in the keep memory, or without one in the segment
  // of the call recorded in input_call.
  const u8* read_ptr;
  u16 read_len;
  collect_buf collect;
  u8* buf;
  u32 buf_size;  // only the low 16 bits are used
  // Length of the chunk in flight. The acknowledgement consumes exactly
  // this: mss follows the peer's window and may have changed since the
  // chunk was queued, so consuming min(send_len, mss) could skip or repeat
  // bytes.
  u16 chunk_len;
  u8* keep;        // RSOCK_KEEP_SIZE bytes of kept input, or null
  u32 input_call;  // the application call (tcpip_calls) whose input was taken last
  bool stopped;    // this rsock stopped the connection while input is kept
};

// Writes its data at app_data (the packet buffer) and returns its length;
// called again for a retransmission, it must write the same bytes.
using rsock_generator = u16 (*)(void* arg);

// Sets the rsock up over its input buffer, without keep memory.
void rsock_init(rsock* s, u8* buf, u32 size);
// The same with keep memory; the rsock owns it until it is set up anew.
void rsock_init_keep(rsock* s, u8* buf, u32 size, std::span<u8, RSOCK_KEEP_SIZE> keep);

// Sends len bytes from data, one chunk of at most mss per acknowledgement;
// DONE when all are acknowledged. The data must stay in place until then
// (a retransmission reads it again).
[[nodiscard]] u8 rsock_send(rsock* s, const u8* data, u16 len);

// Sends what the generator writes at app_data; DONE when it is
// acknowledged. A null generator is done at once. The generator is called
// again whenever the bytes must be there again (a retransmission, or the
// next chunk of a piece longer than mss), so the caller keeps nothing.
[[nodiscard]] u8 rsock_generate_send(rsock* s, rsock_generator generator, void* arg);

// Collects input up to and including the delimiter into the buffer; DONE when
// a piece is there (see rsock_data_len). A piece longer than the buffer is
// cut to its size and the rest up to the delimiter is discarded. Input after
// the delimiter stays for the next rsock_read_to: in the keep memory for as
// long as it takes, without one until the call returns (see Input above).
[[nodiscard]] u8 rsock_read_to(rsock* s, u8 delimiter);

// Bytes collected by the last rsock_read_to (not NUL-terminated).
[[nodiscard]] u16 rsock_data_len(const rsock* s);

// 1 if unread input is available in this call (kept input, or this call's
// segment not yet taken), else 0. A segment taken once is never offered
// again, whatever state an earlier call left.
[[nodiscard]] u8 rsock_new_data(rsock* s);
