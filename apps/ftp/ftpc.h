// The FTP client protocol (RFC 959, active mode only): a control connection
// to port 21 that logs in and sends one command at a time, and data
// connections that the server opens back to a local port the client
// announces with PORT (6510 for the first transfer, one more for each
// transfer after it).
//
// It is a module of the FTP program, not a process: the program calls
// ftpc_connect and the requests, hands every tcpip_event to ftpc_appcall,
// and is told what happens through the callbacks it gives ftpc_init.
//
// It drives the stack's application interface directly (no rsock): a
// command is produced from the record's state in every call that may send,
// so a retransmission repeats it byte for byte.
#pragma once

#include <cstddef>
#include <type_traits>

#include "kernel/clock.h"
#include "net/net.h"

inline constexpr u16 FTPC_CONTROL_PORT = 21;  // host order
inline constexpr u16 FTPC_DATA_PORT = 6510;   // host order; the first transfer's
// Argument of RETR and CWD, and the longest listing line kept: 31
// characters and a NUL.
inline constexpr u8 FTPC_NAME_SIZE = 32;
// USER and PASS carry at most this many characters of what the program gives.
inline constexpr u8 FTPC_LOGIN_MAX = 16;

// Kinds, the first byte of both records: ftpc_appcall tells a control
// connection from a data connection by it.
enum : u8 {
  FTPC_KIND_CONTROL = 1,
  FTPC_KIND_DATA = 2,
  FTPC_KIND_GONE = 3,   // a data record whose control connection has ended
  FTPC_KIND_CLOSE = 4,  // control connection, close requested by ftpc_close
};

// States of the control connection. A SEND state produces its command in
// every call that may send and moves to the WAIT state after it once the
// command is acknowledged; a WAIT state sends nothing and moves on a reply.
enum : u8 {
  FTPC_WAIT_GREETING = 1,
  FTPC_SEND_USER = 2,
  FTPC_WAIT_USER = 3,
  FTPC_SEND_PASS = 4,
  FTPC_WAIT_PASS = 5,
  FTPC_SEND_PORT = 6,
  FTPC_WAIT_PORT = 7,
  FTPC_SEND_SETUP = 8,
  FTPC_WAIT_SETUP = 9,
  FTPC_IDLE = 10,
  FTPC_SEND_NLST = 11,
  FTPC_WAIT_NLST = 12,
  FTPC_SEND_RETR = 13,
  FTPC_WAIT_RETR = 14,
  FTPC_SEND_CWD = 15,
  FTPC_WAIT_CWD = 16,
  FTPC_SEND_CDUP = 17,
  FTPC_WAIT_CDUP = 18,
};

// What the next data connection carries.
enum : u8 {
  FTPC_MODE_LIST = 0,
  FTPC_MODE_GET = 1,
};

// Why the control connection ended (ftpc_callbacks::closed).
enum : u8 {
  FTPC_CLOSED = 0,     // closed by the peer, or our close completed
  FTPC_RESET = 1,
  FTPC_TIMED_OUT = 2,
};

// The data connection's application state, embedded in its control record.
struct ftpc_data {
  u8 kind;          // FTPC_KIND_DATA, or FTPC_KIND_GONE
  u8 mode;          // FTPC_MODE_LIST or FTPC_MODE_GET
  u16 port;         // host order: the local port of the next data connection
  tcp_conn* conn;   // the open data connection, null when none
  u8 line_len;      // bytes collected in line
  char line[FTPC_NAME_SIZE];  // listing line being collected, NUL-terminated when handed on
};

// The control connection's record, the one block of the client's pool.
struct ftpc_conn {
  u8 kind;          // FTPC_KIND_CONTROL or FTPC_KIND_CLOSE
  u8 state;         // FTPC_WAIT_GREETING .. FTPC_WAIT_CDUP
  u8 listed;        // 0 until the first listing after login has been asked for
  ftpc_data data;
  // The reply line being read: its first four bytes (the code and the byte
  // after it) and how many of them have come.
  u8 reply[4];
  u8 reply_len;
  // Inside a multi-line reply ("xyz-" up to "xyz "): 1, with its code.
  u8 multi;
  u8 multi_code[3];
  u8 setup_index;   // next entry of the setup commands
  char name[FTPC_NAME_SIZE];  // argument of the next RETR or CWD
  ip_addr server;   // the only address a data connection is taken from
  tcp_conn* control;  // the control connection, asked to poll after a request
};
static_assert(std::is_standard_layout_v<ftpc_conn> && offsetof(ftpc_conn, kind) == 0);
static_assert(std::is_standard_layout_v<ftpc_data> && offsetof(ftpc_data, kind) == 0);

// What the program supplies; every member is set.
struct ftpc_callbacks {
  // The text sent after "USER " and "PASS " (at most 16 characters of it),
  // asked for each time the line is produced.
  const char* (*username)();
  const char* (*password)();
  // The control connection ended: FTPC_CLOSED, FTPC_RESET or FTPC_TIMED_OUT.
  // The record is back in the pool when this returns.
  void (*closed)(u8 reason);
  // Login and setup are done; the program asks for the first listing.
  void (*logged_in)(ftpc_conn* conn);
  // One name of a listing (at most 31 characters, no CR or LF); null when
  // the listing's data connection ended or a transfer ended with an error
  // reply.
  void (*list_entry)(const char* name);
  // The reply code to CWD or CDUP.
  void (*cwd_result)(u16 code);
  // A piece of the file being downloaded; false asks to abort the transfer
  // (the piece could not be kept). Null bytes: the data connection ended.
  bool (*data)(const u8* bytes, u16 len);
  // Idle again after a transfer (the reply to the PORT that follows it):
  // requests are taken once more. May be null.
  void (*ready)(ftpc_conn* conn);
};

// Empties the record pool and remembers the program's callbacks.
void ftpc_init(const ftpc_callbacks* callbacks);
// Takes the record and opens the control connection to server:port (port in
// network order). Null when a control connection exists already or no TCP
// slot is free.
[[nodiscard]] ftpc_conn* ftpc_connect(const ip_addr& server, u16 port);
// Every tcpip_event of the program; state = the event's data.
void ftpc_appcall(void* state);

// Requests, taken only while the connection is idle (false otherwise, and
// nothing changes). The command leaves at the connection's next call: the
// TCP/IP process is asked for one at once, so it does not wait for the
// stack's periodic poll.
bool ftpc_list(ftpc_conn* conn);
bool ftpc_get(ftpc_conn* conn, const char* remote_name);
bool ftpc_cwd(ftpc_conn* conn, const char* dir_name);
bool ftpc_cdup(ftpc_conn* conn);
// Closes the control connection at its next call, in any state; no QUIT.
void ftpc_close(ftpc_conn* conn);

// For tests and the fuzz target: the pool (records in use), and the record
// that waits for a data connection.
[[nodiscard]] u16 ftpc_conns_in_use();
[[nodiscard]] const block_pool* ftpc_pool();
[[nodiscard]] const ftpc_conn* ftpc_waiting_conn();
