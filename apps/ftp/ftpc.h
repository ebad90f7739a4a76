// The FTP client protocol (RFC 959, with EPSV of RFC 2428): a control
// connection to port 21 that logs in and sends one command at a time, and a
// data connection for each listing or download.
//
// Data connections are passive by default: EPSV, and PASV where the server
// refuses EPSV; the client connects to the port the reply names, always at
// the control connection's address. A server that refuses PASV as well is
// asked with PORT from then on, as it is when the program chooses active
// mode: the server then connects back to a local port (6510 for the first
// transfer, one more for each transfer after it).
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
inline constexpr u16 FTPC_DATA_PORT = 6510;   // host order; active mode's first data port
// Argument of RETR and CWD, and the longest listing line kept: 63
// characters and a NUL.
inline constexpr u8 FTPC_NAME_SIZE = 64;
// USER and PASS carry at most this many bytes of what the program gives:
// 16 characters of up to four bytes.
inline constexpr u8 FTPC_LOGIN_MAX = 64;
// The last line of a reply that is kept (for the PASV numbers and for what
// an error says): the rest of a longer line is read and dropped.
inline constexpr u8 FTPC_REPLY_SIZE = 96;
// A command acknowledged and no byte of its reply for this long (or a reply
// whose line end never comes): the server is given up. A running data
// connection stops the count; TCP bounds a stalled one itself.
inline constexpr u32 FTPC_REPLY_WAIT_MS = 30000;
static_assert(FTPC_NAME_SIZE <= 255 && FTPC_REPLY_SIZE <= 255, "lengths are kept in a byte");

// Kinds, the first byte of both records: ftpc_appcall tells a control
// connection from a data connection by it.
enum : u8 {
  FTPC_KIND_CONTROL = 1,
  FTPC_KIND_DATA = 2,
  FTPC_KIND_GONE = 3,   // a data record whose control connection has ended
  FTPC_KIND_CLOSE = 4,  // control connection, close requested by ftpc_close
};

// States of the control connection. A SEND state produces its command in
// every call that may send and moves to the WAIT state after it (its value
// plus one) once the command is acknowledged; a WAIT state sends nothing
// and moves on a reply.
enum : u8 {
  FTPC_WAIT_GREETING = 1,
  FTPC_SEND_USER = 2,
  FTPC_WAIT_USER = 3,
  FTPC_SEND_PASS = 4,
  FTPC_WAIT_PASS = 5,
  FTPC_SEND_SETUP = 6,
  FTPC_WAIT_SETUP = 7,
  FTPC_IDLE = 8,
  FTPC_SEND_SIZE = 9,    // before a download: its total, where the server tells it
  FTPC_WAIT_SIZE = 10,
  FTPC_SEND_EPSV = 11,
  FTPC_WAIT_EPSV = 12,
  FTPC_SEND_PASV = 13,
  FTPC_WAIT_PASV = 14,
  FTPC_SEND_PORT = 15,
  FTPC_WAIT_PORT = 16,
  FTPC_SEND_NLST = 17,
  FTPC_WAIT_NLST = 18,
  FTPC_SEND_RETR = 19,
  FTPC_WAIT_RETR = 20,
  FTPC_SEND_CWD = 21,
  FTPC_WAIT_CWD = 22,
  FTPC_SEND_CDUP = 23,
  FTPC_WAIT_CDUP = 24,
};

// What the next data connection carries.
enum : u8 {
  FTPC_MODE_LIST = 0,
  FTPC_MODE_GET = 1,
};

// How data connections are made; a refusal moves one step down, for the
// rest of the control connection.
enum : u8 {
  FTPC_DATA_EPSV = 0,
  FTPC_DATA_PASV = 1,
  FTPC_DATA_ACTIVE = 2,  // PORT
};

// Where the transfer's data connection is.
enum : u8 {
  FTPC_DC_NONE = 0,    // not (yet) connected
  FTPC_DC_OPEN = 1,
  FTPC_DC_DONE = 2,    // closed by the server after its last byte
  FTPC_DC_BROKEN = 3,  // reset, timed out, or a piece the program could not keep
};

// Why the control connection ended (ftpc_callbacks::closed).
enum : u8 {
  FTPC_CLOSED = 0,     // closed by the peer, or our close completed
  FTPC_RESET = 1,
  FTPC_TIMED_OUT = 2,  // TCP gave up: nothing acknowledged
  FTPC_NO_REPLY = 3,   // the server did not finish a reply in FTPC_REPLY_WAIT_MS
  FTPC_REFUSED = 4,    // the server refused the login (or greeted with an error)
};

// The data connection's application state, embedded in its control record.
struct ftpc_data {
  u8 kind;          // FTPC_KIND_DATA, or FTPC_KIND_GONE
  u8 mode;          // FTPC_MODE_LIST or FTPC_MODE_GET
  u16 port;         // host order: active mode's local port for the next data connection
  tcp_conn* conn;   // the open data connection, null when none
  u8 phase;         // FTPC_DC_*
  u8 line_len;      // bytes collected in line
  char line[FTPC_NAME_SIZE];  // listing line being collected, NUL-terminated when handed on
};

// The control connection's record, the one block of the client's pool.
struct ftpc_conn {
  u8 kind;          // FTPC_KIND_CONTROL or FTPC_KIND_CLOSE
  u8 state;         // FTPC_WAIT_GREETING .. FTPC_WAIT_CDUP
  u8 listed;        // 0 until the first listing after login has been asked for
  u8 how;           // FTPC_DATA_*: how the next data connection is made
  u8 listening;     // 1 while active mode's data port is listened on
  ftpc_data data;
  // The reply line being read (cut at FTPC_REPLY_SIZE - 1 bytes) and how
  // many bytes of it have come.
  char reply[FTPC_REPLY_SIZE];
  u8 reply_len;
  // Inside a multi-line reply ("xyz-" up to "xyz "): 1, with its code.
  u8 multi;
  u8 multi_code[3];
  // A transfer's final reply, kept until its data connection has ended too
  // (a 226 may come before the last data): the code, 0 until it came.
  u16 final_code;
  char final_reply[FTPC_REPLY_SIZE];
  u8 refused;       // 1 once the login was refused: the close that follows says so
  u8 setup_index;   // next entry of the setup commands
  char name[FTPC_NAME_SIZE];  // argument of the next RETR, SIZE or CWD
  ip_addr server;   // the only address data connections go to or come from
  tcp_conn* control;  // the control connection, asked to poll after a request
  u32 heard_ms;     // clock_ms() of the last sign of the server in a WAIT state
};
static_assert(std::is_standard_layout_v<ftpc_conn> && offsetof(ftpc_conn, kind) == 0);
static_assert(std::is_standard_layout_v<ftpc_data> && offsetof(ftpc_data, kind) == 0);

// What the program supplies; every member is set.
struct ftpc_callbacks {
  // The text sent after "USER " and "PASS " (at most 16 characters of it),
  // asked for each time the line is produced.
  const char* (*username)();
  const char* (*password)();
  // The control connection ended: FTPC_CLOSED .. FTPC_REFUSED; reply is
  // the refusal's last line for FTPC_REFUSED, else "". The record is back
  // in the pool when this is called.
  void (*closed)(u8 reason, const char* reply);
  // Login and setup are done; the program asks for the first listing.
  void (*logged_in)(ftpc_conn* conn);
  // One name of a listing (at most 63 bytes, no CR or LF, as the server
  // sent it: it may hold any other byte).
  void (*list_entry)(const char* name);
  // The reply code to CWD or CDUP.
  void (*cwd_result)(u16 code);
  // A piece of the file being downloaded; false asks to abort the transfer
  // (the piece could not be kept).
  bool (*data)(const u8* bytes, u16 len);
  // The size of the file being downloaded, where the server told it (the
  // reply to SIZE, or "(N bytes)" in its 150).
  void (*total)(u32 bytes);
  // A PASV reply named another address than the server's (a1..a4): the
  // client connected to the server's all the same.
  void (*elsewhere)(const ip_addr& named);
  // A listing or a download has ended and the connection is idle again.
  // whole: the data connection closed after its last byte and the server's
  // final reply was positive. code and reply: that reply (0 and "" when
  // none came), its last line without the line end, as the server sent it.
  void (*ended)(bool whole, u16 code, const char* reply);
};

// Empties the record pool and remembers the program's callbacks.
void ftpc_init(const ftpc_callbacks* callbacks);
// Takes the record and opens the control connection to server:port (port in
// network order); active: PORT for every transfer, else passive. Null when a
// control connection exists already or no TCP slot is free.
[[nodiscard]] ftpc_conn* ftpc_connect(const ip_addr& server, u16 port, bool active = false);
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
