// The status scripts of the script pages. Each writes its output on the
// connection's output socket, one row (or one number) per segment, and keeps
// its resume point in the output socket's owner_step and its row position in
// the record's row counter.
//
// A row is written straight into the outgoing segment and written again when
// the segment must be retransmitted. What a row shows changes under it (the
// connection's own retransmission count and timer change exactly when a
// retransmission is asked for, a hit counter moves with every request), so
// the values of a row are taken into the record once when the row starts
// and every writing of it formats those: a retransmission then repeats the
// bytes it replaces, never a row of another length.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "apps/webserver/webfs.h"

const std::array<const char*, 9> webscript_state_names = tcp_state_text;

namespace {

using webscript_snapshot = decltype(webserver_conn::row_values);

webscript_snapshot* webscript_snapshot_of(webserver_conn* c) { return &c->row_values; }

webserver_conn* webscript_conn(void* arg) { return static_cast<webserver_conn*>(arg); }

// Formats at app_data, bounded by the room a TCP segment has there; returns
// the length written (the terminating zero is not sent).
template <typename... Args>
u16 webscript_format(const char* format, Args... args) {
  int n = std::snprintf(reinterpret_cast<char*>(app_data), TCP_MSS, format, args...);
  if (n < 0) return 0;
  return static_cast<u16>(n < TCP_MSS ? n : TCP_MSS - 1);
}

// Addresses of handlers are shown as offsets from a point inside the
// program, modulo 2^32: the page tells one handler from another without
// handing anyone on the LAN the program's place in memory.
u32 webscript_offset(std::uintptr_t address) {
  if (address == 0) return 0;
  auto base = reinterpret_cast<std::uintptr_t>(&webscript_lookup);
  return static_cast<u32>(address - base);
}
template <typename T>
u32 webscript_offset_of(T* pointer) {
  return webscript_offset(reinterpret_cast<std::uintptr_t>(pointer));
}

// ---------------------------------------------------------------------------
// "file-stats NAME": the hit count of the named file.

// The name follows the first space of the script line; a line without one
// names nothing.
const char* webscript_argument(const char* text) {
  for (; *text != '\0' && *text != '\n' && *text != '\r'; ++text) {
    if (*text == ' ') return text + 1;
  }
  return nullptr;
}

u16 webscript_file_stats_row(void* arg) {
  return webscript_format("%5u", static_cast<unsigned>(webscript_snapshot_of(webscript_conn(arg))->count));
}

u8 webscript_file_stats(webserver_conn* c, const char* text) {
  RSOCK_BEGIN(c->output.owner_step);
  {
    const char* name = webscript_argument(text);
    webscript_snapshot_of(c)->count = name != nullptr ? webfs_count(name) : 0;
  }
  RSOCK_AWAIT(c->output.owner_step, 1, rsock_generate_send(&c->output, webscript_file_stats_row, c));
  RSOCK_END(c->output.owner_step);
}

// ---------------------------------------------------------------------------
// "tcp-connections": one row per connection record in use.

u16 webscript_tcp_row(void* arg) {
  const tcp_conn& t = webscript_snapshot_of(webscript_conn(arg))->conn;
  u8 state = t.tcp_state & TCP_STATE_MASK;
  const char* name = state < webscript_state_names.size() ? webscript_state_names[state] : "?";
  return webscript_format(
      "<tr><td>%d</td><td>%u.%u.%u.%u:%u</td><td>%s</td><td>%u</td><td>%u</td><td>%c %c</td></tr>\r\n",
      static_cast<int>(net_htons(t.local_port)), static_cast<unsigned>(net_ip_byte(t.remote_addr, 0)),
      static_cast<unsigned>(net_ip_byte(t.remote_addr, 1)), static_cast<unsigned>(net_ip_byte(t.remote_addr, 2)),
      static_cast<unsigned>(net_ip_byte(t.remote_addr, 3)), static_cast<unsigned>(net_htons(t.remote_port)), name,
      static_cast<unsigned>(t.retries), static_cast<unsigned>(t.tcp_timer), t.unacked_len != 0 ? '*' : ' ',
      (t.tcp_state & TCP_STOPPED) != 0 ? '!' : ' ');
}

// Takes the row's values; false for a free record, which has no row.
bool webscript_take_tcp_row(webserver_conn* c) {
  const tcp_conn& t = tcp_conns[c->row];
  if ((t.tcp_state & TCP_STATE_MASK) == TCP_CLOSED) return false;
  webscript_snapshot_of(c)->conn = t;
  return true;
}

u8 webscript_tcp_connections(webserver_conn* c, const char*) {
  RSOCK_BEGIN(c->output.owner_step);
  for (c->row = 0; c->row < tcp_conns.size(); ++c->row) {
    if (!webscript_take_tcp_row(c)) continue;
    RSOCK_AWAIT(c->output.owner_step, 1, rsock_generate_send(&c->output, webscript_tcp_row, c));
  }
  RSOCK_END(c->output.owner_step);
}

// ---------------------------------------------------------------------------
// "processes": one row per running process, by id.

inline constexpr int WEBSCRIPT_NAME_MAX = 40;  // characters of a name shown

u16 webscript_process_row(void* arg) {
  const webscript_snapshot& s = *webscript_snapshot_of(webscript_conn(arg));
  const ek_process& p = s.proc;
  return webscript_format(
      "<tr align=\"center\"><td>%3d</td><td>%.*s</td><td>0x%02x</td><td>%08X</td><td>%08X</td><td>%08X</td></tr>\r\n",
      static_cast<int>(s.proc_id), WEBSCRIPT_NAME_MAX, p.name != nullptr ? p.name : "",
      static_cast<unsigned>(p.priority), static_cast<unsigned>(webscript_offset_of(p.poll_handler)),
      static_cast<unsigned>(webscript_offset_of(p.event_handler)),
      static_cast<unsigned>(webscript_offset_of(p.interface)));
}

bool webscript_take_process_row(webserver_conn* c) {
  const ek_process* p = ek_process_by_id(static_cast<u8>(c->row));
  if (p == nullptr) return false;
  webscript_snapshot* s = webscript_snapshot_of(c);
  s->proc = *p;
  s->proc_id = static_cast<u8>(c->row);
  return true;
}

u8 webscript_processes(webserver_conn* c, const char*) {
  RSOCK_BEGIN(c->output.owner_step);
  for (c->row = 0; c->row < EK_MAX_PROCESSES; ++c->row) {
    if (!webscript_take_process_row(c)) continue;
    RSOCK_AWAIT(c->output.owner_step, 1, rsock_generate_send(&c->output, webscript_process_row, c));
  }
  RSOCK_END(c->output.owner_step);
}

// A script line naming no script sends nothing.
u8 webscript_nothing(webserver_conn*, const char*) { return RSOCK_DONE; }

struct webscript_entry {
  std::string_view name;
  webscript_fn routine;
};

// Searched in this order; a name is compared as a prefix of the script line.
constexpr std::array<webscript_entry, 3> webscript_table = {{
    {"file-stats", webscript_file_stats},
    {"tcp-connections", webscript_tcp_connections},
    {"processes", webscript_processes},
}};

}  // namespace

webscript_fn webscript_lookup(const char* text) {
  for (const webscript_entry& e : webscript_table) {
    // strncmp stops at the text's zero byte, so a short line is never read
    // past its end.
    if (std::strncmp(text, e.name.data(), e.name.size()) == 0) return e.routine;
  }
  return webscript_nothing;
}
