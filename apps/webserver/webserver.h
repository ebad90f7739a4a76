// The web server program: an HTTP/1.0 server for the files compiled into
// the system (webfs.h), run inside the program's own process, and a window
// that shows the latest requests.
//
// One request per connection. Every connection takes a webserver_conn from
// a pool of eight; its two resumable sockets share one small input buffer:
// the input socket reads the request one token or header line at a time,
// the output socket only sends (it never reads into the buffer).
//
// Peers that do little must not hold the eight records: the request line
// has 10 s to arrive whole, the response 30 s from the request (longer
// while the peer keeps its window open: then the network is slow), and a
// record comes back as soon as the response and our FIN are acknowledged
// (the peer's late close finds no record). A connection that finds every
// record taken waits for one, stopped so that its request stays with the
// peer, for at most 10 s; records go to waiting connections in the order
// they arrived. While one waits, the limits shrink to 2 s: a client that
// is served at all sends its request line and takes its page in much less,
// and attackers that come back as soon as they are dropped would otherwise
// keep every record between them.
#pragma once

#include <array>
#include <string_view>

#include "kernel/clock.h"
#include "kernel/ek.h"
#include "net/net.h"
#include "netsvc/rsock.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 WEBSERVER_MAX_CONNS = 8;
inline constexpr u32 WEBSERVER_REQUEST_TIMEOUT = 10000;   // ms from the record to the whole request line
inline constexpr u32 WEBSERVER_RESPONSE_TIMEOUT = 30000;  // ms from the request line to the acknowledged FIN
inline constexpr u32 WEBSERVER_WAIT_TIMEOUT = 10000;      // ms a connection waits for a record
// A response runs past its time while the peer's window holds at least
// this much (the smallest segment every IPv4 host takes, RFC 1122).
inline constexpr u16 WEBSERVER_FULL_SEGMENT = 536;
static_assert(WEBSERVER_FULL_SEGMENT <= TCP_MSS);
// While a connection waits, a record whose request line or response has
// taken this long already gives way to it.
inline constexpr u32 WEBSERVER_CONTENDED_TIMEOUT = 2000;
inline constexpr u8 WEBSERVER_INPUT_BUF = 49;
inline constexpr u8 WEBSERVER_NAME_LEN = 20;  // characters kept of the path
inline constexpr u16 WEBSERVER_PORT = 80;     // host order

struct webserver_conn {
  // WEBSERVER_REQUEST_TIMEOUT from the record's start, then
  // WEBSERVER_RESPONSE_TIMEOUT from the request line: a connection still
  // holding its record when it runs out loses it and is aborted.
  timer deadline;
  tcp_conn* conn;  // the connection the record serves
  rsock input;
  // Sends the response. Its owner_step is the resume point of the one
  // sub-routine at work below the output routine: webserver_send_headers
  // or a status script (never both at once).
  rsock output;
  u16 output_step;  // resume point of webserver_handle_output
  u16 script_step;  // resume point of webserver_handle_script
  u8 input_buf[WEBSERVER_INPUT_BUF];
  char file_name[WEBSERVER_NAME_LEN + 1];  // always NUL-terminated
  u8 phase;                                // 0: request line; 1: responding
  const u8* file_data;
  s32 file_length;
  s32 chunk_length;
  const u8* script_pos;
  s32 script_length;
  u16 row;  // next table row of a status script
  // The values of the status-script row being sent, taken when the row
  // starts: what a row shows changes under it (a retransmission request
  // changes the connection's own retry count and timer), and a
  // retransmitted row must repeat the bytes it replaces.
  struct {
    tcp_conn conn;     // "tcp-connections"
    ek_process proc;   // "processes"
    u8 proc_id;
    u16 count;         // "file-stats"
  } row_values;
};

// ---------------------------------------------------------------------------
// The HTTP server, called from the program's process.

// Listens on port 80 for the calling process and empties the record pool.
void webserver_init();
// One tcpip_event for cur_conn; state = its data (the connection's record,
// null for one that has none yet).
void webserver_on_event(void* state);
// The pool, for tests: records in use.
u16 webserver_conns_in_use();

// A connection waiting for a record: one entry per stack slot, its
// app_state while it waits.
struct webserver_waiter {
  timer wait;   // WEBSERVER_WAIT_TIMEOUT from its arrival
  u32 ticket;   // arrival order, from 1; 0 = not waiting
};
extern std::array<webserver_waiter, TCP_CONNS> webserver_waiters;
// Connections waiting for a record, for tests.
u16 webserver_conns_waiting();

// Internal routines, visible for tests. Each returns RSOCK_WAITING or
// RSOCK_DONE and resumes where it blocked.
u8 webserver_handle_connection(webserver_conn* c);
u8 webserver_handle_input(webserver_conn* c);
u8 webserver_handle_output(webserver_conn* c);
// The type block is one of the static blocks (the bytes must outlast a
// retransmission).
u8 webserver_send_headers(webserver_conn* c, const char* status, std::string_view type);
u8 webserver_send_file(webserver_conn* c);
u8 webserver_handle_script(webserver_conn* c);

// ---------------------------------------------------------------------------
// The window's log (the program's part).

// A request line: "a.b.c.d: ", the status it gets ("200 " or "404 ") and the
// file name, in a new last line.
void webserver_log_request(const tcp_conn* conn, const char* file_name, u16 status);
// A Referer header's text (not NUL-terminated: len bytes), in a new last line.
void webserver_log_referer(const char* text, u16 len);

inline constexpr u8 WEBSERVER_LOG_COLS = 38;
inline constexpr u8 WEBSERVER_LOG_ROWS = 16;
// Line after line, no separators; a NUL ends the visible text of its line.
extern std::array<char, WEBSERVER_LOG_COLS * WEBSERVER_LOG_ROWS> webserver_log;

void webserver_program_init(void* arg);
extern const program_descriptor webserver_program;
extern program_instance webserver_instance;
extern vwt_window webserver_window;
extern vwt_label webserver_log_label;
