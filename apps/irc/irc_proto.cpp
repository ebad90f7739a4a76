// The IRC protocol routine. Map of the file:
//   building lines   irc_out_*: the output line, cut so its end survives
//   parsing          irc_parse and its word reader
//   step routines    registration, one received line, one command; each
//                    keeps its resume point in sock.owner_step
//   main routine     irc_run: register, then wait for input or a command,
//                    handle one line, carry one command out, again
//   entry points     irc_connect, irc_appcall and the requests
//
// Every send waits for its acknowledgement (one piece in flight), so a
// command asked for while a send is in flight goes out once that send is
// done. The rsock keeps what the routine has not read yet: a PING answered
// in the middle of a segment leaves the rest of the segment for the next
// pass, which needs no new network event.
//
// Received lines are at most IRC_LINE_MAX bytes; the rest of a longer line
// is dropped up to its LF and the kept part handled as the whole line.
// Nothing from the server reaches the terminal as a control byte: the
// console shows those as its placeholder.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "apps/irc/irc.h"
#include "kernel/ek.h"
#include "net/tcpip.h"
#include "platform/platform.h"

namespace {

// Step routines' resume points.
enum : u16 {
  IRC_STEP_REGISTER = 1,
  IRC_STEP_WAIT = 2,
  IRC_STEP_LINE = 3,
  IRC_STEP_COMMAND = 4,
};

constexpr u16 IRC_OUTPUT_MAX = IRC_OUTPUT_SIZE - 1;
constexpr char IRC_CTCP = '\x01';
constexpr std::string_view IRC_CTCP_ACTION = "\x01" "ACTION ";
constexpr std::string_view IRC_CTCP_VERSION = "\x01" "VERSION\x01";

const u8* irc_bytes(const char* s) { return reinterpret_cast<const u8*>(s); }

// ---------------------------------------------------------------------------
// Building lines. A line that does not fit the output line loses the end of
// its text, never its line end: cut before its CR LF it would run into the
// next line the server reads, which would then be taken for part of it.

void irc_out_clear(irc_state* s) {
  s->output_len = 0;
  s->output[0] = '\0';
}

// Appends at most what leaves `reserve` bytes for the line's end.
void irc_out_put(irc_state* s, std::string_view part, u16 reserve) {
  const u16 limit = IRC_OUTPUT_MAX > reserve ? static_cast<u16>(IRC_OUTPUT_MAX - reserve) : 0;
  if (s->output_len >= limit) return;
  const std::size_t n = std::min<std::size_t>(part.size(), limit - s->output_len);
  std::memcpy(s->output + s->output_len, part.data(), n);
  s->output_len = static_cast<u16>(s->output_len + n);
  s->output[s->output_len] = '\0';
}

std::string_view irc_text(const char* t) { return t != nullptr ? std::string_view(t) : std::string_view(); }

// The parts, then the end, which always fits.
void irc_out_line(irc_state* s, std::initializer_list<std::string_view> parts, std::string_view end) {
  irc_out_clear(s);
  const u16 reserve = static_cast<u16>(end.size());
  for (std::string_view p : parts) irc_out_put(s, p, reserve);
  irc_out_put(s, end, 0);
}

u8 irc_send_output(irc_state* s) { return rsock_send(&s->sock, irc_bytes(s->output), s->output_len); }

u8 irc_send_text(irc_state* s, const char* t) {
  return rsock_send(&s->sock, irc_bytes(t), static_cast<u16>(std::strlen(t)));
}

// ---------------------------------------------------------------------------
// Parsing.

// Skips spaces; the word ends at the next space, which becomes a NUL, and
// the cursor moves past it. Without a space the word runs to the end of the
// line and the cursor stays there.
char* irc_read_word(char** cursor) {
  char* p = *cursor;
  while (*p == ' ') ++p;
  char* word = p;
  char* space = std::strchr(p, ' ');
  if (space != nullptr) {
    *space = '\0';
    *cursor = space + 1;
  } else {
    *cursor = p + std::strlen(p);
  }
  return word;
}

// ---------------------------------------------------------------------------
// Step routines.

u8 irc_register(irc_state* s) {
  RSOCK_BEGIN(s->sock.owner_step);
  // The nick as user name, "velmora" as host name, the server as typed and
  // "Velmora" as the full name.
  irc_out_line(s, {"NICK ", irc_text(s->nick), "\r\nUSER ", irc_text(s->nick), " velmora ", irc_text(s->server)},
               " :Velmora\r\n");
  RSOCK_AWAIT(s->sock.owner_step, 1, irc_send_output(s));
  RSOCK_END(s->sock.owner_step);
}

// The line of the input buffer turned into a display line, or into an
// answer to send (IRC_ANSWER_*), built in the output line.
void irc_take_line(irc_state* s, u16 len) {
  s->answer = IRC_ANSWER_NONE;
  char* line = reinterpret_cast<char*>(s->input);
  line[len] = '\0';
  if (len >= 5 && std::memcmp(line, "PING ", 5) == 0) {
    // The same line with the word PONG; it keeps its own line end, or gets
    // one when it had none left (cut at IRC_LINE_MAX).
    std::string_view body(line, len);
    std::string_view end = "\r\n";
    if (body.ends_with("\r\n")) {
      body.remove_suffix(2);
    } else if (body.ends_with('\n')) {
      body.remove_suffix(1);
      end = "\n";
    }
    irc_out_line(s, {body}, end);
    s->output[1] = 'O';
    s->answer = IRC_ANSWER_PONG;
    return;
  }
  const irc_message m = irc_parse(line);
  if (m.sender != nullptr) {
    if (char* bang = std::strchr(m.sender, '!'); bang != nullptr) *bang = '\0';
  }
  if (m.command != nullptr && std::strncmp(m.command, "JOIN", 4) == 0) {
    irc_print_line("Joined channel", m.sender);
  } else if (m.command != nullptr && std::strncmp(m.command, "PART", 4) == 0) {
    irc_print_line("Left channel", m.sender);
  } else if (m.trailing != nullptr) {
    const std::string_view t(m.trailing);
    if (t.starts_with(IRC_CTCP_ACTION)) {
      if (char* close = std::strchr(m.trailing + 1, IRC_CTCP); close != nullptr) *close = '\0';
      irc_print_line(m.sender, m.trailing + IRC_CTCP_ACTION.size());
    } else if (t.starts_with(IRC_CTCP_VERSION)) {
      // Answered to the asker, never shown; without a sender there is no
      // one to answer.
      if (m.sender != nullptr) {
        irc_out_line(s, {irc_text(m.sender)}, "");
        s->answer = IRC_ANSWER_VERSION;
      }
    } else {
      irc_print_line(m.sender, m.trailing);
    }
  }
  // Anything else without a trailing text shows nothing.
}

u8 irc_handle_line(irc_state* s) {
  rsock* k = &s->sock;
  RSOCK_BEGIN(k->owner_step);
  RSOCK_AWAIT(k->owner_step, 1, rsock_read_to(k, '\n'));
  irc_take_line(s, std::min(rsock_data_len(k), IRC_LINE_MAX));
  if (s->answer == IRC_ANSWER_PONG) {
    RSOCK_AWAIT(k->owner_step, 2, irc_send_output(s));
  } else if (s->answer == IRC_ANSWER_VERSION) {
    // Seven pieces: "NOTICE ", the asker, " :", "\1VERSION", the version,
    // the platform, "\1\r\n".
    RSOCK_AWAIT(k->owner_step, 3, irc_send_text(s, "NOTICE "));
    RSOCK_AWAIT(k->owner_step, 4, irc_send_output(s));
    RSOCK_AWAIT(k->owner_step, 5, irc_send_text(s, " :"));
    RSOCK_AWAIT(k->owner_step, 6, irc_send_text(s, "\x01" "VERSION"));
    RSOCK_AWAIT(k->owner_step, 7, irc_send_text(s, " Velmora 1.2 "));
    RSOCK_AWAIT(k->owner_step, 8, irc_send_text(s, plat_name));
    RSOCK_AWAIT(k->owner_step, 9, irc_send_text(s, "\x01\r\n"));
  }
  RSOCK_END(k->owner_step);
}

const char* irc_verb(u8 command) {
  switch (command) {
    case IRC_CMD_JOIN:
      return "JOIN ";
    case IRC_CMD_PART:
      return "PART ";
    default:
      return "LIST ";
  }
}

u8 irc_command(irc_state* s) {
  rsock* k = &s->sock;
  RSOCK_BEGIN(k->owner_step);
  s->doing = s->pending;
  s->pending = IRC_CMD_NONE;
  if (s->doing == IRC_CMD_JOIN || s->doing == IRC_CMD_PART || s->doing == IRC_CMD_LIST) {
    RSOCK_AWAIT(k->owner_step, 1, irc_send_text(s, irc_verb(s->doing)));
    RSOCK_AWAIT(k->owner_step, 2, irc_send_text(s, s->channel));
    RSOCK_AWAIT(k->owner_step, 3, irc_send_text(s, "\r\n"));
    irc_clear_input();
  } else if (s->doing == IRC_CMD_SAY || s->doing == IRC_CMD_ACTION) {
    if (s->doing == IRC_CMD_SAY) {
      irc_out_line(s, {"PRIVMSG ", s->channel, " :", irc_text(s->text)}, "\r\n");
    } else {
      irc_out_line(s, {"PRIVMSG ", s->channel, " :", IRC_CTCP_ACTION, irc_text(s->text)}, "\x01\r\n");
    }
    RSOCK_AWAIT(k->owner_step, 4, irc_send_output(s));
    irc_clear_input();
  } else if (s->doing == IRC_CMD_QUIT) {
    // No QUIT message: the connection is closed, and its later calls find
    // no state. The program ends on the exit event.
    if (cur_conn != nullptr) tcpip_attach(cur_conn, nullptr);
    app_flags = APPF_CLOSE;
    if (ek_current != nullptr) (void)ek_queue_event(ek_current->id, EK_EV_EXIT, nullptr);
  }
  RSOCK_END(k->owner_step);
}

u8 irc_run(irc_state* s) {
  RSOCK_BEGIN(s->step);
  rsock_init_keep(&s->sock, s->input, IRC_LINE_MAX, s->keep);
  RSOCK_AWAIT(s->step, IRC_STEP_REGISTER, irc_register(s));
  for (;;) {
    RSOCK_AWAIT(s->step, IRC_STEP_WAIT,
                rsock_new_data(&s->sock) != 0 || s->pending != IRC_CMD_NONE ? RSOCK_DONE : RSOCK_WAITING);
    if (rsock_new_data(&s->sock) != 0) {
      RSOCK_AWAIT(s->step, IRC_STEP_LINE, irc_handle_line(s));
    }
    if (s->pending != IRC_CMD_NONE) {
      RSOCK_AWAIT(s->step, IRC_STEP_COMMAND, irc_command(s));
      if (s->doing == IRC_CMD_QUIT) return rsock_end(&s->step);
    }
  }
  RSOCK_END(s->step);
}

}  // namespace

irc_message irc_parse(char* line) {
  irc_message m{};
  if (line[0] == '\r' || line[0] == '\n') return m;
  char* cursor = line;
  if (line[0] == ':') {
    ++cursor;
    m.sender = irc_read_word(&cursor);
  }
  m.command = irc_read_word(&cursor);
  // The middle parameters (a PRIVMSG's channel) are not kept.
  if (char* colon = std::strchr(cursor, ':'); colon != nullptr) {
    m.trailing = colon + 1;
    if (char* cr = std::strchr(m.trailing, '\r'); cr != nullptr) *cr = '\0';
  }
  return m;
}

irc_state* irc_connect(irc_state* s, const char* server, const ip_addr* addr, const char* nick) {
  tcp_conn* c = tcpip_connect(addr, net_htons(IRC_PORT), s);
  if (c == nullptr) return nullptr;
  s->conn = c;
  s->server = server;
  s->nick = nick;
  return s;
}

void irc_appcall(void* state) {
  auto* s = static_cast<irc_state*>(state);
  if ((app_flags & (APPF_CLOSE | APPF_ABORT | APPF_TIMEDOUT)) != 0) {
    irc_closed();
    return;
  }
  if ((app_flags & APPF_CONNECTED) != 0) {
    irc_connected();
    if (s == nullptr) return;
    // Whatever was asked for before the connection came up is forgotten.
    s->step = 0;
    std::memset(s->channel, 0, sizeof s->channel);
    s->pending = IRC_CMD_NONE;
  }
  if (s != nullptr) (void)irc_run(s);
}

void irc_join(irc_state* s, const char* channel) {
  std::memset(s->channel, 0, sizeof s->channel);
  if (channel != nullptr) std::strncpy(s->channel, channel, sizeof s->channel - 1);
  s->pending = IRC_CMD_JOIN;
}

void irc_part(irc_state* s) { s->pending = IRC_CMD_PART; }

void irc_list(irc_state* s) { s->pending = IRC_CMD_LIST; }

void irc_quit(irc_state* s) { s->pending = IRC_CMD_QUIT; }

void irc_say(irc_state* s, const char* text) {
  s->text = text;
  s->pending = IRC_CMD_SAY;
}

void irc_action(irc_state* s, const char* text) {
  s->text = text;
  s->pending = IRC_CMD_ACTION;
}
