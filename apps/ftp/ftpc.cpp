// FTP client protocol over the stack's application interface.
//
// Map:
//   ftpc_appcall       one application call: an accepted data connection
//                      (null state with APPF_CONNECTED), the control record
//                      (kinds 1 and 4) or the embedded data record (2, 3)
//   ftpc_control       the control connection: its end, the acknowledgement
//                      that moves a SEND state on, the replies, the command
//   ftpc_reply_line    one reply line; a multi-line reply (RFC 959, 4.2:
//                      "xyz-" up to the line that starts "xyz ") counts once,
//                      on its last line
//   ftpc_reply         what a reply code does in the current state
//   ftpc_data_call     a data connection: listing lines or file pieces
//
// Rules the rest relies on:
// - The stack keeps one segment in flight, so the control connection has at
//   most one command outstanding, and a command is produced from the state
//   alone (never from anything that changes while it is outstanding): a
//   retransmission then repeats it byte for byte.
// - A data connection is taken only from the control connection's server,
//   on the port last announced, while a transfer waits for it. PORT tells
//   any host where to connect; without the check any host on the LAN could
//   feed a listing or a download.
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
// The record whose transfer waits for its data connection, or null.
ftpc_conn* ftpc_waiting;

// Sent one after the other once logged in, each answered before the next.
constexpr std::array<std::string_view, 1> ftpc_setup = {"TYPE I\r\n"};

// The longest command: "RETR " or "CWD ", a 31-character name and CR LF.
constexpr std::size_t FTPC_COMMAND_MAX = 5 + FTPC_NAME_SIZE - 1 + 2;
static_assert(FTPC_COMMAND_MAX <= TCP_MSS);

constexpr u8 ftpc_end_flags = APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT;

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
    case FTPC_SEND_PORT:
      // A bare LF, and decimal numbers without leading zeros.
      n = std::snprintf(text, sizeof text, "PORT %d,%d,%d,%d,%d,%d\n", net_ip_byte(host_addr, 0),
                        net_ip_byte(host_addr, 1), net_ip_byte(host_addr, 2), net_ip_byte(host_addr, 3),
                        c->data.port >> 8, c->data.port & 0xFF);
      break;
    case FTPC_SEND_SETUP:
      if (c->setup_index < ftpc_setup.size()) {
        const std::string_view s = ftpc_setup[c->setup_index];
        std::memcpy(text, s.data(), s.size());
        n = static_cast<int>(s.size());
      }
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

// The acknowledged command's SEND state moves to its WAIT state.
void ftpc_acked(ftpc_conn* c) {
  switch (c->state) {
    case FTPC_SEND_SETUP:
      ++c->setup_index;
      c->state = FTPC_WAIT_SETUP;
      break;
    case FTPC_SEND_USER:
    case FTPC_SEND_PASS:
    case FTPC_SEND_PORT:
    case FTPC_SEND_NLST:
    case FTPC_SEND_RETR:
    case FTPC_SEND_CWD:
    case FTPC_SEND_CDUP:
      ++c->state;
      break;
    default:
      break;
  }
}

void ftpc_listen(u16 port) { tcpip_listen(net_htons(port)); }
void ftpc_unlisten(u16 port) { tcpip_unlisten(net_htons(port)); }

// The transfer's final reply: the next transfer uses the next port, which a
// new PORT announces at once. A transfer that failed (any error reply)
// tells the program so; an open data connection of it hears no more.
void ftpc_transfer_end(ftpc_conn* c, u16 code) {
  if (ftpc_waiting == c) ftpc_waiting = nullptr;
  ftpc_unlisten(c->data.port);
  ++c->data.port;
  ftpc_listen(c->data.port);
  c->state = FTPC_SEND_PORT;
  if (code != 226) {
    ftpc_detach_data(&c->data);
    ftpc_cb->list_entry(nullptr);
  }
}

bool ftpc_is_error(u16 code) { return code >= 400 && code <= 599; }

void ftpc_reply(ftpc_conn* c, u16 code) {
  switch (c->state) {
    case FTPC_WAIT_GREETING:
      if (code == 220) c->state = FTPC_SEND_USER;
      break;
    case FTPC_WAIT_USER:
      if (code == 331) {
        c->state = FTPC_SEND_PASS;
      } else if (code == 230) {
        // Logged in without a password.
        c->state = FTPC_SEND_SETUP;
        c->setup_index = 0;
      }
      break;
    case FTPC_WAIT_PASS:
      if (code == 230) {
        c->state = FTPC_SEND_SETUP;
        c->setup_index = 0;
      }
      break;
    case FTPC_WAIT_PORT:
      c->state = FTPC_IDLE;
      if (c->listed == 0) {
        c->listed = 1;
        ftpc_cb->logged_in(c);
      } else if (ftpc_cb->ready != nullptr) {
        ftpc_cb->ready(c);
      }
      break;
    case FTPC_WAIT_SETUP:
      c->state = c->setup_index >= ftpc_setup.size() ? FTPC_SEND_PORT : FTPC_SEND_SETUP;
      break;
    case FTPC_IDLE:
      if (code == 226 || code == 550) ftpc_transfer_end(c, code);
      break;
    case FTPC_WAIT_NLST:
    case FTPC_WAIT_RETR:
      // Any error ends the transfer: a server that cannot open the data
      // connection (425) or lost it (426) sends nothing more for it.
      if (code == 226 || ftpc_is_error(code)) ftpc_transfer_end(c, code);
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

bool ftpc_digit(u8 b) { return b >= '0' && b <= '9'; }

void ftpc_reply_line(ftpc_conn* c) {
  const u8* r = c->reply;
  const bool coded = c->reply_len >= 3 && ftpc_digit(r[0]) && ftpc_digit(r[1]) && ftpc_digit(r[2]);
  // The byte after the code; a line of the code alone ends like "xyz ".
  const u8 after = c->reply_len >= 4 ? r[3] : ' ';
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

void ftpc_end(ftpc_conn* c) {
  u8 reason = FTPC_CLOSED;
  if ((app_flags & APPF_ABORT) != 0) reason = FTPC_RESET;
  if ((app_flags & APPF_TIMEDOUT) != 0) reason = FTPC_TIMED_OUT;
  c->data.kind = FTPC_KIND_GONE;
  ftpc_detach_data(&c->data);
  if (ftpc_waiting == c) ftpc_waiting = nullptr;
  // The data port is given back with the connection, so that sessions do
  // not use up the listener table one port each.
  ftpc_unlisten(c->data.port);
  tcpip_attach(cur_conn, nullptr);
  (void)block_pool_free(&ftpc_records, c);
  ftpc_cb->closed(reason);
}

void ftpc_control(ftpc_conn* c) {
  if ((app_flags & ftpc_end_flags) != 0) {
    ftpc_end(c);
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
  if ((flags & APPF_NEWDATA) != 0) {
    for (u16 i = 0; i < pkt_len; ++i) {
      const u8 b = app_data[i];
      if (b == '\n') {
        ftpc_reply_line(c);
        c->reply_len = 0;
      } else if (c->reply_len < sizeof c->reply) {
        c->reply[c->reply_len++] = b;
      }
    }
  }
  if ((flags & (APPF_REXMIT | APPF_NEWDATA | APPF_ACKED | APPF_POLL)) != 0) ftpc_produce(c);
}

void ftpc_data_call(ftpc_data* d) {
  const bool ended = (app_flags & ftpc_end_flags) != 0;
  if (d->mode == FTPC_MODE_LIST) {
    if ((app_flags & APPF_NEWDATA) != 0) {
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
      ftpc_detach_data(d);
      ftpc_cb->list_entry(nullptr);
    }
    return;
  }
  if ((app_flags & APPF_NEWDATA) != 0 && pkt_len > 0 && !ftpc_cb->data(app_data, pkt_len)) {
    // The program could not keep the piece: the rest is not taken, and the
    // end is not reported as the end of a download.
    ftpc_detach_data(d);
    if (!ended) app_flags = APPF_ABORT;
    return;
  }
  if (ended) {
    ftpc_detach_data(d);
    (void)ftpc_cb->data(nullptr, 0);
  }
}

// A connection to the data port.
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
  tcpip_attach(cur_conn, &c->data);
}

bool ftpc_idle(const ftpc_conn* c) { return c != nullptr && c->state == FTPC_IDLE; }

// A request made outside the control connection's calls would wait for the
// next periodic poll, up to 500 ms; inside one, the command goes with the
// call's answer and the poll finds nothing left to do.
void ftpc_requested(ftpc_conn* c) { tcpip_poll_tcp(c->control); }

void ftpc_set_name(ftpc_conn* c, const char* name) {
  std::snprintf(c->name, sizeof c->name, "%s", name != nullptr ? name : "");
}

}  // namespace

void ftpc_init(const ftpc_callbacks* callbacks) {
  block_pool_init(&ftpc_records);
  ftpc_cb = callbacks;
  ftpc_waiting = nullptr;
}

ftpc_conn* ftpc_connect(const ip_addr& server, u16 port) {
  auto* c = static_cast<ftpc_conn*>(block_pool_alloc(&ftpc_records));
  if (c == nullptr) return nullptr;
  *c = ftpc_conn{};
  c->kind = FTPC_KIND_CONTROL;
  c->state = FTPC_WAIT_GREETING;
  c->data.kind = FTPC_KIND_DATA;
  c->data.port = FTPC_DATA_PORT;
  c->server = server;
  ftpc_listen(c->data.port);
  c->control = tcpip_connect(&server, port, c);
  if (c->control == nullptr) {
    ftpc_unlisten(c->data.port);
    (void)block_pool_free(&ftpc_records, c);
    return nullptr;
  }
  return c;
}

void ftpc_appcall(void* state) {
  if (cur_conn == nullptr || ftpc_cb == nullptr) return;
  if ((app_flags & APPF_CONNECTED) != 0) {
    if (state == nullptr) {
      ftpc_accept();
      // The data connection's first segment can end its handshake (the
      // server's ACK of it lost) and bring the first bytes along.
      if ((app_flags & APPF_ABORT) == 0 && (app_flags & APPF_NEWDATA) != 0 && cur_conn->app_state != nullptr) {
        ftpc_data_call(static_cast<ftpc_data*>(cur_conn->app_state));
      }
    } else if (auto* c = static_cast<ftpc_conn*>(state); c->kind == FTPC_KIND_CONTROL || c->kind == FTPC_KIND_CLOSE) {
      ftpc_produce(c);
    }
    return;
  }
  if (state == nullptr) {
    // A connection whose record has gone. One that has ended already needs
    // nothing; any other is reset.
    if ((app_flags & (ftpc_end_flags | APPF_REXMIT)) == 0) app_flags = APPF_ABORT;
    return;
  }
  switch (*static_cast<const u8*>(state)) {
    case FTPC_KIND_CONTROL:
    case FTPC_KIND_CLOSE:
      ftpc_control(static_cast<ftpc_conn*>(state));
      break;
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
  c->state = FTPC_SEND_NLST;
  c->data.mode = FTPC_MODE_LIST;
  ftpc_waiting = c;
  ftpc_requested(c);
  return true;
}

bool ftpc_get(ftpc_conn* c, const char* remote_name) {
  if (!ftpc_idle(c)) return false;
  ftpc_set_name(c, remote_name);
  c->state = FTPC_SEND_RETR;
  c->data.mode = FTPC_MODE_GET;
  ftpc_waiting = c;
  ftpc_requested(c);
  return true;
}

bool ftpc_cwd(ftpc_conn* c, const char* dir_name) {
  if (!ftpc_idle(c)) return false;
  ftpc_set_name(c, dir_name);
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
