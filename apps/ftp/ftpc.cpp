// FTP client protocol over the stack's application interface.
//
// Map:
//   ftpc_appcall       one application call: an accepted data connection
//                      (null state with APPF_CONNECTED), the control record
//                      (kinds 1 and 4) or the embedded data record (2, 3)
//   ftpc_control       the control connection: its end, the acknowledgement
//                      that moves a SEND state on, the replies, the bound on
//                      a reply's wait, the command
//   ftpc_reply_line    one reply line; a multi-line reply (RFC 959, 4.2:
//                      "xyz-" up to the line that starts "xyz ") counts once,
//                      on its last line
//   ftpc_reply         what a reply code does in the current state
//   ftpc_begin_data    EPSV, PASV or PORT before a transfer's command
//   ftpc_data_call     a data connection: listing lines or file pieces
//   ftpc_try_finish    a transfer ends once both its final reply and the
//                      end of its data connection are in
//
// Rules the rest relies on:
// - The stack keeps one segment in flight, so the control connection has at
//   most one command outstanding, and a command is produced from the state
//   alone (never from anything that changes while it is outstanding): a
//   retransmission then repeats it byte for byte. Every line ends in CR LF
//   (RFC 959, 4.1): ProFTPD waits for the CR of a PORT and never answers.
// - Data connections go to, or are taken from, the control connection's
//   server only. A PASV reply may name any host (the FTP "bounce"); an
//   active-mode PORT tells any host where to connect: without the checks a
//   listing or a download could come from anyone on the LAN.
// - No connection keeps a pointer to a record after its end: the stack may
//   call once more (the second close of a passive close, a late segment),
//   and those calls then find no record.
#include "apps/ftp/ftpc.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "kernel/ek.h"
#include "net/tcpip.h"

namespace {

block_pool_storage<ftpc_conn, 1> ftpc_storage;
block_pool ftpc_records = {sizeof(ftpc_conn), 1, ftpc_storage.bytes};
const ftpc_callbacks* ftpc_cb;
// The record whose active-mode transfer waits for the server's data
// connection, or null.
ftpc_conn* ftpc_waiting;

// Sent one after the other once logged in, each answered before the next.
constexpr std::array<std::string_view, 1> ftpc_setup = {"TYPE I\r\n"};

// The longest command: "RETR " or "SIZE " and a 63-byte name, or "USER "
// or "PASS " and a whole login, then CR LF.
constexpr std::size_t FTPC_ARG_MAX = FTPC_LOGIN_MAX > FTPC_NAME_SIZE - 1 ? FTPC_LOGIN_MAX : FTPC_NAME_SIZE - 1;
constexpr std::size_t FTPC_COMMAND_MAX = 5 + FTPC_ARG_MAX + 2;
static_assert(FTPC_COMMAND_MAX <= TCP_MSS);

constexpr u8 ftpc_end_flags = APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT;

constexpr bool ftpc_is_send(u8 state) {
  switch (state) {
    case FTPC_SEND_USER:
    case FTPC_SEND_PASS:
    case FTPC_SEND_SETUP:
    case FTPC_SEND_SIZE:
    case FTPC_SEND_EPSV:
    case FTPC_SEND_PASV:
    case FTPC_SEND_PORT:
    case FTPC_SEND_NLST:
    case FTPC_SEND_RETR:
    case FTPC_SEND_CWD:
    case FTPC_SEND_CDUP:
      return true;
    default:
      return false;
  }
}
// A SEND state's WAIT state is the next value; only WAIT states count the
// time a reply takes.
constexpr bool ftpc_is_wait(u8 state) { return state == FTPC_WAIT_GREETING || ftpc_is_send(static_cast<u8>(state - 1)); }
static_assert(ftpc_is_wait(FTPC_WAIT_CDUP) && !ftpc_is_wait(FTPC_IDLE) && !ftpc_is_wait(FTPC_SEND_SIZE));

ftpc_conn* ftpc_of(ftpc_data* d) {
  return reinterpret_cast<ftpc_conn*>(reinterpret_cast<char*>(d) - offsetof(ftpc_conn, data));
}

// A data connection that must hear no more of its record: its next call
// finds none and is reset (ftpc_appcall). The check keeps a slot that was
// reused by someone else from being touched.
void ftpc_detach_data(ftpc_data* d) {
  tcp_conn* t = d->conn;
  d->conn = nullptr;
  if (t != nullptr && t->app_state == d && ek_current != nullptr && t->owner_pid == ek_current->id) {
    tcpip_attach(t, nullptr);
  }
}

void ftpc_listen(u16 port) { tcpip_listen(net_htons(port)); }
void ftpc_unlisten(u16 port) { tcpip_unlisten(net_htons(port)); }

// The command of the current state, written at app_data.
void ftpc_produce(ftpc_conn* c) {
  char text[FTPC_COMMAND_MAX + 1];
  int n = 0;
  switch (c->state) {
    case FTPC_SEND_USER:
    case FTPC_SEND_PASS: {
      const char* who = c->state == FTPC_SEND_USER ? ftpc_cb->username() : ftpc_cb->password();
      if (who == nullptr) who = "";
      n = std::snprintf(text, sizeof text, "%s %.*s\r\n", c->state == FTPC_SEND_USER ? "USER" : "PASS",
                        static_cast<int>(FTPC_LOGIN_MAX), who);
      break;
    }
    case FTPC_SEND_SETUP:
      if (c->setup_index < ftpc_setup.size()) {
        const std::string_view s = ftpc_setup[c->setup_index];
        std::memcpy(text, s.data(), s.size());
        n = static_cast<int>(s.size());
      }
      break;
    case FTPC_SEND_SIZE:
      n = std::snprintf(text, sizeof text, "SIZE %s\r\n", c->name);
      break;
    case FTPC_SEND_EPSV:
      n = std::snprintf(text, sizeof text, "EPSV\r\n");
      break;
    case FTPC_SEND_PASV:
      n = std::snprintf(text, sizeof text, "PASV\r\n");
      break;
    case FTPC_SEND_PORT:
      if (c->listening == 0) {
        ftpc_listen(c->data.port);
        c->listening = 1;
      }
      // Decimal numbers without leading zeros.
      n = std::snprintf(text, sizeof text, "PORT %d,%d,%d,%d,%d,%d\r\n", net_ip_byte(host_addr, 0),
                        net_ip_byte(host_addr, 1), net_ip_byte(host_addr, 2), net_ip_byte(host_addr, 3),
                        c->data.port >> 8, c->data.port & 0xFF);
      break;
    case FTPC_SEND_NLST:
      n = std::snprintf(text, sizeof text, "NLST\r\n");
      break;
    case FTPC_SEND_RETR:
      n = std::snprintf(text, sizeof text, "RETR %s\r\n", c->name);
      break;
    case FTPC_SEND_CWD:
      n = std::snprintf(text, sizeof text, "CWD %s\r\n", c->name);
      break;
    case FTPC_SEND_CDUP:
      n = std::snprintf(text, sizeof text, "CDUP\r\n");
      break;
    default:
      return;
  }
  if (n <= 0 || app_data == nullptr) return;
  if (static_cast<std::size_t>(n) > FTPC_COMMAND_MAX) n = static_cast<int>(FTPC_COMMAND_MAX);
  net_buf_claim(static_cast<u16>(app_data - pkt_buf + n));
  std::memcpy(app_data, text, static_cast<std::size_t>(n));
  app_send_data = app_data;
  app_send_len = static_cast<u16>(n);
}

// The acknowledged command's SEND state moves to its WAIT state, and the
// wait for its reply starts.
void ftpc_acked(ftpc_conn* c) {
  if (!ftpc_is_send(c->state)) return;
  if (c->state == FTPC_SEND_SETUP) ++c->setup_index;
  ++c->state;
  c->heard_ms = clock_ms();
}

bool ftpc_is_error(u16 code) { return code >= 400 && code <= 599; }
bool ftpc_is_positive(u16 code) { return code >= 200 && code <= 299; }
bool ftpc_digit(char b) { return b >= '0' && b <= '9'; }

// The transfer has ended: idle again. Active mode's port is given back and
// the next transfer uses the next one; an open data connection of it hears
// no more.
void ftpc_finish(ftpc_conn* c, bool whole) {
  if (ftpc_waiting == c) ftpc_waiting = nullptr;
  if (c->listening != 0) {
    ftpc_unlisten(c->data.port);
    c->listening = 0;
    ++c->data.port;
  }
  ftpc_detach_data(&c->data);
  const u16 code = c->final_code;
  char reply[FTPC_REPLY_SIZE];
  std::memcpy(reply, code != 0 ? c->final_reply : "", code != 0 ? sizeof reply : 1);
  reply[sizeof reply - 1] = '\0';
  c->final_code = 0;
  c->data.phase = FTPC_DC_NONE;
  c->state = FTPC_IDLE;
  ftpc_cb->ended(whole && ftpc_is_positive(code), code, reply);
}

// Both halves of a transfer's end: the server's final reply, and (after a
// positive one) the end of the data connection. An error reply ends it at
// once, whatever the data connection does.
void ftpc_try_finish(ftpc_conn* c) {
  if (c->final_code == 0) return;
  if (!ftpc_is_positive(c->final_code)) {
    ftpc_finish(c, false);
    return;
  }
  switch (c->data.phase) {
    case FTPC_DC_OPEN:
      return;  // the last bytes may still be on their way
    case FTPC_DC_BROKEN:
      ftpc_finish(c, false);
      return;
    default:
      // Closed after its last byte, or never opened: a listing of nothing.
      ftpc_finish(c, true);
      return;
  }
}

// The transfer could not start: it ends at once, with the reply that said so.
void ftpc_fail_transfer(ftpc_conn* c, u16 code) {
  c->final_code = code;
  std::memcpy(c->final_reply, c->reply, sizeof c->final_reply);
  ftpc_finish(c, false);
}

// The port is listened on when the PORT is produced: listening binds to
// the calling process, which a request from outside the connection's calls
// may not be.
void ftpc_start_port(ftpc_conn* c) {
  ftpc_waiting = c;
  c->state = FTPC_SEND_PORT;
}

// The data connection's set-up command, as the server last allowed.
void ftpc_begin_data(ftpc_conn* c) {
  c->data.phase = FTPC_DC_NONE;
  c->final_code = 0;
  if (c->how == FTPC_DATA_EPSV) c->state = FTPC_SEND_EPSV;
  else if (c->how == FTPC_DATA_PASV) c->state = FTPC_SEND_PASV;
  else ftpc_start_port(c);
}

u8 ftpc_transfer_command(const ftpc_conn* c) {
  return c->data.mode == FTPC_MODE_LIST ? FTPC_SEND_NLST : FTPC_SEND_RETR;
}

// Passive mode: connect to the server at the port it named; the transfer's
// command goes at once, as the server waits for both.
void ftpc_open_passive(ftpc_conn* c, u16 port) {
  ftpc_data* d = &c->data;
  d->phase = FTPC_DC_NONE;
  d->line_len = 0;
  d->conn = tcpip_connect(&c->server, net_htons(port), d);
  if (d->conn == nullptr) {
    // No free connection: nothing to transfer with. The server's listening
    // port times out on its own.
    c->final_code = 0;
    ftpc_finish(c, false);
    return;
  }
  c->state = ftpc_transfer_command(c);
}

// A number of at most max at p (advanced past it); false when none.
bool ftpc_number(const char*& p, u32 max, u32* out) {
  if (!ftpc_digit(*p)) return false;
  u32 v = 0;
  while (ftpc_digit(*p)) {
    v = v * 10 + static_cast<u32>(*p - '0');
    if (v > max) return false;
    ++p;
  }
  *out = v;
  return true;
}

// "229 Entering Extended Passive Mode (|||6446|)" (RFC 2428, 3): the port
// between the third and fourth of a repeated delimiter.
bool ftpc_parse_epsv(const char* line, u16* port) {
  const char* p = std::strchr(line + 3, '(');
  if (p == nullptr) return false;
  const char d = p[1];
  if (d < 33 || d > 126 || p[2] != d || p[3] != d) return false;
  p += 4;
  u32 v = 0;
  if (!ftpc_number(p, 65535, &v) || *p != d || v == 0) return false;
  *port = static_cast<u16>(v);
  return true;
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": six numbers from the
// first digit after the code (some servers give no parentheses).
bool ftpc_parse_pasv(const char* line, ip_addr* addr, u16* port) {
  const char* p = line + 3;
  while (*p != '\0' && !ftpc_digit(*p)) ++p;
  u32 n[6];
  for (int i = 0; i < 6; ++i) {
    if (!ftpc_number(p, 255, &n[i])) return false;
    if (i < 5 && *p++ != ',') return false;
  }
  *addr = net_ip(static_cast<u8>(n[0]), static_cast<u8>(n[1]), static_cast<u8>(n[2]), static_cast<u8>(n[3]));
  *port = static_cast<u16>(n[4] << 8 | n[5]);
  return *port != 0;
}

// "213 1310720", the reply to SIZE (RFC 3659, 4).
bool ftpc_parse_size(const char* line, u32* bytes) {
  const char* p = line + 3;
  while (*p == ' ') ++p;
  return ftpc_number(p, 0xFFFFFFFFu / 10 - 1, bytes);
}

// "150 Opening BINARY mode data connection for x (1310720 bytes).": the
// number in the last parentheses, where "bytes" follows it.
bool ftpc_parse_150_size(const char* line, u32* bytes) {
  const char* p = std::strrchr(line, '(');
  if (p == nullptr) return false;
  ++p;
  return ftpc_number(p, 0xFFFFFFFFu / 10 - 1, bytes) && std::strncmp(p, " bytes", 6) == 0;
}

// A login the server refused: the connection is closed, and its end says so.
void ftpc_refuse(ftpc_conn* c, u16 code) {
  c->refused = 1;
  c->final_code = code;
  std::memcpy(c->final_reply, c->reply, sizeof c->final_reply);
  c->kind = FTPC_KIND_CLOSE;
}

void ftpc_logged_on(ftpc_conn* c) {
  c->state = FTPC_SEND_SETUP;
  c->setup_index = 0;
}

void ftpc_reply(ftpc_conn* c, u16 code) {
  const char* line = c->reply;
  switch (c->state) {
    case FTPC_WAIT_GREETING:
      if (code == 220) c->state = FTPC_SEND_USER;
      else if (ftpc_is_error(code)) ftpc_refuse(c, code);
      break;
    case FTPC_WAIT_USER:
      if (code == 331) c->state = FTPC_SEND_PASS;
      else if (code == 230) ftpc_logged_on(c);  // no password wanted
      else if (ftpc_is_error(code)) ftpc_refuse(c, code);
      break;
    case FTPC_WAIT_PASS:
      if (code == 230 || code == 202) ftpc_logged_on(c);
      else if (ftpc_is_error(code)) ftpc_refuse(c, code);
      break;
    case FTPC_WAIT_SETUP:
      if (c->setup_index < ftpc_setup.size()) {
        c->state = FTPC_SEND_SETUP;
        break;
      }
      c->state = FTPC_IDLE;
      if (c->listed == 0) {
        c->listed = 1;
        ftpc_cb->logged_in(c);
      }
      break;
    case FTPC_WAIT_SIZE: {
      u32 bytes = 0;
      if (code == 213 && ftpc_parse_size(line, &bytes)) ftpc_cb->total(bytes);
      // Without SIZE the download goes on all the same.
      ftpc_begin_data(c);
      break;
    }
    case FTPC_WAIT_EPSV: {
      u16 port = 0;
      if (code == 229 && ftpc_parse_epsv(line, &port)) {
        ftpc_open_passive(c, port);
      } else {
        c->how = FTPC_DATA_PASV;
        c->state = FTPC_SEND_PASV;
      }
      break;
    }
    case FTPC_WAIT_PASV: {
      ip_addr named{};
      u16 port = 0;
      if (code == 227 && ftpc_parse_pasv(line, &named, &port)) {
        if (!net_ip_eq(named, c->server)) ftpc_cb->elsewhere(named);
        ftpc_open_passive(c, port);
      } else {
        c->how = FTPC_DATA_ACTIVE;
        ftpc_start_port(c);
      }
      break;
    }
    case FTPC_WAIT_PORT:
      if (ftpc_is_positive(code)) c->state = ftpc_transfer_command(c);
      else ftpc_fail_transfer(c, code);
      break;
    case FTPC_WAIT_NLST:
    case FTPC_WAIT_RETR:
      if (code >= 100 && code <= 199) {
        u32 bytes = 0;
        if (c->data.mode == FTPC_MODE_GET && ftpc_parse_150_size(line, &bytes)) ftpc_cb->total(bytes);
        break;
      }
      if (!ftpc_is_positive(code) && !ftpc_is_error(code)) break;
      c->final_code = code;
      std::memcpy(c->final_reply, line, sizeof c->final_reply);
      ftpc_try_finish(c);
      break;
    case FTPC_WAIT_CWD:
    case FTPC_WAIT_CDUP:
      c->state = FTPC_IDLE;
      ftpc_cb->cwd_result(code);
      break;
    default:
      break;
  }
}

void ftpc_reply_line(ftpc_conn* c) {
  const char* r = c->reply;
  const bool coded = c->reply_len >= 3 && ftpc_digit(r[0]) && ftpc_digit(r[1]) && ftpc_digit(r[2]);
  // The byte after the code; a line of the code alone ends like "xyz ".
  const char after = c->reply_len >= 4 ? r[3] : ' ';
  // Bytes that are no code give a number that no state waits for.
  const u16 code = coded ? static_cast<u16>((r[0] - '0') * 100 + (r[1] - '0') * 10 + (r[2] - '0')) : 0;
  if (c->multi != 0) {
    if (coded && std::memcmp(r, c->multi_code, 3) == 0 && after != '-') {
      c->multi = 0;
      ftpc_reply(c, code);
    }
    return;
  }
  if (coded && after == '-') {
    c->multi = 1;
    std::memcpy(c->multi_code, r, 3);
    return;
  }
  ftpc_reply(c, code);
}

void ftpc_end(ftpc_conn* c, u8 reason) {
  c->data.kind = FTPC_KIND_GONE;
  ftpc_detach_data(&c->data);
  if (ftpc_waiting == c) ftpc_waiting = nullptr;
  // The data port is given back with the connection, so that sessions do
  // not use up the listener table one port each.
  if (c->listening != 0) ftpc_unlisten(c->data.port);
  char reply[FTPC_REPLY_SIZE] = "";
  if (c->refused != 0) {
    reason = FTPC_REFUSED;
    std::memcpy(reply, c->final_reply, sizeof reply);
    reply[sizeof reply - 1] = '\0';
  }
  tcpip_attach(cur_conn, nullptr);
  (void)block_pool_free(&ftpc_records, c);
  ftpc_cb->closed(reason, reply);
}

void ftpc_collect(ftpc_conn* c) {
  for (u16 i = 0; i < pkt_len; ++i) {
    const char b = static_cast<char>(app_data[i]);
    if (b == '\n') {
      if (c->reply_len > 0 && c->reply[c->reply_len - 1] == '\r') --c->reply_len;
      c->reply[c->reply_len] = '\0';
      ftpc_reply_line(c);
      c->reply_len = 0;
      // A refusal ends the login: what follows it is not read.
      if (c->kind == FTPC_KIND_CLOSE) return;
    } else if (c->reply_len < FTPC_REPLY_SIZE - 1) {
      c->reply[c->reply_len++] = b;
    }
  }
}

// A WAIT state whose reply has not come (or not ended) in time, with no
// data connection running that would explain the wait.
bool ftpc_reply_overdue(const ftpc_conn* c) {
  return ftpc_is_wait(c->state) && c->data.phase != FTPC_DC_OPEN &&
         clock_ms() - c->heard_ms >= FTPC_REPLY_WAIT_MS;
}

void ftpc_control(ftpc_conn* c) {
  if ((app_flags & ftpc_end_flags) != 0) {
    u8 reason = FTPC_CLOSED;
    if ((app_flags & APPF_ABORT) != 0) reason = FTPC_RESET;
    if ((app_flags & APPF_TIMEDOUT) != 0) reason = FTPC_TIMED_OUT;
    ftpc_end(c, reason);
    return;
  }
  if (c->kind == FTPC_KIND_CLOSE) {
    // A close written in a retransmission call is not taken: the command
    // goes again and the close waits for the next call.
    if ((app_flags & APPF_REXMIT) != 0) {
      ftpc_produce(c);
      return;
    }
    app_flags = APPF_CLOSE;
    c->kind = FTPC_KIND_CONTROL;
    return;
  }
  const u8 flags = app_flags;
  if ((flags & APPF_ACKED) != 0) ftpc_acked(c);
  if ((flags & APPF_NEWDATA) != 0 && pkt_len > 0) {
    c->heard_ms = clock_ms();
    ftpc_collect(c);
    if (c->kind == FTPC_KIND_CLOSE) {
      app_flags = APPF_CLOSE;
      c->kind = FTPC_KIND_CONTROL;
      return;
    }
  }
  if ((flags & APPF_POLL) != 0 && ftpc_reply_overdue(c)) {
    // The stack answers the abort with a reset and calls no more.
    app_flags = APPF_ABORT;
    ftpc_end(c, FTPC_NO_REPLY);
    return;
  }
  if ((flags & (APPF_REXMIT | APPF_NEWDATA | APPF_ACKED | APPF_POLL)) != 0) ftpc_produce(c);
}

void ftpc_data_ended(ftpc_data* d, u8 phase) {
  ftpc_detach_data(d);
  d->phase = phase;
  ftpc_conn* c = ftpc_of(d);
  c->heard_ms = clock_ms();
  ftpc_try_finish(c);
}

void ftpc_data_call(ftpc_data* d) {
  const u8 flags = app_flags;
  const bool ended = (flags & ftpc_end_flags) != 0;
  if ((flags & APPF_CONNECTED) != 0 && !ended) d->phase = FTPC_DC_OPEN;
  if ((flags & APPF_NEWDATA) != 0 && pkt_len > 0) ftpc_of(d)->heard_ms = clock_ms();
  if (d->mode == FTPC_MODE_LIST) {
    if ((flags & APPF_NEWDATA) != 0) {
      for (u16 i = 0; i < pkt_len; ++i) {
        const u8 b = app_data[i];
        if (b == '\n') {
          d->line[d->line_len] = '\0';
          d->line_len = 0;
          ftpc_cb->list_entry(d->line);
        } else if (b != '\r' && d->line_len < FTPC_NAME_SIZE - 1) {
          d->line[d->line_len++] = static_cast<char>(b);
        }
      }
    }
    if (ended) {
      // A last line without its line end is a name all the same.
      if (d->line_len > 0 && (flags & APPF_CLOSE) != 0) {
        d->line[d->line_len] = '\0';
        d->line_len = 0;
        ftpc_cb->list_entry(d->line);
      }
      ftpc_data_ended(d, (flags & (APPF_ABORT | APPF_TIMEDOUT)) != 0 ? FTPC_DC_BROKEN : FTPC_DC_DONE);
    }
    return;
  }
  if ((flags & APPF_NEWDATA) != 0 && pkt_len > 0 && !ftpc_cb->data(app_data, pkt_len)) {
    // The program could not keep the piece: the rest is not taken, and the
    // transfer does not end whole, whatever the server says.
    if (!ended) app_flags = APPF_ABORT;
    ftpc_data_ended(d, FTPC_DC_BROKEN);
    return;
  }
  if (ended) ftpc_data_ended(d, (flags & (APPF_ABORT | APPF_TIMEDOUT)) != 0 ? FTPC_DC_BROKEN : FTPC_DC_DONE);
}

// A connection to active mode's data port.
void ftpc_accept() {
  ftpc_conn* c = ftpc_waiting;
  if (c == nullptr || !net_ip_eq(cur_conn->remote_addr, c->server) ||
      cur_conn->local_port != net_htons(c->data.port)) {
    app_flags = APPF_ABORT;
    return;
  }
  ftpc_waiting = nullptr;
  c->data.conn = cur_conn;
  c->data.line_len = 0;
  c->data.phase = FTPC_DC_OPEN;
  tcpip_attach(cur_conn, &c->data);
}

bool ftpc_idle(const ftpc_conn* c) { return c != nullptr && c->state == FTPC_IDLE && c->kind == FTPC_KIND_CONTROL; }

// A request made outside the control connection's calls would wait for the
// next periodic poll, up to 500 ms; inside one, the command goes with the
// call's answer and the poll finds nothing left to do.
void ftpc_requested(ftpc_conn* c) { tcpip_poll_tcp(c->control); }

// A name goes into a command line: one with a line end in it would be a
// second command, and one too long would be another name.
bool ftpc_set_name(ftpc_conn* c, const char* name) {
  if (name == nullptr) name = "";
  const std::size_t n = strnlen(name, FTPC_NAME_SIZE);
  if (n >= FTPC_NAME_SIZE || std::memchr(name, '\r', n) != nullptr || std::memchr(name, '\n', n) != nullptr)
    return false;
  std::memcpy(c->name, name, n + 1);
  return true;
}

}  // namespace

void ftpc_init(const ftpc_callbacks* callbacks) {
  block_pool_init(&ftpc_records);
  ftpc_cb = callbacks;
  ftpc_waiting = nullptr;
}

ftpc_conn* ftpc_connect(const ip_addr& server, u16 port, bool active) {
  auto* c = static_cast<ftpc_conn*>(block_pool_alloc(&ftpc_records));
  if (c == nullptr) return nullptr;
  *c = ftpc_conn{};
  c->kind = FTPC_KIND_CONTROL;
  c->state = FTPC_WAIT_GREETING;
  c->how = active ? FTPC_DATA_ACTIVE : FTPC_DATA_EPSV;
  c->data.kind = FTPC_KIND_DATA;
  c->data.port = FTPC_DATA_PORT;
  c->server = server;
  c->heard_ms = clock_ms();
  c->control = tcpip_connect(&server, port, c);
  if (c->control == nullptr) {
    (void)block_pool_free(&ftpc_records, c);
    return nullptr;
  }
  return c;
}

void ftpc_appcall(void* state) {
  if (cur_conn == nullptr || ftpc_cb == nullptr) return;
  if (state == nullptr) {
    if ((app_flags & APPF_CONNECTED) != 0) {
      ftpc_accept();
      // The data connection's first segment can end its handshake (the
      // server's ACK of it lost) and bring the first bytes along.
      if ((app_flags & APPF_ABORT) == 0 && (app_flags & APPF_NEWDATA) != 0 && cur_conn->app_state != nullptr) {
        ftpc_data_call(static_cast<ftpc_data*>(cur_conn->app_state));
      }
      return;
    }
    // A connection whose record has gone. One that has ended already needs
    // nothing; any other is reset.
    if ((app_flags & (ftpc_end_flags | APPF_REXMIT)) == 0) app_flags = APPF_ABORT;
    return;
  }
  switch (*static_cast<const u8*>(state)) {
    case FTPC_KIND_CONTROL:
    case FTPC_KIND_CLOSE: {
      auto* c = static_cast<ftpc_conn*>(state);
      if ((app_flags & APPF_CONNECTED) != 0) {
        c->heard_ms = clock_ms();
        ftpc_produce(c);
        return;
      }
      ftpc_control(c);
      break;
    }
    case FTPC_KIND_DATA:
      ftpc_data_call(static_cast<ftpc_data*>(state));
      break;
    default:
      // FTPC_KIND_GONE: the control connection has ended.
      if ((app_flags & (ftpc_end_flags | APPF_REXMIT)) == 0) app_flags = APPF_ABORT;
      break;
  }
}

bool ftpc_list(ftpc_conn* c) {
  if (!ftpc_idle(c)) return false;
  c->data.mode = FTPC_MODE_LIST;
  ftpc_begin_data(c);
  ftpc_requested(c);
  return true;
}

bool ftpc_get(ftpc_conn* c, const char* remote_name) {
  if (!ftpc_idle(c) || !ftpc_set_name(c, remote_name)) return false;
  c->data.mode = FTPC_MODE_GET;
  c->data.phase = FTPC_DC_NONE;
  c->final_code = 0;
  c->state = FTPC_SEND_SIZE;
  ftpc_requested(c);
  return true;
}

bool ftpc_cwd(ftpc_conn* c, const char* dir_name) {
  if (!ftpc_idle(c) || !ftpc_set_name(c, dir_name)) return false;
  c->state = FTPC_SEND_CWD;
  ftpc_requested(c);
  return true;
}

bool ftpc_cdup(ftpc_conn* c) {
  if (!ftpc_idle(c)) return false;
  c->state = FTPC_SEND_CDUP;
  ftpc_requested(c);
  return true;
}

void ftpc_close(ftpc_conn* c) {
  if (c == nullptr) return;
  c->kind = FTPC_KIND_CLOSE;
  ftpc_requested(c);
}

u16 ftpc_conns_in_use() { return block_pool_in_use(&ftpc_records); }
const block_pool* ftpc_pool() { return &ftpc_records; }
const ftpc_conn* ftpc_waiting_conn() { return ftpc_waiting; }
