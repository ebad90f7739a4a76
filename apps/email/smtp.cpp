// SMTP client: the dialogue of RFC 5321 (EHLO or HELO, MAIL, RCPT, DATA,
// QUIT) as one resumable routine on an rsock, and the message of RFC 5322
// with the MIME headers of RFC 2045 and 2047 when its text is not ASCII.
//
// Map (read in this order):
//   smtp_appcall       which call it is: a connection whose transfer is over
//                      is closed, a cancelled one reset, a reset or a close
//                      ends the transfer, the limits abort it, anything
//                      else runs the dialogue
//   smtp_dialogue      the steps, one resume point per blocking send or read
//   smtp_read_reply    one whole reply, a multi-line one to its last line
//   smtp_build_header  the message's headers, one line each
//   smtp_build_row     a body row as one line, or as quoted-printable lines
//   smtp_finish        the outcome: reported once, the transfer forgotten
//
// Rules:
// - The envelope takes each address alone in angle brackets ("MAIL
//   FROM:<a@b>", RFC 5321 4.1.2): servers refuse "MAIL FROM: Name <a@b>".
//   The headers keep the fields as typed.
// - Each line is built in smtp_state.line and sent whole before the next is
//   built; rsock_send waits for its acknowledgement and sends it again from
//   there when it is lost.
// - A reply is judged by the code of its last line (RFC 5321, 4.2.1: every
//   line of a multi-line reply but the last has "-" after the code). Taking
//   each line for a reply of its own would take a continuation line for the
//   answer to the next command, and every later step would read the wrong
//   reply.
// - Text of 0x80 and above goes as UTF-8: the headers say so (MIME-Version,
//   Content-Type), the body is 8bit where the server offers 8BITMIME and
//   quoted-printable elsewhere, and a header's text is an RFC 2047
//   encoded-word. An ASCII message has none of this.
// - The message counts as sent once the server accepts it (2xx after the end
//   mark); QUIT and its reply follow without a say in the outcome, and the
//   connection is closed after the reply (or by the server, or at the idle
//   limit).
#include "apps/email/smtp.h"

#include <cstdio>
#include <cstring>

#include "net/tcpip.h"
#include "platform/platform.h"

smtp_state smtp_st;

namespace {

constexpr char SMTP_HEX[] = "0123456789ABCDEF";
constexpr char SMTP_BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* SMTP_DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* SMTP_MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The headers, in the order they go.
enum : u8 {
  SMTP_H_TO,
  SMTP_H_CC,
  SMTP_H_FROM,
  SMTP_H_SUBJECT,
  SMTP_H_DATE,
  SMTP_H_MESSAGE_ID,
  SMTP_H_MIME,
  SMTP_H_TYPE,
  SMTP_H_ENCODING,
  SMTP_HEADERS,
};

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

u16 smtp_text_len(const char* text, u16 max) {
  u16 n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

bool smtp_has_high(const char* text, u16 max) {
  for (u16 n = 0; n < max && text[n] != '\0'; ++n) {
    if ((static_cast<u8>(text[n]) & 0x80) != 0) return true;
  }
  return false;
}

const char* smtp_row(const smtp_state* s) { return s->body + s->line_index * s->line_width; }

void smtp_set_why(smtp_state* s, const char* text) { std::snprintf(s->why.data(), s->why.size(), "%s", text); }

// The reply line kept, as the user may see it: printable ASCII only, the
// line end dropped.
void smtp_why_from_reply(smtp_state* s) {
  const u16 n = rsock_data_len(&s->sock);
  u16 out = 0;
  for (u16 i = 0; i < n && out + 1u < s->why.size(); ++i) {
    const u8 c = s->reply[i];
    if (c == '\r' || c == '\n') break;
    s->why[out++] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  s->why[out] = '\0';
}

// ---------------------------------------------------------------------------
// Building the line that goes out next.

void smtp_line_reset(smtp_state* s) {
  s->line_start = 1;  // room for a transparency dot in front
  s->line_len = 0;
}

void smtp_put(smtp_state* s, const char* bytes, u16 n) {
  const u16 room = static_cast<u16>(SMTP_LINE_MAX - 2 - s->line_start - s->line_len);
  if (n > room) n = room;
  std::memcpy(s->line.data() + s->line_start + s->line_len, bytes, n);
  s->line_len = static_cast<u16>(s->line_len + n);
}

void smtp_puts(smtp_state* s, const char* text) { smtp_put(s, text, smtp_text_len(text, SMTP_TEXT_MAX)); }

// Ends the line with CR LF, a line that starts with "." getting another in
// front (RFC 5321 4.5.2), so no row ends the message.
void smtp_line_end(smtp_state* s, bool transparent) {
  if (transparent && s->line_len > 0 && s->line[s->line_start] == '.') {
    s->line_start = 0;
    s->line[0] = '.';
    ++s->line_len;
  }
  // The room smtp_put leaves is for this.
  std::memcpy(s->line.data() + s->line_start + s->line_len, "\r\n", 2);
  s->line_len = static_cast<u16>(s->line_len + 2);
}

void smtp_line(smtp_state* s, const char* a, const char* b = "", const char* c = "") {
  smtp_line_reset(s);
  smtp_puts(s, a);
  smtp_puts(s, b);
  smtp_puts(s, c);
  smtp_line_end(s, false);
}

// Text as RFC 2047 encoded-words in base64, each of at most
// SMTP_WORD_BYTES bytes and never cutting a UTF-8 sequence, folded onto
// lines of their own.
void smtp_put_words(smtp_state* s, const char* text, u16 n) {
  u16 pos = 0;
  while (pos < n) {
    u16 take = n - pos < SMTP_WORD_BYTES ? static_cast<u16>(n - pos) : SMTP_WORD_BYTES;
    while (take < n - pos && take > 1 && (static_cast<u8>(text[pos + take]) & 0xC0) == 0x80) --take;
    if (pos > 0) smtp_put(s, "\r\n ", 3);
    smtp_puts(s, "=?UTF-8?B?");
    for (u16 i = 0; i < take; i += 3) {
      const u32 b0 = static_cast<u8>(text[pos + i]);
      const u32 b1 = i + 1 < take ? static_cast<u8>(text[pos + i + 1]) : 0;
      const u32 b2 = i + 2 < take ? static_cast<u8>(text[pos + i + 2]) : 0;
      const u32 v = b0 << 16 | b1 << 8 | b2;
      const char quad[4] = {SMTP_BASE64[v >> 18 & 63], SMTP_BASE64[v >> 12 & 63],
                            i + 1 < take ? SMTP_BASE64[v >> 6 & 63] : '=', i + 2 < take ? SMTP_BASE64[v & 63] : '='};
      smtp_put(s, quad, 4);
    }
    smtp_puts(s, "?=");
    pos = static_cast<u16>(pos + take);
  }
}

// A header's text: as it is when ASCII, else as encoded-words.
void smtp_put_text(smtp_state* s, const char* text) {
  const u16 n = smtp_text_len(text, SMTP_TEXT_MAX);
  if (smtp_has_high(text, n)) smtp_put_words(s, text, n);
  else smtp_put(s, text, n);
}

// An address field: a name that is not ASCII is encoded (without the
// quotes it may stand in), the address in angle brackets stays as typed.
void smtp_put_address_field(smtp_state* s, const char* field) {
  const u16 n = smtp_text_len(field, SMTP_TEXT_MAX);
  const char* lt = static_cast<const char*>(std::memchr(field, '<', n));
  if (!smtp_has_high(field, n) || lt == nullptr) {
    smtp_put(s, field, n);
    return;
  }
  u16 a = 0;
  u16 b = static_cast<u16>(lt - field);
  while (a < b && (field[a] == ' ' || field[a] == '"')) ++a;
  while (b > a && (field[b - 1] == ' ' || field[b - 1] == '"')) --b;
  if (b > a) {
    smtp_put_words(s, field + a, static_cast<u16>(b - a));
    smtp_put(s, " ", 1);
  }
  smtp_put(s, lt, static_cast<u16>(n - (lt - field)));
}

void smtp_put_date(smtp_state* s) {
  plat_time t{};
  if (!plat_local_time(&t) || t.month < 1 || t.month > 12 || t.weekday > 6) t = plat_time{1970, 1, 1, 0, 0, 0, 4, 0};
  const int z = t.zone_minutes < 0 ? -t.zone_minutes : t.zone_minutes;
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", SMTP_DAYS[t.weekday], t.day,
                SMTP_MONTHS[t.month - 1], t.year, t.hour, t.minute, t.second, t.zone_minutes < 0 ? '-' : '+',
                z / 60 % 100, z % 60);
  smtp_puts(s, text);
}

// Unique enough: the time to the second, a random number and a count of
// messages, at the sender's domain (or our own name without one).
void smtp_put_message_id(smtp_state* s) {
  static u32 count;
  plat_time t{};
  if (!plat_local_time(&t)) t = plat_time{};
  const char* at = std::strrchr(s->from_addr.data(), '@');
  const char* domain = at != nullptr && at[1] != '\0' ? at + 1 : s->local_name;
  char text[48];
  std::snprintf(text, sizeof text, "<%04u%02u%02u%02u%02u%02u.%08X.%u@", t.year, t.month, t.day, t.hour, t.minute,
                t.second, static_cast<unsigned>(plat_random_u32()), static_cast<unsigned>(++count));
  smtp_puts(s, text);
  smtp_puts(s, domain);
  smtp_puts(s, ">");
}

// The header `part` into the line; false for one this message has not.
bool smtp_build_header(smtp_state* s, u8 part) {
  smtp_line_reset(s);
  switch (part) {
    case SMTP_H_TO:
      smtp_puts(s, "To: ");
      smtp_put_address_field(s, s->to);
      break;
    case SMTP_H_CC:
      if (s->cc[0] == '\0') return false;
      smtp_puts(s, "Cc: ");
      smtp_put_address_field(s, s->cc);
      break;
    case SMTP_H_FROM:
      smtp_puts(s, "From: ");
      smtp_put_address_field(s, s->from);
      break;
    case SMTP_H_SUBJECT:
      smtp_puts(s, "Subject: ");
      smtp_put_text(s, s->subject);
      break;
    case SMTP_H_DATE:
      smtp_puts(s, "Date: ");
      smtp_put_date(s);
      break;
    case SMTP_H_MESSAGE_ID:
      smtp_puts(s, "Message-ID: ");
      smtp_put_message_id(s);
      break;
    case SMTP_H_MIME:
      if (!s->non_ascii) return false;
      smtp_puts(s, "MIME-Version: 1.0");
      break;
    case SMTP_H_TYPE:
      if (!s->non_ascii) return false;
      smtp_puts(s, "Content-Type: text/plain; charset=UTF-8");
      break;
    case SMTP_H_ENCODING:
      if (!s->non_ascii) return false;
      smtp_puts(s, "Content-Transfer-Encoding: ");
      smtp_puts(s, !s->body_8bit ? "7bit" : s->eight_bit_mime ? "8bit" : "quoted-printable");
      break;
    default:
      return false;
  }
  smtp_line_end(s, false);
  return true;
}

// The next line of the row being sent: the row whole, or quoted-printable
// (RFC 2045 6.7) in lines of at most 76 characters, all but the row's last
// ending in a soft break "=". A space or tab that ends the row is encoded,
// since trailing white space may be lost on the way.
void smtp_build_row(smtp_state* s) {
  smtp_line_reset(s);
  const char* row = smtp_row(s);
  const u16 n = smtp_text_len(row, static_cast<u16>(s->line_width - 1));
  s->row_more = false;
  if (!s->body_8bit || s->eight_bit_mime) {
    smtp_put(s, row, n);
    s->row_pos = n;
    smtp_line_end(s, true);
    return;
  }
  while (s->row_pos < n) {
    const u8 c = static_cast<u8>(row[s->row_pos]);
    const bool last = s->row_pos + 1 == n;
    const bool plain = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
    const u16 width = plain ? 1 : 3;
    // Room for the soft break, unless this is the row's last character.
    if (s->line_len + width + (last ? 0 : 1) > SMTP_QP_LINE) {
      smtp_put(s, "=", 1);
      s->row_more = true;
      break;
    }
    if (plain) {
      smtp_put(s, row + s->row_pos, 1);
    } else {
      const char esc[3] = {'=', SMTP_HEX[c >> 4], SMTP_HEX[c & 15]};
      smtp_put(s, esc, 3);
    }
    ++s->row_pos;
  }
  smtp_line_end(s, true);
}

u8 smtp_send_line(smtp_state* s) {
  return rsock_send(&s->sock, reinterpret_cast<const u8*>(s->line.data() + s->line_start), s->line_len);
}

// ---------------------------------------------------------------------------
// Replies.

// "8BITMIME" among the EHLO reply's keywords (RFC 6152), in any case.
void smtp_note_keyword(smtp_state* s) {
  static constexpr char word[] = "8BITMIME";
  const u16 n = rsock_data_len(&s->sock);
  if (n < 4 + sizeof word - 1) return;
  for (u16 i = 0; i < sizeof word - 1; ++i) {
    u8 c = s->reply[4 + i];
    if (c >= 'a' && c <= 'z') c = static_cast<u8>(c - 32);
    if (c != static_cast<u8>(word[i])) return;
  }
  const u16 after = 4 + sizeof word - 1;
  if (after == n || s->reply[after] == ' ' || s->reply[after] == '\r' || s->reply[after] == '\n') {
    s->eight_bit_mime = true;
  }
}

// Reads reply lines until one is not continued. Needs no step of its own:
// each rsock_read_to resumes itself, and a finished one starts afresh.
u8 smtp_read_reply(smtp_state* s) {
  for (;;) {
    if (rsock_read_to(&s->sock, '\n') == RSOCK_WAITING) return RSOCK_WAITING;
    if (s->reading_ehlo) smtp_note_keyword(s);
    const bool continued = rsock_data_len(&s->sock) >= 4 && s->reply[3] == '-';
    if (!continued) break;
  }
  s->reply_bytes = 0;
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
  smtp_why_from_reply(s);
  app_flags = APPF_CLOSE;
  smtp_finish(s, result);
  return RSOCK_DONE;
}

#define SMTP_AWAIT(at, op) RSOCK_AWAIT(s->sock.owner_step, at, op)

u8 smtp_dialogue(smtp_state* s) {
  RSOCK_BEGIN(s->sock.owner_step);
  SMTP_AWAIT(1, smtp_read_reply(s));
  if (!smtp_reply_is(s, "220")) return smtp_fail(s, SMTP_ERR_GREETING);

  // EHLO first; a server that does not know it (a 5xx) is greeted with
  // HELO (RFC 5321 4.1.4), and offers no extensions.
  smtp_line(s, "EHLO ", s->local_name);
  SMTP_AWAIT(2, smtp_send_line(s));
  s->reading_ehlo = true;
  SMTP_AWAIT(3, smtp_read_reply(s));
  s->reading_ehlo = false;
  if (smtp_reply_is(s, "5")) {
    s->ehlo_refused = true;
    s->eight_bit_mime = false;
    smtp_line(s, "HELO ", s->local_name);
    SMTP_AWAIT(4, smtp_send_line(s));
    SMTP_AWAIT(5, smtp_read_reply(s));
  }
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_HELO);

  smtp_line(s, "MAIL FROM:<", s->from_addr.data(), s->body_8bit && s->eight_bit_mime ? "> BODY=8BITMIME" : ">");
  SMTP_AWAIT(6, smtp_send_line(s));
  SMTP_AWAIT(7, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_MAIL);

  smtp_line(s, "RCPT TO:<", s->to_addr.data(), ">");
  SMTP_AWAIT(8, smtp_send_line(s));
  SMTP_AWAIT(9, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_RCPT_TO);

  if (s->cc[0] != '\0') {
    smtp_line(s, "RCPT TO:<", s->cc_addr.data(), ">");
    SMTP_AWAIT(10, smtp_send_line(s));
    SMTP_AWAIT(11, smtp_read_reply(s));
    if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_RCPT_CC);
  }

  smtp_line(s, "DATA");
  SMTP_AWAIT(12, smtp_send_line(s));
  SMTP_AWAIT(13, smtp_read_reply(s));
  if (!smtp_reply_is(s, "3")) return smtp_fail(s, SMTP_ERR_DATA);

  for (s->part = 0; s->part < SMTP_HEADERS; ++s->part) {
    if (!smtp_build_header(s, s->part)) continue;
    SMTP_AWAIT(14, smtp_send_line(s));
  }
  smtp_line(s, "");
  SMTP_AWAIT(15, smtp_send_line(s));

  for (s->line_index = 0; s->line_index < s->line_count; ++s->line_index) {
    s->row_pos = 0;
    do {
      smtp_build_row(s);
      SMTP_AWAIT(16, smtp_send_line(s));
    } while (s->row_more);
  }
  smtp_line(s, ".");
  SMTP_AWAIT(17, smtp_send_line(s));
  SMTP_AWAIT(18, smtp_read_reply(s));
  if (!smtp_reply_is(s, "2")) return smtp_fail(s, SMTP_ERR_MESSAGE);

  // Accepted. The owner may clear or reuse its buffers now: nothing below
  // reads them. It may even start the next transfer, which takes over the
  // rsock; this one is then left to be closed at its next call.
  s->phase = SMTP_QUITTING;
  smtp_done(SMTP_OK);
  if (s->phase != SMTP_QUITTING || s->conn != cur_conn) return RSOCK_DONE;

  smtp_line(s, "QUIT");
  SMTP_AWAIT(19, smtp_send_line(s));
  SMTP_AWAIT(20, smtp_read_reply(s));
  app_flags = APPF_CLOSE;
  smtp_finish(s, SMTP_OK);
  RSOCK_END(s->sock.owner_step);
}

#undef SMTP_AWAIT

void smtp_forget(smtp_state* s) {
  s->phase = SMTP_IDLE;
  s->conn = nullptr;
  s->sock.owner_step = 0;
}

}  // namespace

bool smtp_address_of(const char* field, smtp_address& out) {
  out.fill('\0');
  if (field == nullptr) return false;
  const u16 n = smtp_text_len(field, SMTP_TEXT_MAX);
  u16 a = 0;
  u16 b = n;
  const char* lt = static_cast<const char*>(std::memchr(field, '<', n));
  if (lt != nullptr) {
    a = static_cast<u16>(lt - field + 1);
    const char* gt = static_cast<const char*>(std::memchr(field + a, '>', n - a));
    if (gt == nullptr) return false;
    b = static_cast<u16>(gt - field);
  }
  while (a < b && field[a] == ' ') ++a;
  while (b > a && field[b - 1] == ' ') --b;
  if (a == b) return false;
  for (u16 i = a; i < b; ++i) {
    if (field[i] == ' ' || field[i] == '<' || field[i] == '>') return false;
  }
  std::memcpy(out.data(), field + a, b - a);
  return true;
}

void smtp_configure(const char* local_name, const ip_addr* server_addr) {
  smtp_st.local_name = local_name;
  if (server_addr != nullptr) smtp_st.server_addr = *server_addr;
}

bool smtp_send(const char* to, const char* cc, const char* from, const char* subject, const char* body,
               u8 line_width, u8 line_count) {
  smtp_state* s = &smtp_st;
  if (s->phase == SMTP_SENDING) {
    smtp_set_why(s, "a message is being sent");
    return false;
  }
  if (net_ip_is_any(s->server_addr)) {
    smtp_set_why(s, "no server set up");
    return false;
  }
  bool text_ok = true;
  for (const char* text : {s->local_name, to, cc, from, subject}) {
    if (smtp_line_len(text, SMTP_TEXT_MAX) < 0) text_ok = false;
  }
  if (line_count > 0 && (body == nullptr || line_width == 0)) text_ok = false;
  for (u8 i = 0; text_ok && i < line_count; ++i) {
    if (smtp_line_len(body + i * line_width, static_cast<u16>(line_width - 1)) < 0) text_ok = false;
  }
  if (!text_ok) {
    smtp_set_why(s, "a line break in the text");
    return false;
  }
  if (!smtp_address_of(to, s->to_addr) || (cc[0] != '\0' && !smtp_address_of(cc, s->cc_addr))) {
    smtp_set_why(s, "no address to send to");
    return false;
  }
  if (!smtp_address_of(from, s->from_addr)) {
    smtp_set_why(s, "no sender address");
    return false;
  }
  tcp_conn* conn = tcpip_connect(&s->server_addr, net_htons(SMTP_PORT), nullptr);
  if (conn == nullptr) {
    smtp_set_why(s, "no free connection");
    return false;
  }
  s->to = to;
  s->cc = cc;
  s->from = from;
  s->subject = subject;
  s->body = body;
  s->line_width = line_width;
  // Empty rows at the end are not part of the message.
  while (line_count > 0 && body[(line_count - 1) * line_width] == '\0') --line_count;
  s->line_count = line_count;
  s->line_index = 0;
  s->body_8bit = false;
  for (u8 i = 0; i < line_count; ++i) {
    if (smtp_has_high(body + i * line_width, static_cast<u16>(line_width - 1))) s->body_8bit = true;
  }
  s->non_ascii = s->body_8bit;
  for (const char* text : {to, cc, from, subject}) {
    if (smtp_has_high(text, SMTP_TEXT_MAX)) s->non_ascii = true;
  }
  s->eight_bit_mime = false;
  s->ehlo_refused = false;
  s->reading_ehlo = false;
  s->reply_bytes = 0;
  s->why[0] = '\0';
  rsock_init_keep(&s->sock, s->reply, sizeof s->reply, s->keep);
  s->conn = conn;
  s->phase = SMTP_SENDING;
  timer_set(&s->idle, SMTP_IDLE_TIMEOUT_MS);
  timer_set(&s->deadline, SMTP_SEND_TIMEOUT_MS);
  return true;
}

bool smtp_sending() { return smtp_st.phase == SMTP_SENDING; }

void smtp_cancel() {
  smtp_state* s = &smtp_st;
  if (s->phase != SMTP_SENDING) return;
  s->cancelled = s->conn;
  tcpip_poll_tcp(s->conn);
  smtp_forget(s);
}

void smtp_stop() {
  smtp_forget(&smtp_st);
  smtp_st.cancelled = nullptr;
}

void smtp_appcall() {
  smtp_state* s = &smtp_st;
  if (cur_conn == nullptr) return;
  const u8 flags = app_flags;
  const bool ending = (flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0;
  if (cur_conn == s->cancelled) {
    if (!ending) app_flags = APPF_ABORT;
    s->cancelled = nullptr;
    return;
  }
  if (s->phase == SMTP_IDLE || cur_conn != s->conn) {
    // A connection whose transfer is over (its server never closed it, or
    // a new transfer took the dialogue over): nothing of it reaches the
    // dialogue, and it is closed rather than left holding a slot.
    if (!ending) app_flags = APPF_CLOSE;
    return;
  }
  if ((flags & (APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    smtp_set_why(s, (flags & APPF_TIMEDOUT) != 0 ? "the server does not answer" : "connection reset");
    smtp_finish(s, SMTP_ERR_ABORTED);
    return;
  }
  if ((flags & APPF_CLOSE) != 0) {
    // The server closed, perhaps with a last reply in the same segment:
    // that reply is judged first, then a transfer still without an outcome
    // has failed.
    if ((flags & APPF_NEWDATA) != 0) (void)smtp_dialogue(s);
    if (s->conn == cur_conn) {
      smtp_set_why(s, "the server closed the connection");
      smtp_finish(s, SMTP_ERR_ABORTED);
    }
    return;
  }
  if ((flags & APPF_NEWDATA) != 0) {
    // An endless reply (continuation lines for ever, a line without an
    // end) is given up at its bound, not read for as long as it comes.
    s->reply_bytes = static_cast<u16>(s->reply_bytes + pkt_len);
    if (s->reply_bytes > SMTP_REPLY_MAX) {
      app_flags = APPF_ABORT;
      smtp_set_why(s, "the server's reply is too long");
      smtp_finish(s, SMTP_ERR_REPLY);
      return;
    }
  }
  const bool over = timer_expired(&s->deadline) != 0;
  if ((flags & (APPF_ACKED | APPF_CONNECTED)) != 0 && !over) {
    timer_restart(&s->idle);
  } else if (over || ((flags & APPF_POLL) != 0 && timer_expired(&s->idle) != 0)) {
    // Silent for the whole limit, or busy past the transfer's: a transfer
    // still without an outcome is aborted, one that only waits for its
    // QUIT reply is closed.
    app_flags = s->phase == SMTP_SENDING ? APPF_ABORT : APPF_CLOSE;
    smtp_set_why(s, over ? "the server takes too long" : "the server does not answer");
    smtp_finish(s, SMTP_ERR_ABORTED);
    return;
  }
  (void)smtp_dialogue(s);
}
