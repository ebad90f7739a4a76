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
// Text is UTF-8; a line that is not valid UTF-8 is taken as ISO-8859-1, as
// IRC clients do. The formatting codes (bold, colours, ...) are dropped,
// and no other control byte reaches the terminal: the console shows those
// as its placeholder.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "apps/irc/irc.h"
#include "kernel/ek.h"
#include "kernel/utf8.h"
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
// Display text.

// Appends text to the display line at *at, made UTF-8 and without the
// formatting codes (colour is ^C and up to two digits, a comma and up to
// two more).
void irc_display_put(irc_state* s, std::size_t* at, std::string_view text) {
  const bool utf8 = utf8_valid(std::span<const char>(text.data(), text.size()));
  char* out = s->display;
  const std::size_t room = sizeof s->display - 1;
  for (std::size_t i = 0; i < text.size() && *at + 3 <= room; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x02 || c == 0x0F || c == 0x11 || c == 0x16 || c == 0x1D || c == 0x1E || c == 0x1F) continue;
    if (c == 0x03) {
      auto digits = [&] {
        for (int d = 0; d < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9'; ++d) ++i;
      };
      const std::size_t before = i;
      digits();
      if (i != before && i + 2 < text.size() && text[i + 1] == ',' && text[i + 2] >= '0' && text[i + 2] <= '9') {
        ++i;
        digits();
      }
      continue;
    }
    if (c < 0x80 || utf8) {
      out[(*at)++] = static_cast<char>(c);
    } else {
      *at += utf8_from_latin1(c, false, out + *at);
    }
  }
  out[*at] = '\0';
}

const char* irc_display(irc_state* s, std::initializer_list<std::string_view> parts) {
  std::size_t at = 0;
  s->display[0] = '\0';
  for (std::string_view p : parts) irc_display_put(s, &at, p);
  return s->display;
}

// The server's name (or a nick) as a display name: it is the server's text
// too.
const char* irc_name(irc_state* s, const char* name, char* into, std::size_t room) {
  if (name == nullptr) return nullptr;
  (void)irc_display(s, {name});
  const std::size_t n = std::min(std::strlen(s->display), room - 1);
  std::memcpy(into, s->display, n);
  into[n] = '\0';
  return into;
}

bool irc_is_channel(const char* target) {
  return target != nullptr && (*target == '#' || *target == '&' || *target == '+' || *target == '!');
}

// The next nick to try after a 433: the one asked for with "_" appended up
// to the usual length limit (9, or the nick's own length when longer),
// then with its last character replaced by a digit. False when none is
// left.
bool irc_next_nick(irc_state* s) {
  const std::size_t limit = s->nick_limit;
  const std::string_view asked = irc_text(s->nick).substr(0, limit);
  if (asked.empty() || s->nick_tries >= IRC_NICK_TRIES) return false;
  const std::size_t underscores = limit - asked.size();
  ++s->nick_tries;
  std::memset(s->nick_now, 0, sizeof s->nick_now);
  std::memcpy(s->nick_now, asked.data(), asked.size());
  if (s->nick_tries <= underscores) {
    std::memset(s->nick_now + asked.size(), '_', s->nick_tries);
    return true;
  }
  const std::size_t digit = s->nick_tries - underscores;
  if (digit > 9) return false;
  std::memset(s->nick_now + asked.size(), '_', underscores);
  s->nick_now[limit - 1] = static_cast<char>('0' + digit);
  return true;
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
  std::memset(s->nick_now, 0, sizeof s->nick_now);
  std::memcpy(s->nick_now, s->nick != nullptr ? s->nick : "", strnlen(s->nick != nullptr ? s->nick : "", IRC_NICK_MAX));
  s->registered = false;
  s->nick_tries = 0;
  s->nick_limit = static_cast<u8>(std::max<std::size_t>(9, std::strlen(s->nick_now)));
  irc_out_line(s, {"NICK ", s->nick_now, "\r\nUSER ", s->nick_now, " velmora ", irc_text(s->server)},
               " :Velmora\r\n");
  RSOCK_AWAIT(s->sock.owner_step, 1, irc_send_output(s));
  RSOCK_END(s->sock.owner_step);
}

// The line of the input buffer turned into a display line, or into an
// answer to send (IRC_ANSWER_*), built in the output line.
// A PING is answered with the same line and the word PONG; it keeps its
// own line end, or gets one when it had none left (cut at IRC_LINE_MAX).
bool irc_take_ping(irc_state* s, const char* line, u16 len) {
  if (len < 5 || std::memcmp(line, "PING ", 5) != 0) return false;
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
  return true;
}

// A nick refused while registering: in use (433) takes the next one; an
// erroneous one (432) is too long for this server, most likely (RFC 2812
// promises nine characters), and is cut to nine once. What is left then is
// the user's to mend.
bool irc_take_nick_refusal(irc_state* s, std::string_view command, const irc_message& m) {
  if (s->registered || (command != "433" && command != "432")) return false;
  char was[IRC_NICK_MAX + 1];
  std::memcpy(was, s->nick_now, sizeof was);
  if (command == "433") {
    if (irc_next_nick(s)) {
      irc_print_text(irc_display(s, {"Nick ", was, " is in use; trying ", s->nick_now}));
      irc_out_line(s, {"NICK ", s->nick_now}, "\r\n");
      s->answer = IRC_ANSWER_NICK;
    } else {
      irc_print_text(irc_display(s, {"Nick ", was, " is in use; no other nick left to try"}));
    }
  } else if (s->nick_limit > 9 && std::strlen(s->nick_now) > 9) {
    s->nick_limit = 9;
    s->nick_now[9] = '\0';
    irc_print_text(irc_display(s, {"Nick ", was, " refused; trying ", s->nick_now}));
    irc_out_line(s, {"NICK ", s->nick_now}, "\r\n");
    s->answer = IRC_ANSWER_NICK;
  } else {
    irc_print_text(irc_display(s, {"Nick ", was, " refused by the server: ", irc_text(m.trailing)}));
  }
  return true;
}

void irc_take_line(irc_state* s, u16 len) {
  s->answer = IRC_ANSWER_NONE;
  char* line = reinterpret_cast<char*>(s->input);
  line[len] = '\0';
  if (irc_take_ping(s, line, len)) return;
  const irc_message m = irc_parse(line);
  if (m.sender != nullptr) {
    if (char* bang = std::strchr(m.sender, '!'); bang != nullptr) *bang = '\0';
  }
  const char* sender = irc_name(s, m.sender, s->sender, sizeof s->sender);
  const std::string_view command = irc_text(m.command);
  const bool numeric = command.size() == 3 && std::all_of(command.begin(), command.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  // A numeric's first parameter is our nick: what follows it is the reply.
  std::string_view params = irc_text(m.params);
  std::string_view first = params.substr(0, params.find(' '));
  std::string_view rest = first.size() < params.size() ? params.substr(first.size() + 1) : std::string_view();
  if (numeric && command == "001") {
    s->registered = true;
    if (!first.empty() && first.size() <= IRC_NICK_MAX) {
      std::memset(s->nick_now, 0, sizeof s->nick_now);
      std::memcpy(s->nick_now, first.data(), first.size());
    }
  }
  if (numeric && irc_take_nick_refusal(s, command, m)) return;
  if (command.starts_with("JOIN")) {
    irc_print_line("Joined channel", sender);
  } else if (command.starts_with("PART")) {
    irc_print_line("Left channel", sender);
  } else if (command == "QUIT") {
    irc_print_text(irc_display(s, {irc_text(m.sender), " has quit (", irc_text(m.trailing), ")"}));
  } else if (numeric) {
    // The parameters after our nick, then the trailing text: a /list line
    // keeps its channel and user count, a 353 its channel, a 005 its
    // tokens.
    const std::string_view gap = !rest.empty() && m.trailing != nullptr ? " " : "";
    irc_print_line(sender, irc_display(s, {rest, gap, irc_text(m.trailing)}));
  } else if (m.trailing != nullptr) {
    const std::string_view t(m.trailing);
    if (t.starts_with(IRC_CTCP_ACTION)) {
      if (char* close = std::strchr(m.trailing + 1, IRC_CTCP); close != nullptr) *close = '\0';
      irc_print_text(irc_display(s, {"* ", irc_text(m.sender), " ", m.trailing + IRC_CTCP_ACTION.size()}));
    } else if (t.starts_with(IRC_CTCP_VERSION)) {
      // Answered to the asker, never shown; without a sender there is no
      // one to answer.
      if (m.sender != nullptr) {
        irc_out_line(s, {irc_text(m.sender)}, "");
        s->answer = IRC_ANSWER_VERSION;
      }
    } else if (command == "PRIVMSG" && !first.empty() && !irc_is_channel(m.params)) {
      // To us alone: marked so that it cannot be taken for a channel line.
      irc_print_text(irc_display(s, {"*", irc_text(m.sender), "* ", t}));
    } else {
      irc_print_line(sender, irc_display(s, {t}));
    }
  }
  // Anything else without a trailing text shows nothing.
}

u8 irc_handle_line(irc_state* s) {
  rsock* k = &s->sock;
  RSOCK_BEGIN(k->owner_step);
  RSOCK_AWAIT(k->owner_step, 1, rsock_read_to(k, '\n'));
  irc_take_line(s, std::min(rsock_data_len(k), IRC_LINE_MAX));
  if (s->answer == IRC_ANSWER_PONG || s->answer == IRC_ANSWER_NICK) {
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
    case IRC_CMD_NAMES:
      return "NAMES ";
    default:
      return "LIST ";
  }
}

u8 irc_command(irc_state* s) {
  rsock* k = &s->sock;
  RSOCK_BEGIN(k->owner_step);
  s->doing = s->pending;
  s->pending = IRC_CMD_NONE;
  if (s->doing == IRC_CMD_JOIN || s->doing == IRC_CMD_PART || s->doing == IRC_CMD_LIST ||
      s->doing == IRC_CMD_NAMES) {
    RSOCK_AWAIT(k->owner_step, 1, irc_send_text(s, irc_verb(s->doing)));
    RSOCK_AWAIT(k->owner_step, 2, irc_send_text(s, s->channel));
    RSOCK_AWAIT(k->owner_step, 3, irc_send_text(s, "\r\n"));
    irc_clear_input();
  } else if (s->doing == IRC_CMD_SAY || s->doing == IRC_CMD_ACTION || s->doing == IRC_CMD_MSG) {
    if (s->doing == IRC_CMD_SAY) {
      irc_out_line(s, {"PRIVMSG ", s->channel, " :", irc_text(s->text)}, "\r\n");
    } else if (s->doing == IRC_CMD_MSG) {
      irc_out_line(s, {"PRIVMSG ", s->target, " :", irc_text(s->text)}, "\r\n");
    } else {
      irc_out_line(s, {"PRIVMSG ", s->channel, " :", IRC_CTCP_ACTION, irc_text(s->text)}, "\x01\r\n");
    }
    RSOCK_AWAIT(k->owner_step, 4, irc_send_output(s));
    irc_clear_input();
  } else if (s->doing == IRC_CMD_QUIT) {
    // QUIT first, so the others see the user leave rather than a dropped
    // connection; then the connection is closed, and its later calls find
    // no state. The program ends on the exit event.
    RSOCK_AWAIT(k->owner_step, 5, irc_send_text(s, "QUIT :Leaving\r\n"));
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
  // The trailing parameter begins with a ":" at the start of a parameter;
  // one inside a parameter (a 005 token such as TARGMAX=PRIVMSG:4) is no
  // start.
  char* colon = cursor;
  while (*colon != '\0' && !(*colon == ':' && (colon == cursor || colon[-1] == ' '))) ++colon;
  if (*colon == ':') {
    m.trailing = colon + 1;
    if (char* cr = std::strchr(m.trailing, '\r'); cr != nullptr) *cr = '\0';
    *colon = '\0';
  } else if (char* end = std::strpbrk(cursor, "\r\n"); end != nullptr) {
    *end = '\0';
  }
  // The middle parameters, without the spaces around them.
  while (*cursor == ' ') ++cursor;
  char* last = cursor + std::strlen(cursor);
  while (last > cursor && last[-1] == ' ') *--last = '\0';
  if (*cursor != '\0') m.params = cursor;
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

void irc_names(irc_state* s) { s->pending = IRC_CMD_NAMES; }

void irc_quit(irc_state* s) { s->pending = IRC_CMD_QUIT; }

void irc_say(irc_state* s, const char* text) {
  s->text = text;
  s->pending = IRC_CMD_SAY;
}

void irc_msg(irc_state* s, const char* target, const char* text) {
  std::memset(s->target, 0, sizeof s->target);
  if (target != nullptr) std::memcpy(s->target, target, strnlen(target, sizeof s->target - 1));
  s->text = text;
  s->pending = IRC_CMD_MSG;
}

void irc_action(irc_state* s, const char* text) {
  s->text = text;
  s->pending = IRC_CMD_ACTION;
}
