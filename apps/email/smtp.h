// The SMTP client: sends one composed message to one configured mail server
// over TCP port 25. It is no process of its own but a module of the program
// that owns the connection: that program calls smtp_send, hands every
// tcpip_event it hears to smtp_appcall, and learns the outcome through
// smtp_done, which it supplies.
//
// The dialogue is one resumable routine on an rsock (netsvc/rsock.h). It
// only sends: no incoming mail, no login. The message is never copied: its
// fields and rows are sent from the caller's buffers, which must stay valid
// until smtp_done is called.
//
// One outcome per transfer, reported once: the dialogue belongs to the
// connection smtp_send opened, and every call of any other connection, and
// of this one after the outcome, reaches no dialogue and no outcome.
#pragma once

#include <array>

#include "kernel/clock.h"
#include "net/net.h"
#include "netsvc/rsock.h"

inline constexpr u16 SMTP_PORT = 25;  // host order
// A server that leaves the dialogue waiting this long (no reply, no
// acknowledgement) has its connection aborted: the user has no way to
// cancel a transfer.
inline constexpr u32 SMTP_IDLE_TIMEOUT_MS = 60000;
// The longest field (To, Cc, From, Subject, the HELO name) a transfer takes,
// terminator excluded; a longer one is refused, not cut.
inline constexpr u16 SMTP_TEXT_MAX = 255;
// The reply buffer keeps the first four bytes of a reply line: the code and
// the byte that tells a continued multi-line reply ("250-") from its last
// line ("250 ").
inline constexpr u8 SMTP_REPLY_KEEP = 4;

// Result codes passed to smtp_done.
enum : u8 {
  SMTP_OK = 0,             // the message was accepted (reply 2xx after the end mark)
  SMTP_ERR_ABORTED = 1,    // reset, timed out, closed by the server, or silent for 60 s
  SMTP_ERR_GREETING = 2,   // greeting not "220"
  SMTP_ERR_HELO = 3,       // reply to HELO not 2xx
  SMTP_ERR_MAIL = 4,       // reply to MAIL FROM not 2xx
  SMTP_ERR_RCPT_TO = 5,    // reply to RCPT TO for the To address not 2xx
  SMTP_ERR_RCPT_CC = 6,    // reply to RCPT TO for the Cc address not 2xx
  SMTP_ERR_DATA = 7,       // reply to DATA not 3xx
  SMTP_ERR_MESSAGE = 8,    // reply after the end mark not 2xx
};

// Where a transfer stands.
enum : u8 {
  SMTP_IDLE = 0,      // no transfer; smtp_send may start one
  SMTP_SENDING = 1,   // connecting or in dialogue; the outcome is still to come
  SMTP_QUITTING = 2,  // accepted and reported; QUIT goes out, the connection then closes
};

struct smtp_state {
  const char* local_name;  // sent after "HELO "; borrowed
  ip_addr server_addr;     // 0.0.0.0 until smtp_configure
  rsock sock;              // its owner_step is the dialogue's resume point
  u8 reply[SMTP_REPLY_KEEP];
  const char* to;          // borrowed, like every text below
  const char* cc;          // empty: no copy recipient
  const char* from;
  const char* subject;
  const char* body;        // line_count rows, line_width bytes apart
  u8 line_width;
  u8 line_count;
  u8 line_index;           // row being sent
  tcp_conn* conn;          // the connection of the transfer; null while idle
  u8 phase;                // SMTP_IDLE, SMTP_SENDING or SMTP_QUITTING
  timer idle;              // restarted by every acknowledgement and every whole reply
  // The rsock's keep memory: input after a reply's last line (a server that
  // says more than it was asked, a 421 behind a 250) is read as the next
  // reply instead of being lost under the next send.
  std::array<u8, RSOCK_KEEP_SIZE> keep;
};

extern smtp_state smtp_st;

// Keeps the pointer local_name and a copy of the address, for the next
// transfer.
void smtp_configure(const char* local_name, const ip_addr* server_addr);

// Opens a connection to the server's port 25, bound to the calling process,
// and starts a new dialogue over it. False, and nothing started, when a
// transfer is still to report its outcome, when no server is configured,
// when a field or row is no short line of text (no terminator within its
// bound, or a CR or LF in it, which would let the text add a header or end
// the message), or when the stack has no free connection.
[[nodiscard]] bool smtp_send(const char* to, const char* cc, const char* from, const char* subject, const char* body,
                             u8 line_width, u8 line_count);

// True while a transfer is still to report its outcome.
[[nodiscard]] bool smtp_sending();

// For every tcpip_event of the owner process (app_flags, cur_conn set).
void smtp_appcall();

// Forgets the transfer without an outcome: the owner ends, and its
// connections go with it.
void smtp_stop();

// Supplied by the owner; called once per transfer that smtp_send started,
// from inside smtp_appcall.
void smtp_done(u8 result);
