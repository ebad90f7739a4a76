// The HTTP server: one GET per connection, answered from the stored files.
// Input and output run side by side on every event of a connection: the
// response starts once the request line is in, while the header lines are
// still being read (only Referer lines are looked at).
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "apps/webserver/webfs.h"
#include "apps/webserver/webserver.h"
#include "kernel/config.h"
#include "net/tcpip.h"

namespace {

block_pool_storage<webserver_conn, WEBSERVER_MAX_CONNS> webserver_pool_storage;
block_pool webserver_pool = {sizeof(webserver_conn), WEBSERVER_MAX_CONNS, webserver_pool_storage.bytes};

// Phases of a connection. Once the response is out the connection is
// closing, and the stack delivers nothing more to it.
enum : u8 {
  WEBSERVER_PHASE_REQUEST = 0,
  WEBSERVER_PHASE_RESPONDING = 1,
};

// A status block, built at compile time around the configured home-page
// address, so the response is never assembled at run time.
template <std::size_t N>
struct webserver_block {
  std::array<char, N + 1> text{};  // NUL-terminated
  u16 len = 0;
};

constexpr std::size_t webserver_cstr_len(const char* s) { return std::char_traits<char>::length(s); }

inline constexpr const char* WEBSERVER_SERVER_PREFIX = "\r\nServer: Velmora/1.2 ";
inline constexpr const char* WEBSERVER_CLOSE_LINE = "\r\nConnection: close\r\n";

template <std::size_t N>
constexpr webserver_block<N> webserver_status_block(const char* status) {
  webserver_block<N> b;
  for (const char* part : {status, WEBSERVER_SERVER_PREFIX, VELMORA_HOME_URL, WEBSERVER_CLOSE_LINE}) {
    for (std::size_t i = 0; part[i] != '\0'; ++i) b.text[b.len++] = part[i];
  }
  return b;
}

constexpr std::size_t webserver_status_room(const char* status) {
  return webserver_cstr_len(status) + webserver_cstr_len(WEBSERVER_SERVER_PREFIX) +
         webserver_cstr_len(VELMORA_HOME_URL) + webserver_cstr_len(WEBSERVER_CLOSE_LINE);
}

inline constexpr const char* WEBSERVER_200 = "HTTP/1.0 200 OK";
inline constexpr const char* WEBSERVER_404 = "HTTP/1.0 404 Not found";
constexpr auto webserver_ok = webserver_status_block<webserver_status_room(WEBSERVER_200)>(WEBSERVER_200);
constexpr auto webserver_not_found =
    webserver_status_block<webserver_status_room(WEBSERVER_404)>(WEBSERVER_404);
static_assert(webserver_ok.len == webserver_status_room(WEBSERVER_200));
static_assert(webserver_ok.len <= TCP_MSS && webserver_not_found.len <= TCP_MSS);

struct webserver_type {
  std::string_view suffix;  // compared as a prefix of the text from the last "."
  std::string_view block;
};

constexpr std::array<webserver_type, 6> webserver_types = {{
    {".html", "Content-type: text/html\r\n\r\n"},
    {".shtml", "Content-type: text/html\r\n\r\n"},
    {".css", "Content-type: text/css\r\n\r\n"},
    {".png", "Content-type: image/png\r\n\r\n"},
    {".gif", "Content-type: image/gif\r\n\r\n"},
    {".jpg", "Content-type: image/jpeg\r\n\r\n"},
}};
constexpr std::string_view WEBSERVER_TYPE_NONE = "Content-type: application/octet-stream\r\n\r\n";
constexpr std::string_view WEBSERVER_TYPE_HTML = "Content-type: text/html\r\n\r\n";
constexpr std::string_view WEBSERVER_TYPE_OTHER = "Content-type: text/plain\r\n\r\n";

// Typed by the name that was asked for. The 404 page is always HTML: typed
// by the missing name ("/missing" as application/octet-stream) a browser
// saved the error page instead of showing it.
std::string_view webserver_content_type(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr) return WEBSERVER_TYPE_NONE;
  std::string_view ext(dot);
  for (const webserver_type& t : webserver_types) {
    if (ext.substr(0, t.suffix.size()) == t.suffix) return t.block;
  }
  return WEBSERVER_TYPE_OTHER;
}

bool webserver_is_script(const char* name) {
  const char* dot = std::strchr(name, '.');
  return dot != nullptr && std::strncmp(dot, ".shtml", 6) == 0;
}

const u8* webserver_bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

// The piece in flight of the file slot, copied straight from the stored
// file. Its length is fixed when the piece starts (webserver_send_file) and
// the position moves only once it is acknowledged, so a retransmission
// copies the same bytes even after the peer's window, and with it mss, has
// changed.
u16 webserver_file_piece(void* arg) {
  auto* c = static_cast<webserver_conn*>(arg);
  const s32 n = std::clamp<s32>(c->chunk_length, 0, TCP_MSS);
  if (n > 0) std::memcpy(app_data, c->file_data, static_cast<std::size_t>(n));
  return static_cast<u16>(n);
}

// The records in use, for the sweep (the pool cannot be walked).
std::array<webserver_conn*, WEBSERVER_MAX_CONNS> webserver_taken;
u8 webserver_pid = EK_ID_ALL;
u32 webserver_tickets;
// Waiter entries holding a ticket. The sweep asks on every event whether
// anyone waits; with no ticket out the answer needs no walk of the stack's
// table, which was half the server's own instructions per request.
u8 webserver_tickets_out;

void webserver_set_ticket(webserver_waiter* w, u32 ticket) {
  if (w->ticket != 0) --webserver_tickets_out;
  if (ticket != 0) ++webserver_tickets_out;
  w->ticket = ticket;
}

bool webserver_holds(const tcp_conn* k, const void* state) {
  return k != nullptr && k->app_state == state && k->owner_pid == webserver_pid &&
         (k->tcp_state & TCP_STATE_MASK) != TCP_CLOSED;
}

webserver_waiter* webserver_waiter_of(const tcp_conn* k) {
  if (k < tcp_conns.data() || k >= tcp_conns.data() + tcp_conns.size()) return nullptr;
  return &webserver_waiters[static_cast<std::size_t>(k - tcp_conns.data())];
}

// A new connection has room exactly while a record is free; the stack then
// hands out open windows again.
void webserver_update_hold() {
  tcpip_hold(net_htons(WEBSERVER_PORT), block_pool_in_use(&webserver_pool) == WEBSERVER_MAX_CONNS);
}

// Gives the record to connection k and lets its request come: a connection
// accepted while the port was held, or one that waited, is stopped until
// now. The request line has its time from here.
void webserver_start(webserver_conn* c, tcp_conn* k) {
  *c = webserver_conn{};
  c->conn = k;
  for (webserver_conn*& t : webserver_taken) {
    if (t == nullptr) {
      t = c;
      break;
    }
  }
  tcpip_attach(k, c);
  rsock_init(&c->input, c->input_buf, WEBSERVER_INPUT_BUF);
  rsock_init(&c->output, c->input_buf, WEBSERVER_INPUT_BUF);
  c->output_step = 0;
  c->phase = WEBSERVER_PHASE_REQUEST;
  timer_set(&c->deadline, WEBSERVER_REQUEST_TIMEOUT);
  tcpip_restart(k);
}

// Free records go to the waiting connections, oldest first. Entries whose
// connection no longer waits (it ended unseen) are dropped on the way.
void webserver_serve_waiters() {
  while (webserver_tickets_out != 0 && block_pool_in_use(&webserver_pool) < WEBSERVER_MAX_CONNS) {
    tcp_conn* oldest = nullptr;
    for (tcp_conn& k : tcp_conns) {
      webserver_waiter* w = webserver_waiter_of(&k);
      if (w->ticket == 0) continue;
      if (!webserver_holds(&k, w) || (k.tcp_state & TCP_STATE_MASK) != TCP_ESTABLISHED) {
        webserver_set_ticket(w, 0);
        continue;
      }
      if (oldest == nullptr || static_cast<s32>(w->ticket - webserver_waiter_of(oldest)->ticket) < 0) oldest = &k;
    }
    if (oldest == nullptr) break;
    auto* c = static_cast<webserver_conn*>(block_pool_alloc(&webserver_pool));
    if (c == nullptr) break;
    webserver_set_ticket(webserver_waiter_of(oldest), 0);
    webserver_start(c, oldest);
  }
  webserver_update_hold();
}

void webserver_release(webserver_conn* c) {
  // The stack may call again after the end it reported (the second close
  // of a passive close, a reset in TIME-WAIT, the peer's late FIN): with
  // the record detached, those calls find no record instead of freeing it
  // twice or touching the next connection's.
  if (webserver_holds(c->conn, c)) tcpip_attach(c->conn, nullptr);
  for (webserver_conn*& t : webserver_taken) {
    if (t == c) t = nullptr;
  }
  (void)block_pool_free(&webserver_pool, c);
  webserver_serve_waiters();
}

// A response past its time whose peer still takes full segments is slow
// because the network is (loss costs a retransmission time-out of seconds a
// segment, and an acknowledgement lost five times in a row 46 s): it goes
// on, and gives way only to a waiting connection. A peer that acknowledges
// nothing is given up by the stack's own time-out; one that keeps its
// window small to hold the record is what the deadline is for.
bool webserver_network_bound(const webserver_conn* c) {
  return c->phase == WEBSERVER_PHASE_RESPONDING && c->conn->mss >= WEBSERVER_FULL_SEGMENT;
}

// Records whose work is over, seen on every event: the response and our
// FIN acknowledged (the stack tells nothing of that), or the time of the
// request line or of the response run out. A connection that loses its
// record this way is aborted at its next call, which finds none.
void webserver_sweep() {
  for (webserver_conn* c : webserver_taken) {
    if (c == nullptr) continue;
    const tcp_conn* k = c->conn;
    const u8 state = k != nullptr ? static_cast<u8>(k->tcp_state & TCP_STATE_MASK) : static_cast<u8>(TCP_CLOSED);
    if (!webserver_holds(k, c) || state == TCP_FIN_WAIT_2 || state == TCP_TIME_WAIT ||
        (timer_expired(&c->deadline) != 0 && !webserver_network_bound(c)))
      webserver_release(c);
  }
  // Under contention, a record whose response is all acknowledged and
  // whose FIN is on its way gives way first: its peer loses nothing (the
  // stack goes on repeating the FIN). Then the record that has been at its
  // request line or its response longest, and only as many as are waited
  // for. The deadline's start is when the record, or its response, began.
  while (webserver_conns_waiting() > 0) {
    webserver_conn* oldest = nullptr;
    webserver_conn* closing = nullptr;
    for (webserver_conn* c : webserver_taken) {
      if (c == nullptr) continue;
      const u8 state = static_cast<u8>(c->conn->tcp_state & TCP_STATE_MASK);
      if (state == TCP_FIN_WAIT_1 || state == TCP_CLOSING || state == TCP_LAST_ACK) closing = c;
      if (clock_ms() - c->deadline.start < WEBSERVER_CONTENDED_TIMEOUT) continue;
      if (oldest == nullptr || static_cast<s32>(c->deadline.start - oldest->deadline.start) < 0) oldest = c;
    }
    if (closing != nullptr) oldest = closing;
    if (oldest == nullptr) break;
    webserver_release(oldest);
  }
}

// A connection that found no record: it waits, stopped.
void webserver_wait(tcp_conn* k) {
  webserver_waiter* w = webserver_waiter_of(k);
  // Data came with the handshake (into a window we did not offer, or
  // before the port was held): there is nowhere to keep it.
  if (w == nullptr || (app_flags & APPF_NEWDATA) != 0) {
    app_flags = APPF_ABORT;
    return;
  }
  if (++webserver_tickets == 0) webserver_tickets = 1;
  webserver_set_ticket(w, webserver_tickets);
  timer_set(&w->wait, WEBSERVER_WAIT_TIMEOUT);
  tcpip_attach(k, w);
  tcpip_stop(k);
}

}  // namespace

std::array<webserver_waiter, TCP_CONNS> webserver_waiters;

void webserver_init() {
  webserver_pid = ek_current != nullptr ? ek_current->id : EK_ID_ALL;
  tcpip_listen(net_htons(WEBSERVER_PORT));
  block_pool_init(&webserver_pool);
  webserver_taken.fill(nullptr);
  webserver_waiters.fill(webserver_waiter{});
  webserver_tickets_out = 0;
}

u16 webserver_conns_in_use() { return block_pool_in_use(&webserver_pool); }

u16 webserver_conns_waiting() {
  if (webserver_tickets_out == 0) return 0;
  u16 n = 0;
  for (const tcp_conn& k : tcp_conns) {
    const webserver_waiter* w = webserver_waiter_of(&k);
    if (w->ticket != 0 && webserver_holds(&k, w)) ++n;
  }
  return n;
}

void webserver_on_event(void* state) {
  tcp_conn* k = cur_conn;
  webserver_waiter* w = webserver_waiter_of(k);
  if (state != nullptr && state == w) {
    if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0) {
      webserver_set_ticket(w, 0);
      return;
    }
  } else if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    if (state != nullptr) webserver_release(static_cast<webserver_conn*>(state));
    return;
  }
  webserver_sweep();
  if ((app_flags & APPF_CONNECTED) != 0) {
    auto* c = static_cast<webserver_conn*>(block_pool_alloc(&webserver_pool));
    if (c == nullptr) {
      webserver_wait(k);
    } else {
      webserver_start(c, k);
      webserver_update_hold();
      (void)webserver_handle_connection(c);
    }
    return;
  }
  // The sweep may have handed this connection a record, or taken its own.
  state = k != nullptr ? k->app_state : nullptr;
  if (state != nullptr && state == w) {
    // Still waiting: the stack takes nothing from it meanwhile.
    if (timer_expired(&w->wait) != 0 || (app_flags & APPF_NEWDATA) != 0) {
      webserver_set_ticket(w, 0);
      app_flags = APPF_ABORT;
    }
    return;
  }
  if (state == nullptr) {
    app_flags = APPF_ABORT;
    return;
  }
  (void)webserver_handle_connection(static_cast<webserver_conn*>(state));
}

u8 webserver_handle_connection(webserver_conn* c) {
  (void)webserver_handle_input(c);
  if (c->phase == WEBSERVER_PHASE_RESPONDING) return webserver_handle_output(c);
  return RSOCK_WAITING;
}

u8 webserver_handle_input(webserver_conn* c) {
  rsock* in = &c->input;
  RSOCK_BEGIN(in->owner_step);
  RSOCK_AWAIT(in->owner_step, 1, rsock_read_to(in, ' '));
  if (rsock_data_len(in) < 4 || std::memcmp(c->input_buf, "GET ", 4) != 0) {
    app_flags = APPF_CLOSE;
    return rsock_end(&in->owner_step);
  }
  RSOCK_AWAIT(in->owner_step, 2, rsock_read_to(in, ' '));
  if (c->input_buf[0] != '/') {
    app_flags = APPF_CLOSE;
    return rsock_end(&in->owner_step);
  }
  if (rsock_data_len(in) >= 2 && c->input_buf[1] == ' ') {
    std::memcpy(c->file_name, "/index.html", sizeof "/index.html");
  } else {
    // The delimiter is cut off; a path that filled the buffer loses its
    // last character instead, and is cut to the name's length anyway.
    const u16 n = std::min<u16>(static_cast<u16>(rsock_data_len(in) - 1), WEBSERVER_NAME_LEN);
    std::memcpy(c->file_name, c->input_buf, n);
    c->file_name[n] = '\0';
  }
  webserver_log_request(cur_conn, c->file_name, webfs_exists(c->file_name) ? 200 : 404);
  c->phase = WEBSERVER_PHASE_RESPONDING;
  timer_set(&c->deadline, WEBSERVER_RESPONSE_TIMEOUT);
  for (;;) {
    RSOCK_AWAIT(in->owner_step, 3, rsock_read_to(in, '\n'));
    {
      u16 len = rsock_data_len(in);
      if (len >= 8 && std::memcmp(c->input_buf, "Referer:", 8) == 0) {
        // The line end goes; a line cut at the buffer's size has none.
        if (c->input_buf[len - 1] == '\n') --len;
        if (len > 0 && c->input_buf[len - 1] == '\r') --len;
        constexpr u16 WEBSERVER_REFERER_TEXT = 9;  // after "Referer:" and one space
        const u16 text_len = len > WEBSERVER_REFERER_TEXT ? static_cast<u16>(len - WEBSERVER_REFERER_TEXT) : 0;
        webserver_log_referer(reinterpret_cast<const char*>(c->input_buf) + std::min(len, WEBSERVER_REFERER_TEXT),
                              text_len);
      }
    }
  }
  RSOCK_END(in->owner_step);
}

u8 webserver_handle_output(webserver_conn* c) {
  RSOCK_BEGIN(c->output_step);
  if (!webfs_open(c->file_name, &c->file_data, &c->file_length)) {
    if (!webfs_open("/404.html", &c->file_data, &c->file_length)) c->file_length = 0;
    RSOCK_AWAIT(c->output_step, 1, webserver_send_headers(c, webserver_not_found.text.data(), WEBSERVER_TYPE_HTML));
    RSOCK_AWAIT(c->output_step, 2, webserver_send_file(c));
  } else {
    RSOCK_AWAIT(c->output_step, 3,
                webserver_send_headers(c, webserver_ok.text.data(), webserver_content_type(c->file_name)));
    if (webserver_is_script(c->file_name)) {
      c->script_step = 0;
      RSOCK_AWAIT(c->output_step, 4, webserver_handle_script(c));
    } else {
      RSOCK_AWAIT(c->output_step, 5, webserver_send_file(c));
    }
  }
  app_flags = APPF_CLOSE;
  RSOCK_END(c->output_step);
}

u8 webserver_send_headers(webserver_conn* c, const char* status, std::string_view type) {
  rsock* out = &c->output;
  RSOCK_BEGIN(out->owner_step);
  RSOCK_AWAIT(out->owner_step, 1,
              rsock_send(out, webserver_bytes(status), static_cast<u16>(std::strlen(status))));
  RSOCK_AWAIT(out->owner_step, 2, rsock_send(out, webserver_bytes(type.data()), static_cast<u16>(type.size())));
  RSOCK_END(out->owner_step);
}

u8 webserver_send_file(webserver_conn* c) {
  while (c->file_length > 0) {
    // A new piece: at most one segment of what is left.
    if (c->output.op_step == 0) {
      const s32 mss = cur_conn != nullptr ? cur_conn->mss : 0;
      c->chunk_length = std::clamp<s32>(std::min(c->file_length, mss), 0, TCP_MSS);
    }
    if (rsock_generate_send(&c->output, webserver_file_piece, c) == RSOCK_WAITING) return RSOCK_WAITING;
    c->file_data += c->chunk_length;
    c->file_length -= c->chunk_length;
  }
  return RSOCK_DONE;
}

u8 webserver_handle_script(webserver_conn* c) {
  RSOCK_BEGIN(c->script_step);
  while (c->file_length > 0) {
    if (c->file_length >= 2 && c->file_data[0] == '%' && c->file_data[1] == '!') {
      // The line's text starts three characters on: past "%!" and the
      // character after it (":" of an include, else a space).
      c->script_pos = c->file_data + 3;
      c->script_length = c->file_length - 3;
      if (c->script_length <= 0) {
        c->file_length = 0;
        break;
      }
      if (c->file_data[2] == ':') {
        if (webfs_open(reinterpret_cast<const char*>(c->script_pos) + 1, &c->file_data, &c->file_length)) {
          RSOCK_AWAIT(c->script_step, 1, webserver_send_file(c));
        }
      } else {
        RSOCK_AWAIT(c->script_step, 2,
                    webscript_lookup(reinterpret_cast<const char*>(c->script_pos))(
                        c, reinterpret_cast<const char*>(c->script_pos)));
      }
      {
        const u8* lf = static_cast<const u8*>(
            std::memchr(c->script_pos, '\n', static_cast<std::size_t>(std::max<s32>(c->script_length, 0))));
        if (lf == nullptr) {
          c->file_length = 0;
        } else {
          c->script_length -= static_cast<s32>(lf + 1 - c->script_pos);
          c->script_pos = lf + 1;
          c->file_data = c->script_pos;
          c->file_length = c->script_length;
        }
      }
    } else {
      {
        const s32 mss = cur_conn != nullptr ? cur_conn->mss : 0;
        s32 n = std::min(c->file_length, mss);
        // Every piece ends before a "%", so a marker is always seen at the
        // start of one; a lone "%" starts the following piece.
        for (s32 i = c->file_data[0] == '%' ? 1 : 0; i < n; ++i) {
          if (c->file_data[i] == '%') {
            n = i;
            break;
          }
        }
        c->chunk_length = std::max<s32>(n, 1);
      }
      RSOCK_AWAIT(c->script_step, 3,
                  rsock_send(&c->output, c->file_data, static_cast<u16>(c->chunk_length)));
      c->file_data += c->chunk_length;
      c->file_length -= c->chunk_length;
    }
  }
  RSOCK_END(c->script_step);
}
