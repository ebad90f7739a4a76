// SMTP client: the dialogue of a sender without extensions (RFC 5321: HELO,
// MAIL, RCPT, DATA, QUIT) as one resumable routine on an rsock.
//
// Map (read in this order):
//   smtp_appcall     which call it is: a connection whose transfer is over
//                    is closed, a reset or a close ends the transfer, the
//                    idle limit aborts it, anything else runs the dialogue
//   smtp_dialogue    the steps, one resume point per blocking send or read
//   smtp_read_reply  one whole reply, a multi-line one to its last line
//   smtp_finish      the outcome: reported once, the transfer forgotten
//
// Rules:
// - Every literal, field and row is its own send, and each waits for its
//   acknowledgement (rsock_send), so nothing of the message is copied.
// - A reply is judged by the code of its last line (RFC 5321, 4.2.1: every
//   line of a multi-line reply but the last has "-" after the code). Taking
//   each line for a reply of its own would take a continuation line for the
//   answer to the next command, and every later step would read the wrong
//   reply.
// - The message counts as sent once the server accepts it (2xx after the end
//   mark); QUIT and its reply follow without a say in the outcome, and the
//   connection is closed after the reply (or by the server, or at the idle
//   limit).
// - Only the first byte of a reply is judged, the first three for the
//   greeting; the rest of a line is read past without being kept.
#include "apps/email/smtp.h"

#include <cstring>

#include "net/tcpip.h"

smtp_state smtp_st;

namespace {

// Length of a text of at most max characters without CR or LF, else -1.
// Nothing past the terminator, or past max + 1 bytes, is read.
int smtp_line_len(const char* text, u16 max) {
  if (text == nullptr) return -1;
  for (u16 n = 0; n <= max; ++n) {
    const char c = text[n];
    if (c == '\0') return n;
    if (c == '\r' || c == '\n') return -1;
  }
  return -1;
}

// Length to the terminator, at most max: what a send of the text takes.
u16 smtp_text_len(const char* text, u16 max) {
  u16 n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

const char* smtp_row(const smtp_state* s) { return s->body + s->line_index * s->line_width; }

u8 smtp_send_text(smtp_state* s, const char* text, u16 max = SMTP_TEXT_MAX) {
  return rsock_send(&s->sock, reinterpret_cast<const u8*>(text), smtp_text_len(text, max));
}

u8 smtp_send_row(smtp_state* s) { return smtp_send_text(s, smtp_row(s), static_cast<u16>(s->line_width - 1)); }

// Reads reply lines until one is not continued. Needs no step of its own:
// each rsock_read_to resumes itself, and a finished one starts afresh.
u8 smtp_read_reply(smtp_state* s) {
  for (;;) {
    if (rsock_read_to(&s->sock, '\n') == RSOCK_WAITING) return RSOCK_WAITING;
    const bool continued = rsock_data_len(&s->sock) == SMTP_REPLY_KEEP && s->reply[3] == '-';
    if (!continued) break;
  }
  timer_restart(&s->idle);
  return RSOCK_DONE;
}

bool smtp_reply_is(const smtp_state* s, const char* code) {
  const u16 n = static_cast<u16>(std::strlen(code));
  return rsock_data_len(&s->sock) >= n && std::memcmp(s->reply, code, n) == 0;
}

// The transfer is over. Its outcome, if still owed, is reported last, so
// the owner may start the next transfer from inside smtp_done.
void smtp_finish(smtp_state* s, u8 result) {
  const bool owed = s->phase == SMTP_SENDING;
  s->phase = SMTP_IDLE;
  s->conn = nullptr;
  s->sock.owner_step = 0;
  if (owed) smtp_done(result);
}

u8 smtp_fail(smtp_state* s, u8 result) {
  app_flags = APPF_CLOSE;
  smtp_finish(s, result);
  return RSOCK_DONE;
}

#define SMTP_AWAIT(at, op) RSOCK_AWAIT(s->sock.owner_step, at, op)

u8 smtp_dialogue(smtp_state* s) {
  RSOCK_BEGIN(s->sock.owner_step);
  SMTP_AWAIT(1, smtp_read_reply(s));
  if (!smtp_reply_is(s, "220")) return smtp_fail(s, SMTP_ERR_GREETING);

  SMTP_AWAIT(2, smtp_send_text(s, "HELO "));
  SMTP_AWAIT(3, smtp_send_text(s, s->local_name));
  SMTP_AWAIT(4, smtp_send_text(s, "\r\n"));
  SMTP_AWAIT(5, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_HELO);

  SMTP_AWAIT(6, smtp_send_text(s, "MAIL FROM: "));
  SMTP_AWAIT(7, smtp_send_text(s, s->from));
  SMTP_AWAIT(8, smtp_send_text(s, "\r\n"));
  SMTP_AWAIT(9, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_MAIL);

  SMTP_AWAIT(10, smtp_send_text(s, "RCPT TO: "));
  SMTP_AWAIT(11, smtp_send_text(s, s->to));
  SMTP_AWAIT(12, smtp_send_text(s, "\r\n"));
  SMTP_AWAIT(13, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_RCPT_TO);

  if (s->cc[0] != '\0') {
    SMTP_AWAIT(14, smtp_send_text(s, "RCPT TO: "));
    SMTP_AWAIT(15, smtp_send_text(s, s->cc));
    SMTP_AWAIT(16, smtp_send_text(s, "\r\n"));
    SMTP_AWAIT(17, smtp_read_reply(s));
    if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_RCPT_CC);
  }

  SMTP_AWAIT(18, smtp_send_text(s, "DATA\r\n"));
  SMTP_AWAIT(19, smtp_read_reply(s));
  if (!smtp_reply_is(s, "3")) return smtp_fail(s, SMTP_ERR_DATA);

  SMTP_AWAIT(20, smtp_send_text(s, "To: "));
  SMTP_AWAIT(21, smtp_send_text(s, s->to));
  SMTP_AWAIT(22, smtp_send_text(s, "\r\n"));
  if (s->cc[0] != '\0') {
    SMTP_AWAIT(23, smtp_send_text(s, "Cc: "));
    SMTP_AWAIT(24, smtp_send_text(s, s->cc));
    SMTP_AWAIT(25, smtp_send_text(s, "\r\n"));
  }
  SMTP_AWAIT(26, smtp_send_text(s, "From: "));
  SMTP_AWAIT(27, smtp_send_text(s, s->from));
  SMTP_AWAIT(28, smtp_send_text(s, "\r\n"));
  SMTP_AWAIT(29, smtp_send_text(s, "Subject: "));
  SMTP_AWAIT(30, smtp_send_text(s, s->subject));
  SMTP_AWAIT(31, smtp_send_text(s, "\r\n"));

  // Each row is preceded by the CRLF that ends the line before it (the
  // first one ends the headers); the end mark's CRLF ends the last row.
  for (s->line_index = 0; s->line_index < s->line_count; ++s->line_index) {
    SMTP_AWAIT(32, smtp_send_text(s, "\r\n"));
    // Transparency (RFC 5321, 4.5.2): a row of "." must not end the
    // message, so every row that starts with "." gets one more.
    if (smtp_row(s)[0] == '.') {
      SMTP_AWAIT(33, smtp_send_text(s, "."));
    }
    SMTP_AWAIT(34, smtp_send_row(s));
  }
  SMTP_AWAIT(35, smtp_send_text(s, "\r\n.\r\n"));
  SMTP_AWAIT(36, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_MESSAGE);

  // Accepted. The owner may clear or reuse its buffers now: nothing below
  // reads them. It may even start the next transfer, which takes over the
  // rsock; this one is then left to be closed at its next call.
  s->phase = SMTP_QUITTING;
  smtp_done(SMTP_OK);
  if (s->phase != SMTP_QUITTING || s->conn != cur_conn) return RSOCK_DONE;

  SMTP_AWAIT(37, smtp_send_text(s, "QUIT\r\n"));
  SMTP_AWAIT(38, smtp_read_reply(s));
  app_flags = APPF_CLOSE;
  smtp_finish(s, SMTP_OK);
  RSOCK_END(s->sock.owner_step);
}

#undef SMTP_AWAIT

}  // namespace

void smtp_configure(const char* local_name, const ip_addr* server_addr) {
  smtp_st.local_name = local_name;
  if (server_addr != nullptr) smtp_st.server_addr = *server_addr;
}

bool smtp_send(const char* to, const char* cc, const char* from, const char* subject, const char* body,
               u8 line_width, u8 line_count) {
  smtp_state* s = &smtp_st;
  if (s->phase == SMTP_SENDING || net_ip_is_any(s->server_addr)) return false;
  for (const char* text : {s->local_name, to, cc, from, subject}) {
    if (smtp_line_len(text, SMTP_TEXT_MAX) < 0) return false;
  }
  if (line_count > 0 && (body == nullptr || line_width == 0)) return false;
  for (u8 i = 0; i < line_count; ++i) {
    if (smtp_line_len(body + i * line_width, static_cast<u16>(line_width - 1)) < 0) return false;
  }
  tcp_conn* conn = tcpip_connect(&s->server_addr, net_htons(SMTP_PORT), nullptr);
  if (conn == nullptr) return false;
  s->to = to;
  s->cc = cc;
  s->from = from;
  s->subject = subject;
  s->body = body;
  s->line_width = line_width;
  s->line_count = line_count;
  s->line_index = 0;
  rsock_init_keep(&s->sock, s->reply, sizeof s->reply, s->keep);
  s->conn = conn;
  s->phase = SMTP_SENDING;
  timer_set(&s->idle, SMTP_IDLE_TIMEOUT_MS);
  return true;
}

bool smtp_sending() { return smtp_st.phase == SMTP_SENDING; }

void smtp_stop() {
  smtp_st.phase = SMTP_IDLE;
  smtp_st.conn = nullptr;
  smtp_st.sock.owner_step = 0;
}

void smtp_appcall() {
  smtp_state* s = &smtp_st;
  if (cur_conn == nullptr) return;
  const u8 flags = app_flags;
  const bool ending = (flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0;
  if (s->phase == SMTP_IDLE || cur_conn != s->conn) {
    // A connection whose transfer is over (its server never closed it, or
    // a new transfer took the dialogue over): nothing of it reaches the
    // dialogue, and it is closed rather than left holding a slot.
    if (!ending) app_flags = APPF_CLOSE;
    return;
  }
  if ((flags & (APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    smtp_finish(s, SMTP_ERR_ABORTED);
    return;
  }
  if ((flags & APPF_CLOSE) != 0) {
    // The server closed, perhaps with a last reply in the same segment:
    // that reply is judged first, then a transfer still without an outcome
    // has failed.
    if ((flags & APPF_NEWDATA) != 0) (void)smtp_dialogue(s);
    if (s->conn == cur_conn) smtp_finish(s, SMTP_ERR_ABORTED);
    return;
  }
  if ((flags & (APPF_ACKED | APPF_CONNECTED)) != 0) {
    timer_restart(&s->idle);
  } else if ((flags & APPF_POLL) != 0 && timer_expired(&s->idle) != 0) {
    // Silent for the whole limit: a transfer still without an outcome is
    // aborted, one that only waits for its QUIT reply is closed.
    app_flags = s->phase == SMTP_SENDING ? APPF_ABORT : APPF_CLOSE;
    smtp_finish(s, SMTP_ERR_ABORTED);
    return;
  }
  (void)smtp_dialogue(s);
}
