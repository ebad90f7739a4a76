// The IRC program: its two windows, the buffers the protocol borrows, the
// resolution of the server's name and the four display calls the protocol
// makes. Everything runs inside irc_handler.
//
// After "Connect" the setup window is not shown again; once the connection
// has gone the program can only be quit and started anew.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "apps/irc/irc_window.h"
#include "kernel/utf8.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"

namespace {

void irc_handler(u8 ev, ek_data data);
u8 irc_input_keys(u8 key, vwt_textentry* e);

// The most the view can be scrolled back: the history less what it shows.
u16 irc_scroll_max() { return static_cast<u16>(IRC_HISTORY - irc_visible_rows); }

vwt_icon irc_icon = vwt_icon_record("IRC client", "IRC---IRC");

vwt_label irc_server_label = vwt_label_record(1, 1, 11, 1, "IRC server: ");
vwt_label irc_nick_label = vwt_label_record(1, 4, 13, 1, "IRC nickname: ");

ip_addr irc_server_addr;
// A connection is open or on its way. Without one (refused, gone, or never
// opened for want of an address) no call of a connection comes to carry a
// quit out, so /quit ends the program itself.
bool irc_linked;

// Lines entered and not sent yet, oldest first. The protocol takes one
// request at a time, and a new one replaces one it has not sent: lines typed
// or pasted ahead would be lost, or run together if the protocol borrowed
// the input line itself. So the line goes here at Enter (the input line is
// emptied at once for the next), and the protocol is handed the next
// request only when it reports the last one sent (irc_clear_input).
struct irc_request {
  u8 command;                                // IRC_CMD_*
  std::array<char, IRC_INPUT_LEN + 1> text;  // a message's text or a channel
};
constexpr u8 IRC_OUTBOX = 8;
std::array<irc_request, IRC_OUTBOX> irc_outbox;
u8 irc_outbox_head;
u8 irc_outbox_count;
// The head request is with the protocol.
bool irc_outbox_busy;

void irc_outbox_drop() {
  irc_outbox_head = 0;
  irc_outbox_count = 0;
  irc_outbox_busy = false;
}

void irc_outbox_issue() {
  if (irc_outbox_busy || irc_outbox_count == 0) return;
  irc_request& r = irc_outbox[irc_outbox_head];
  irc_outbox_busy = true;
  switch (r.command) {
    case IRC_CMD_JOIN:
      irc_join(&irc_client, r.text.data());
      break;
    case IRC_CMD_PART:
      irc_part(&irc_client);
      break;
    case IRC_CMD_LIST:
      irc_list(&irc_client);
      break;
    case IRC_CMD_NAMES:
      irc_names(&irc_client);
      break;
    case IRC_CMD_ACTION:
      irc_action(&irc_client, r.text.data());
      break;
    case IRC_CMD_MSG: {
      // "NICK TEXT": the target, a NUL where the space was, the text.
      char* text = r.text.data();
      char* space = std::strchr(text, ' ');
      if (space != nullptr) *space = '\0';
      irc_msg(&irc_client, text, space != nullptr ? space + 1 : "");
      break;
    }
    case IRC_CMD_QUIT:
      irc_quit(&irc_client);
      break;
    default:
      irc_say(&irc_client, r.text.data());
      break;
  }
}

// False, and nothing kept, when the outbox is full.
bool irc_outbox_push(u8 command, const char* text) {
  if (irc_outbox_count == IRC_OUTBOX) return false;
  irc_request& r = irc_outbox[(irc_outbox_head + irc_outbox_count) % IRC_OUTBOX];
  r.command = command;
  // The text may fill the input line: copied by its length, and the
  // record's last byte stays the NUL.
  r.text.fill('\0');
  std::memcpy(r.text.data(), text, strnlen(text, IRC_INPUT_LEN));
  ++irc_outbox_count;
  irc_outbox_issue();
  return true;
}

// Page Up and Page Down move the view by a page less one row.
void irc_page(bool up) {
  const u16 page = static_cast<u16>(irc_visible_rows > 1 ? irc_visible_rows - 1 : 1);
  irc_scrolled = up ? std::min<u16>(static_cast<u16>(irc_scrolled + page), irc_scroll_max())
                    : static_cast<u16>(irc_scrolled > page ? irc_scrolled - page : 0);
  irc_show_view();
}

// A character typed into a full input line is refused, all its bytes: the
// entry would make room by dropping the line's last character.
bool irc_refusing;

// The input line's keys: the pages of the scroll-back, a character that
// does not fit, then a line's.
u8 irc_input_keys(u8 key, vwt_textentry* e) {
  if (key == VWT_KEY_PGUP || key == VWT_KEY_PGDN) {
    irc_page(key == VWT_KEY_PGUP);
    return 1;
  }
  const bool continuation = key >= 0x80 && key <= 0xBF;
  if (continuation && irc_refusing) return 1;
  irc_refusing = false;
  const std::size_t need = key >= 0x20 && key <= 0x7E ? 1
                           : key >= 0xC2 && key <= 0xDF ? 2
                           : key >= 0xE0 && key <= 0xEF ? 3
                           : key >= 0xF0 && key <= 0xF4 ? 4
                                                        : 0;
  if (need != 0 && strnlen(e->text, e->length) + need > e->length) {
    irc_refusing = true;
    return 1;
  }
  return vwt_textentry_line_handler(key, e);
}

void irc_reset() {
  irc_client = irc_state{};
  irc_server_text.fill('\0');
  irc_nick_text.fill('\0');
  irc_input_text.fill('\0');
  irc_scrollback.fill('\0');
  irc_scrolled = 0;
  irc_server_addr = NET_IP_ANY;
  irc_resolving = false;
  irc_linked = false;
  irc_outbox_drop();
}

void irc_program_quit() {
  // The connection stays as it is: once the process has ended the TCP/IP
  // process drops it without telling the server (only /quit closes it).
  irc_resolving = false;
  vwt_window_close(&irc_window);
  vwt_window_close(&irc_setup_window);
  program_quit(irc_instance);
}

void irc_open_connection() {
  // No free connection shows nothing.
  irc_linked = irc_connect(&irc_client, irc_server_text.data(), &irc_server_addr, irc_nick_text.data()) != nullptr;
}

void irc_connect_pressed() {
  vwt_window_close(&irc_setup_window);
  vwt_window_open(&irc_window);
  const char* server = irc_server_text.data();
  if (addr_parse(server, &irc_server_addr)) {
    irc_open_connection();
  } else if (const ip_addr* known = dns_lookup(server); known != nullptr) {
    irc_server_addr = *known;
    irc_open_connection();
  } else {
    // The connection is made when the resolver reports.
    irc_resolving = true;
    dns_query(server);
  }
}

// The resolver reports every name to every process. Only the report that
// settles the program's own name, while it waits for it, is acted on: a
// report of some other name would otherwise open a second connection to
// the same server under the same state, or call a name still being asked
// "not found".
void irc_name_found(const char* name) {
  if (!irc_resolving) return;
  const char* server = irc_server_text.data();
  if (const ip_addr* found = dns_lookup(server); found != nullptr) {
    irc_resolving = false;
    irc_server_addr = *found;
    irc_open_connection();
  } else if (name != nullptr && std::strncmp(name, server, DNS_NAME_MAX) == 0) {
    irc_resolving = false;
    irc_print_line(server, "hostname not found");
  }
}

// The text of a slash command's argument: from offset `at` of the line, or
// empty when the line is shorter (bytes past its end are no part of it).
const char* irc_argument(const char* line, std::size_t at) {
  const std::size_t n = std::strlen(line);
  return line + (at <= n ? at : n);
}

struct irc_slash_command {
  const char* word;  // compared as a prefix of the text after "/"
  std::size_t compared;
  u8 command;            // IRC_CMD_*
  std::size_t argument;  // offset of its text in the line, 0 for none
  const char* shown;     // the display line's name; null: nothing is shown
};

// Searched in order; longer words match too ("/joinme" is a join). The
// join's channel starts after "/join ", the action's text after "/me ".
constexpr irc_slash_command irc_slash_commands[] = {
    {"join", 4, IRC_CMD_JOIN, 6, "Join"},
    {"list", 4, IRC_CMD_LIST, 0, "Channel list"},
    {"names", 5, IRC_CMD_NAMES, 0, "Names"},
    {"part", 4, IRC_CMD_PART, 0, "Leaving channel"},
    {"quit", 4, IRC_CMD_QUIT, 0, nullptr},
    {"msg", 3, IRC_CMD_MSG, 5, nullptr},
    {"me", 2, IRC_CMD_ACTION, 4, nullptr},
};

// "IRC - nick on #channel", as the window's title; the channel from /join
// until /part (the protocol keeps it for the commands after).
std::array<char, 64> irc_title;
bool irc_in_channel;

void irc_update_title() {
  std::array<char, 64> t{};
  std::size_t n = 0;
  auto put = [&](std::string_view p) {
    const std::size_t k = std::min(p.size(), t.size() - 1 - n);
    std::memcpy(t.data() + n, p.data(), k);
    n += k;
  };
  put("IRC");
  const char* nick = irc_client.nick_now[0] != '\0' ? irc_client.nick_now : irc_nick_text.data();
  if (*nick != '\0') {
    put(" - ");
    put(std::string_view(nick, strnlen(nick, IRC_NICK_MAX)));
  }
  if (irc_in_channel && irc_client.channel[0] != '\0') {
    put(" on ");
    put(std::string_view(irc_client.channel, strnlen(irc_client.channel, IRC_CHANNEL_SIZE - 1)));
  }
  if (std::memcmp(t.data(), irc_title.data(), t.size()) == 0) return;
  irc_title = t;
  irc_window.title = irc_title.data();
  irc_window.title_len = static_cast<u8>(n);
  // The frame shows the title through its title button.
  irc_window.title_button.text = irc_title.data();
  irc_window.title_button.head.width = static_cast<u8>(n);
  vwt_window_redraw(&irc_window);
}

void irc_empty_input() {
  vwt_textentry_clear(&irc_input);
  vwt_widget_redraw(&irc_input);
}

void irc_handle_input() {
  // Sent as typed: UTF-8.
  char* line = irc_input_text.data();
  const irc_slash_command* cmd = nullptr;
  if (line[0] == '/') {
    for (const irc_slash_command& c : irc_slash_commands) {
      if (std::strncmp(line + 1, c.word, c.compared) == 0) {
        cmd = &c;
        break;
      }
    }
    if (cmd == nullptr) {
      irc_print_line(line + 1, "Not implemented");
      irc_empty_input();
      return;
    }
    if (cmd->command == IRC_CMD_QUIT && !irc_linked) {
      irc_program_quit();
      return;
    }
  }
  const u8 command = cmd != nullptr ? cmd->command : static_cast<u8>(IRC_CMD_SAY);
  const char* text = line;  // a message: the whole line
  if (cmd != nullptr) text = cmd->argument != 0 ? irc_argument(line, cmd->argument) : "";
  // A full outbox leaves the line where it is, not shown: Enter again once
  // the lines before it have gone.
  if (!irc_outbox_push(command, text)) return;
  const char* nick = irc_client.nick_now[0] != '\0' ? irc_client.nick_now : irc_nick_text.data();
  std::array<char, IRC_INPUT_LEN + IRC_NICK_MAX + 8> shown{};
  auto show = [&](std::initializer_list<std::string_view> parts) {
    std::size_t n = 0;
    for (std::string_view p : parts) {
      const std::size_t k = std::min(p.size(), shown.size() - 1 - n);
      std::memcpy(shown.data() + n, p.data(), k);
      n += k;
    }
    irc_print_text(shown.data());
  };
  if (cmd == nullptr) {
    irc_print_line(nick, text);
  } else if (cmd->command == IRC_CMD_ACTION) {
    show({"* ", nick, " ", text});
  } else if (cmd->command == IRC_CMD_MSG) {
    const std::string_view t(text);
    const std::size_t space = t.find(' ');
    show({"-> *", t.substr(0, space), "* ", space != std::string_view::npos ? t.substr(space + 1) : ""});
  } else if (cmd->command == IRC_CMD_PART) {
    irc_in_channel = false;
    irc_print_line(cmd->shown, irc_client.channel);
  } else if (cmd->command == IRC_CMD_JOIN) {
    irc_in_channel = true;
    irc_print_line(cmd->shown, text);
  } else if (cmd->shown != nullptr) {
    irc_print_line(cmd->shown, text);
  }
  irc_empty_input();
}

void irc_build_windows() {
  irc_input.state = VWT_TEXTENTRY_IDLE;
  vwt_textentry_clear(&irc_input);
  irc_scrollback.fill('\0');
  // A screen too short for the whole window gets fewer rows of scroll-back:
  // the newest lines and the input line stay on it.
  const int room = vwt_screen_height() - IRC_SCREEN_SPARE;
  irc_visible_rows = static_cast<u8>(std::clamp(room - 1, 3, static_cast<int>(IRC_ROWS)));
  irc_scrollback_label.head.height = irc_visible_rows;
  irc_scrolled = 0;
  irc_scrollback_label.text = irc_scrollback.data() + static_cast<std::size_t>(IRC_HISTORY - irc_visible_rows) * IRC_COLS;
  irc_input.head.y = irc_visible_rows;
  irc_title.fill('\0');
  irc_in_channel = false;
  vwt_window_new(&irc_window, IRC_COLS, static_cast<u8>(irc_visible_rows + 1), "IRC");
  vwt_add_widget(&irc_window, &irc_scrollback_label);
  vwt_add_widget(&irc_window, &irc_input);
  irc_window.focused = &irc_input.head;

  irc_server_entry.state = VWT_TEXTENTRY_IDLE;
  irc_nick_entry.state = VWT_TEXTENTRY_IDLE;
  vwt_window_new(&irc_setup_window, 18, 9, "IRC setup");
  vwt_add_widget(&irc_setup_window, &irc_server_label);
  vwt_add_widget(&irc_setup_window, &irc_server_entry);
  vwt_add_widget(&irc_setup_window, &irc_nick_label);
  vwt_add_widget(&irc_setup_window, &irc_nick_entry);
  vwt_add_widget(&irc_setup_window, &irc_connect_button);
  vwt_add_widget(&irc_setup_window, &irc_quit_button);
  irc_setup_window.focused = &irc_server_entry.head;
  irc_resolving = false;
  irc_linked = false;
  irc_outbox_drop();
  vwt_window_open(&irc_setup_window);
}

void irc_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    irc_build_windows();
  } else if (ev == EK_EV_EXIT) {
    irc_program_quit();
  } else if (ev == VWT_EV_WINDOW_CLOSE && (data == &irc_window || data == &irc_setup_window)) {
    irc_program_quit();
  } else if (ev == tcpip_event) {
    irc_appcall(data);
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    if (data == &irc_input) {
      irc_handle_input();
    } else if (data == &irc_quit_button) {
      irc_program_quit();
    } else if (data == &irc_connect_button) {
      irc_connect_pressed();
    }
  } else if (ev == dns_found_event) {
    irc_name_found(static_cast<const char*>(data));
  } else if (ev == VWT_EV_KEYPRESS) {
    if (vwt_data_key(data) == VWT_KEY_PGUP || vwt_data_key(data) == VWT_KEY_PGDN) {
      irc_page(vwt_data_key(data) == VWT_KEY_PGUP);
    } else if (vwt_data_key(data) == VWT_KEY_ENTER) {
      irc_handle_input();
    } else {
      irc_window.focused = &irc_input.head;
    }
  }
}

}  // namespace

irc_state irc_client;
std::array<char, IRC_SERVER_LEN + 1> irc_server_text;
std::array<char, IRC_NICK_LEN + 1> irc_nick_text;
std::array<char, IRC_INPUT_LEN + 1> irc_input_text;
std::array<char, IRC_COLS * IRC_HISTORY> irc_scrollback;
u16 irc_scrolled;
bool irc_resolving;
u8 irc_visible_rows = IRC_ROWS;

program_instance irc_instance = program_instance_record(ek_process_record("IRC client", irc_handler), irc_reset);
vwt_window irc_window;
vwt_label irc_scrollback_label =
    vwt_label_record(0, 0, IRC_COLS, IRC_ROWS, irc_scrollback.data() + (IRC_HISTORY - IRC_ROWS) * IRC_COLS);
vwt_textentry irc_input = vwt_textentry_record(0, IRC_ROWS, 76, 1, irc_input_text.data(), IRC_INPUT_LEN, irc_input_keys);
vwt_window irc_setup_window;
vwt_textentry irc_server_entry = vwt_textentry_record(0, 2, 16, 1, irc_server_text.data(), IRC_SERVER_LEN);
vwt_textentry irc_nick_entry = vwt_textentry_record(0, 5, 16, 1, irc_nick_text.data(), IRC_NICK_LEN);
vwt_button irc_connect_button = vwt_button_record(0, 7, "Connect");
vwt_button irc_quit_button = vwt_button_record(12, 7, "Quit");

const program_descriptor irc_program = {"Internet Relay Chat client", irc_start, &irc_icon, &irc_instance};

void irc_start(void* arg) { program_start_once(irc_instance, arg); }

// ---------------------------------------------------------------------------
// The protocol's display calls.

namespace {

// Bytes of text that fill at most `cells` cells and never end inside a
// character.
std::size_t irc_fit(const char* text, std::size_t cells) {
  const std::string_view t(text, strnlen(text, 4 * IRC_COLS));
  return utf8_fit(t, cells);
}

}  // namespace

void irc_show_view() {
  irc_scrollback_label.text =
      irc_scrollback.data() + static_cast<std::size_t>(IRC_HISTORY - irc_visible_rows - irc_scrolled) * IRC_COLS;
  vwt_widget_redraw(&irc_scrollback_label);
}

void irc_print_text(const char* line) {
  if (line == nullptr) line = "";
  constexpr std::size_t last = static_cast<std::size_t>(IRC_HISTORY - 1) * IRC_COLS;
  const auto new_row = [] {
    std::memmove(irc_scrollback.data(), irc_scrollback.data() + IRC_COLS, last);
    std::memset(irc_scrollback.data() + last, 0, IRC_COLS);
    // Scrolled back, the view stays on the lines it shows.
    if (irc_scrolled != 0) irc_scrolled = std::min<u16>(static_cast<u16>(irc_scrolled + 1), irc_scroll_max());
    return irc_scrollback.data() + last;
  };
  // Two rows at most, each cut at a character's end.
  const std::size_t first = std::min<std::size_t>(irc_fit(line, IRC_COLS), IRC_COLS);
  std::memcpy(new_row(), line, first);
  const char* rest = line + first;
  if (*rest != '\0') std::memcpy(new_row(), rest, std::min<std::size_t>(irc_fit(rest, IRC_COLS), IRC_COLS));
  irc_update_title();
  irc_show_view();
}

void irc_print_line(const char* name, const char* text) {
  if (name == nullptr) name = "";
  if (text == nullptr) text = "";
  // The name, ":" and the text, on two rows at most; a name that fills the
  // first row has no ":" and leaves the whole text for the second.
  std::array<char, 2 * IRC_COLS * UTF8_MAX_LEN + 2> line{};
  const std::size_t name_len = std::min<std::size_t>(irc_fit(name, IRC_COLS), IRC_COLS);
  std::memcpy(line.data(), name, name_len);
  std::size_t n = name_len;
  if (utf8_cells(std::string_view(name, name_len)) < IRC_COLS) line[n++] = ':';
  const std::size_t text_len = strnlen(text, line.size() - 1 - n);
  std::memcpy(line.data() + n, text, text_len);
  irc_print_text(line.data());
}

// The protocol has sent the request it was given: the next one goes.
// (The input line was emptied at Enter; what is in it now is being typed.)
void irc_clear_input() {
  if (!irc_outbox_busy) return;
  irc_outbox_busy = false;
  irc_outbox_head = static_cast<u8>((irc_outbox_head + 1) % IRC_OUTBOX);
  --irc_outbox_count;
  irc_outbox_issue();
}

// Requests made before the connection came up are forgotten by the
// protocol; the outbox forgets them with it.
void irc_connected() {
  irc_outbox_drop();
  irc_print_line(irc_server_text.data(), "connected");
}

void irc_closed() {
  // A connection's end may take more than one call (the server's close,
  // then the acknowledgement of the client's own FIN): it is shown once.
  if (!irc_linked) return;
  irc_linked = false;
  irc_outbox_drop();
  irc_print_line(irc_server_text.data(), "connection closed");
}
