// The SMTP client: sends one composed message to one configured mail server
// over TCP port 25. It is no process of its own but a module of the program
// that owns the connection: that program calls smtp_send, hands every
// tcpip_event it hears to smtp_appcall, and learns the outcome through
// smtp_done, which it supplies.
//
// The dialogue is one resumable routine on an rsock (netsvc/rsock.h). It
// only sends: no incoming mail, no login. The message's fields and rows are
// read from the caller's buffers while it goes out, one line at a time, so
// they must stay valid until smtp_done is called.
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
// acknowledgement) has its connection aborted.
inline constexpr u32 SMTP_IDLE_TIMEOUT_MS = 60000;
// And however busy it keeps the dialogue, a whole transfer may take this
// long: a server that trickles an endless reply is given up too.
inline constexpr u32 SMTP_SEND_TIMEOUT_MS = 120000;
// The longest field (To, Cc, From, Subject, the HELO name) a transfer takes,
// terminator excluded; a longer one is refused, not cut.
inline constexpr u16 SMTP_TEXT_MAX = 255;
// Of each reply line the first bytes are kept: the code, the byte that
// tells a continued multi-line reply ("250-") from its last line ("250 "),
// and enough of the text to show the user why a step failed.
inline constexpr u8 SMTP_REPLY_KEEP = 80;
// The bytes one reply may take, all its lines together; a longer one ends
// the transfer (RFC 5321 4.5.3.1.5 allows 512 per line).
inline constexpr u16 SMTP_REPLY_MAX = 4096;
// One line sent, CR LF included (RFC 5321 4.5.3.1.6: 1000), and the
// quoted-printable body's lines (RFC 2045 6.7: 76, without CR LF).
inline constexpr u16 SMTP_LINE_MAX = 1000;
inline constexpr u8 SMTP_QP_LINE = 76;
// An RFC 2047 encoded-word carries at most 75 characters: 12 of them
// "=?UTF-8?B?" and "?=", 60 of base64 for 45 bytes of text.
inline constexpr u8 SMTP_WORD_BYTES = 45;
static_assert(12 + SMTP_WORD_BYTES / 3 * 4 <= 75);
// A header of the longest field, every byte in an encoded-word of its own
// share, fits one line.
static_assert(16 + (SMTP_TEXT_MAX / 3 + 1) * 4 + (SMTP_TEXT_MAX / SMTP_WORD_BYTES + 2) * 16 < SMTP_LINE_MAX);
static_assert(SMTP_REPLY_KEEP >= 4 && SMTP_TEXT_MAX + 8 < SMTP_LINE_MAX);

// Result codes passed to smtp_done.
enum : u8 {
  SMTP_OK = 0,             // the message was accepted (reply 2xx after the end mark)
  SMTP_ERR_ABORTED = 1,    // reset, timed out, closed by the server, or silent for 60 s
  SMTP_ERR_GREETING = 2,   // greeting not "220"
  SMTP_ERR_HELO = 3,       // reply to EHLO (and HELO after it) not 2xx
  SMTP_ERR_MAIL = 4,       // reply to MAIL FROM not 2xx
  SMTP_ERR_RCPT_TO = 5,    // reply to RCPT TO for the To address not 2xx
  SMTP_ERR_RCPT_CC = 6,    // reply to RCPT TO for the Cc address not 2xx
  SMTP_ERR_DATA = 7,       // reply to DATA not 3xx
  SMTP_ERR_MESSAGE = 8,    // reply after the end mark not 2xx
  SMTP_ERR_REPLY = 9,      // a reply longer than SMTP_REPLY_MAX
};

// Where a transfer stands.
enum : u8 {
  SMTP_IDLE = 0,      // no transfer; smtp_send may start one
  SMTP_SENDING = 1,   // connecting or in dialogue; the outcome is still to come
  SMTP_QUITTING = 2,  // accepted and reported; QUIT goes out, the connection then closes
};

using smtp_address = std::array<char, SMTP_TEXT_MAX + 1>;

struct smtp_state {
  const char* local_name;  // sent after "EHLO " or "HELO "; borrowed
  ip_addr server_addr;     // 0.0.0.0 until smtp_configure
  rsock sock;              // its owner_step is the dialogue's resume point
  u8 reply[SMTP_REPLY_KEEP];
  const char* to;          // borrowed, like every text below
  const char* cc;          // empty: no copy recipient
  const char* from;
  const char* subject;
  const char* body;        // line_count rows, line_width bytes apart
  u8 line_width;
  u8 line_count;           // rows sent: the rows given, less the empty ones at the end
  u8 line_index;           // row being sent
  u16 row_pos;             // bytes of the row already sent (a row quoted-printable takes several lines)
  bool row_more;
  u8 part;                 // header being sent
  // The envelope's addresses: each field's address alone (RFC 5321 4.1.2).
  smtp_address to_addr;
  smtp_address cc_addr;
  smtp_address from_addr;
  bool non_ascii;          // some field or row holds bytes of 0x80 and above
  bool body_8bit;          // some row does
  bool eight_bit_mime;     // the server's EHLO reply offers 8BITMIME
  bool ehlo_refused;       // HELO follows
  bool reading_ehlo;       // reply lines are looked through for keywords
  std::array<char, SMTP_LINE_MAX> line;  // the line going out
  u16 line_start;
  u16 line_len;
  u16 reply_bytes;         // of the reply being read
  tcp_conn* conn;          // the connection of the transfer; null while idle
  tcp_conn* cancelled;     // a transfer given up by the user, reset at its next call
  u8 phase;                // SMTP_IDLE, SMTP_SENDING or SMTP_QUITTING
  timer idle;              // restarted by every acknowledgement and every whole reply
  timer deadline;          // the whole transfer
  // Why the last transfer failed: the server's reply line (printable ASCII
  // only, cut to fit) or a few words.
  std::array<char, SMTP_REPLY_KEEP + 1> why;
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
// the message), when To or the sender holds no address, or when the stack
// has no free connection; smtp_st.why says which.
[[nodiscard]] bool smtp_send(const char* to, const char* cc, const char* from, const char* subject, const char* body,
                             u8 line_width, u8 line_count);

// True while a transfer is still to report its outcome.
[[nodiscard]] bool smtp_sending();

// For every tcpip_event of the owner process (app_flags, cur_conn set).
void smtp_appcall();

// Gives the running transfer up at once, without an outcome: its
// connection is reset at its next call, and a new transfer may start now.
void smtp_cancel();

// Forgets the transfer without an outcome: the owner ends, and its
// connections go with it.
void smtp_stop();

// The address of a field as the envelope takes it: the text between "<"
// and ">" when it has them, else the whole text without surrounding
// spaces. False when that is empty or holds a space, "<" or ">".
[[nodiscard]] bool smtp_address_of(const char* field, smtp_address& out);

// Supplied by the owner; called once per transfer that smtp_send started,
// from inside smtp_appcall.
void smtp_done(u8 result);
