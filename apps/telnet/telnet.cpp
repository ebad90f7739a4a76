// Telnet window. The connection layer (telnet_conn) carries the bytes;
// telnet_opt takes the commands out of what arrives and answers the
// server's option requests; this file turns the user's keys and buttons
// into bytes for the server and shows what it sends.
//
// Two ways of typing. While the server echoes (it has agreed to ECHO and
// SUPPRESS-GO-AHEAD, as login servers do), every key goes out as it is
// typed and nothing is shown locally: the server's echo is the only copy on
// the screen, and a password, which it does not echo, never shows. With a
// server that does not echo, the line field is used: a line goes out with
// "Send" and shows once it has been acknowledged; a line typed after a
// prompt ending in "assword:" shows as "*".
//
// The area is a small terminal: received text is written at a cursor that
// stays where the last piece ended (a prompt stays on the bottom row and
// what comes next goes on after it). CR, LF, BS and TAB move it, and of the
// escape sequences a shell sends, erasing in the line or the area and
// cursor moves are carried out inside the area; the rest (colours, modes
// such as bracketed paste, titles) are dropped, never shown as text.
// Messages and sent lines start a row of their own when the bottom row
// holds text, so neither overwrites nor joins it. Only printable ASCII
// reaches the screen.
#include "apps/telnet/telnet.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "apps/telnet/telnet_opt.h"
#include "kernel/utf8.h"
#include "net/tcpip.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"

namespace {

void telnet_handler(u8 ev, ek_data data);

vwt_icon telnet_icon = vwt_icon_record("Telnet", "telnet---");

// Bytes waiting to go (answers, keys, a line), and the piece the layer has
// borrowed until it is acknowledged, which changes only while nothing is
// queued with it.
telnet_outq telnet_out;
std::array<u8, TELNET_OUT_SIZE> telnet_send_buf;
// The typed line (and its CR LF) as it is shown once sent: "*" for a
// password.
std::array<char, TELNET_SEND_LEN + 1> telnet_sent_line;
// A typed line waits in telnet_out or is in flight: "Send" is refused.
bool telnet_line_queued;
// The piece in flight carries the typed line.
bool telnet_flight_has_line;
telnet_nvt telnet_opts;
// Key at a time: the server echoes.
bool telnet_keys_mode;
// A line typed after a password prompt: the field shows "*", this the text.
bool telnet_masking;
std::array<char, TELNET_LINE_LEN + 1> telnet_secret;

// The escape sequence being read.
enum : u8 {
  TELNET_ESC_NONE = 0,
  TELNET_ESC_START,  // after ESC
  TELNET_ESC_CSI,    // after ESC [
  TELNET_ESC_STRING, // ESC ] (a title) and its kin, up to BEL or ESC backslash
  TELNET_ESC_STRING_ESC,
  TELNET_ESC_SKIP1,  // ESC and an intermediate byte: one more byte ends it
};
// Longest string sequence skipped before it is taken as no sequence at all.
constexpr u16 TELNET_ESC_STRING_MAX = 256;
struct telnet_escape {
  u8 state;
  u8 count;  // parameters seen, at most 2 kept
  bool private_mode;  // a "?" among the parameters
  std::array<u16, 2> params;
  u16 length;  // of a string sequence so far
};
telnet_escape telnet_esc;
u8 telnet_cur_row = TELNET_ROWS - 1;
// The status line shows one of the fixed messages, or nothing.
const char* telnet_status = "";
// A name the resolver was asked for: only its answer may connect.
bool telnet_resolving;

vwt_label telnet_host_title = vwt_label_record(1, 0, 4, 1, "Host");
vwt_label telnet_port_title = vwt_label_record(31, 0, 4, 1, "Port");
vwt_separator telnet_upper_rule = vwt_separator_record(0, 7, TELNET_COLS);
vwt_separator telnet_lower_rule = vwt_separator_record(0, 18, TELNET_COLS);

void telnet_flush();
void telnet_forget_output();
void telnet_focus_line();

// A new connection starts with every option off and nothing queued for
// the last one.
void telnet_connected(telnet_state*) {
  telnet_nvt_reset(&telnet_opts, TELNET_COLS, TELNET_ROWS);
  telnet_keys_mode = false;
  // Typing is what comes next.
  telnet_window.focused = &telnet_line_entry.head;
  telnet_show("Connected");
  telnet_flush();
}
void telnet_gone(const char* message) {
  telnet_forget_output();
  telnet_keys_mode = false;
  telnet_show(message);
}
void telnet_closed(telnet_state*) { telnet_gone("Connection closed"); }
void telnet_aborted(telnet_state*) { telnet_gone("Connection reset by peer"); }
void telnet_timedout(telnet_state*) { telnet_gone("Connection timed out"); }

// The area's cells: a character each, 0 for an empty cell (a row's text
// ends at its first), TELNET_WIDE_TAIL for the right half of a wide one.
// The label shows them as UTF-8 in telnet_area, rebuilt after each change.
constexpr u32 TELNET_WIDE_TAIL = 0xFFFFFFFF;
std::array<u32, TELNET_ROWS * TELNET_COLS> telnet_cells;

// A character's UTF-8 being read from the received bytes.
struct telnet_utf8_state {
  std::array<char, UTF8_MAX_LEN> bytes;
  u8 have;
  u8 need;
};
telnet_utf8_state telnet_utf8;

void telnet_scroll() {
  std::memmove(telnet_cells.data(), telnet_cells.data() + TELNET_COLS, (TELNET_ROWS - 1) * TELNET_COLS * sizeof(u32));
  std::fill_n(telnet_cells.data() + (TELNET_ROWS - 1) * TELNET_COLS, TELNET_COLS, 0u);
  telnet_column = 0;
}

u32* telnet_row(u8 r) { return telnet_cells.data() + static_cast<std::size_t>(r) * TELNET_COLS; }
u32* telnet_bottom_row() { return telnet_row(TELNET_ROWS - 1); }

// The cells as the label's UTF-8 rows.
void telnet_render() {
  for (u8 r = 0; r < TELNET_ROWS; ++r) {
    const u32* cells = telnet_row(r);
    char* out = telnet_area.data() + static_cast<std::size_t>(r) * TELNET_AREA_STRIDE;
    std::size_t n = 0;
    for (u8 c = 0; c < TELNET_COLS && cells[c] != 0; ++c) {
      if (cells[c] != TELNET_WIDE_TAIL) n += utf8_encode(cells[c], out + n);
    }
    std::memset(out + n, 0, TELNET_AREA_STRIDE - n);
  }
}

// A new row unless the bottom one is still empty; the cursor goes there.
void telnet_fresh_row() {
  telnet_cur_row = TELNET_ROWS - 1;
  if (telnet_bottom_row()[0] != 0) telnet_scroll();
  telnet_column = 0;
}

// LF: the next row, the area scrolling at the bottom; column 0, as the
// servers that send a bare LF mean it.
void telnet_newline() {
  if (telnet_cur_row + 1 >= TELNET_ROWS) {
    telnet_scroll();
  } else {
    ++telnet_cur_row;
  }
  telnet_column = 0;
}

// A character of `width` cells (1 or 2) at the cursor.
void telnet_put(u32 cp, int width) {
  if (width == 2 && telnet_column + 1 >= TELNET_COLS) telnet_newline();
  u32* row = telnet_row(telnet_cur_row);
  // A row ends at its first empty cell: cells skipped by a cursor move
  // become spaces, so the text behind them shows.
  for (u8 i = 0; i < telnet_column; ++i) {
    if (row[i] == 0) row[i] = ' ';
  }
  // Half of a wide character overwritten takes the other half with it.
  if (row[telnet_column] == TELNET_WIDE_TAIL && telnet_column > 0) row[telnet_column - 1] = ' ';
  const u8 end = static_cast<u8>(telnet_column + width);
  if (end < TELNET_COLS && row[end] == TELNET_WIDE_TAIL) row[end] = ' ';
  row[telnet_column++] = cp;
  if (width == 2) row[telnet_column++] = TELNET_WIDE_TAIL;
  if (telnet_column >= TELNET_COLS) telnet_newline();
}

// Erase in line: 0 from the cursor to the end, 1 from the start to the
// cursor, 2 the whole row.
void telnet_erase_line(u8 r, u16 how) {
  u32* row = telnet_row(r);
  if (how == 0) {
    std::fill(row + telnet_column, row + TELNET_COLS, 0u);
  } else if (how == 1) {
    const u8 end = std::min<u8>(static_cast<u8>(telnet_column + 1), TELNET_COLS);
    const bool rest = end < TELNET_COLS && row[end] != 0;
    std::fill(row, row + end, rest ? u32{' '} : 0u);
    if (rest && row[end] == TELNET_WIDE_TAIL) row[end] = ' ';
  } else {
    std::fill(row, row + TELNET_COLS, 0u);
  }
}

u8 telnet_clamp(int v, int top) { return static_cast<u8>(std::clamp(v, 0, top)); }

// The final byte of ESC [ params.
void telnet_csi(u8 final) {
  const telnet_escape& e = telnet_esc;
  // A missing or zero count moves by one.
  const int n = e.params[0] == 0 ? 1 : e.params[0];
  if (e.private_mode) return;  // modes: nothing to carry out
  switch (final) {
    case 'A':
      telnet_cur_row = telnet_clamp(telnet_cur_row - n, TELNET_ROWS - 1);
      break;
    case 'B':
      telnet_cur_row = telnet_clamp(telnet_cur_row + n, TELNET_ROWS - 1);
      break;
    case 'C':
      telnet_column = telnet_clamp(telnet_column + n, TELNET_COLS - 1);
      break;
    case 'D':
      telnet_column = telnet_clamp(telnet_column - n, TELNET_COLS - 1);
      break;
    case 'G':
      telnet_column = telnet_clamp(n - 1, TELNET_COLS - 1);
      break;
    case 'H':
    case 'f':
      telnet_cur_row = telnet_clamp(n - 1, TELNET_ROWS - 1);
      telnet_column = telnet_clamp((e.params[1] == 0 ? 1 : e.params[1]) - 1, TELNET_COLS - 1);
      break;
    case 'K':
      telnet_erase_line(telnet_cur_row, e.params[0]);
      break;
    case 'J':
      if (e.params[0] == 2 || e.params[0] == 3) {
        telnet_cells.fill(0);
      } else {
        telnet_erase_line(telnet_cur_row, e.params[0]);
        for (u8 r = 0; r < TELNET_ROWS; ++r) {
          if ((e.params[0] == 0 && r > telnet_cur_row) || (e.params[0] == 1 && r < telnet_cur_row)) {
            std::fill_n(telnet_row(r), TELNET_COLS, 0u);
          }
        }
      }
      break;
    default:
      break;  // colours and the rest: dropped
  }
}

// One byte of an escape sequence; false when the byte ends none and is to
// be shown as usual.
bool telnet_escape_byte(u8 c) {
  telnet_escape& e = telnet_esc;
  switch (e.state) {
    case TELNET_ESC_START:
      e = telnet_escape{};
      if (c == '[') {
        e.state = TELNET_ESC_CSI;
      } else if (c == ']' || c == 'P' || c == '_' || c == '^') {
        e.state = TELNET_ESC_STRING;
      } else if (c >= 0x20 && c <= 0x2F) {
        e.state = TELNET_ESC_SKIP1;
      }
      return true;
    case TELNET_ESC_SKIP1:
      e.state = TELNET_ESC_NONE;
      return true;
    case TELNET_ESC_CSI:
      if (c >= '0' && c <= '9') {
        if (e.count == 0) e.count = 1;
        if (e.count <= e.params.size()) {
          u16& p = e.params[e.count - 1];
          p = static_cast<u16>(std::min(p * 10 + (c - '0'), 9999));
        }
      } else if (c == ';') {
        e.count = static_cast<u8>(std::min(e.count == 0 ? 2 : e.count + 1, 3));
      } else if (c >= 0x3C && c <= 0x3F) {
        e.private_mode = true;
      } else if (c >= 0x40 && c <= 0x7E) {
        e.state = TELNET_ESC_NONE;
        telnet_csi(c);
      } else if (c < 0x20 || c > 0x7E) {
        // Not part of a sequence: the sequence is abandoned, the byte
        // handled as usual.
        e.state = TELNET_ESC_NONE;
        return false;
      }
      return true;
    case TELNET_ESC_STRING:
    case TELNET_ESC_STRING_ESC:
      if (c == 0x07 || (e.state == TELNET_ESC_STRING_ESC && c == '\\') || ++e.length > TELNET_ESC_STRING_MAX) {
        e.state = TELNET_ESC_NONE;
      } else {
        e.state = c == 0x1B ? TELNET_ESC_STRING_ESC : TELNET_ESC_STRING;
      }
      return true;
    default:
      return false;
  }
}

// The queued bytes go to the layer when it has nothing in flight.
void telnet_flush() {
  if (telnet_out.len == 0 || telnet_busy(&telnet_conn_state) || telnet_conn_state.conn == nullptr) return;
  const u16 n = telnet_out.len;
  std::memcpy(telnet_send_buf.data(), telnet_out.bytes.data(), n);
  telnet_out.len = 0;
  telnet_flight_has_line = telnet_line_queued;
  (void)telnet_send(&telnet_conn_state, telnet_send_buf.data(), n);
}

void telnet_forget_output() {
  telnet_out.len = 0;
  telnet_line_queued = false;
  telnet_flight_has_line = false;
}

void telnet_sent(telnet_state*) {
  if (telnet_flight_has_line) {
    telnet_flight_has_line = false;
    telnet_line_queued = false;
    telnet_fresh_row();
    telnet_print(reinterpret_cast<const u8*>(telnet_sent_line.data()),
                 static_cast<u16>(strnlen(telnet_sent_line.data(), TELNET_SEND_LEN)));
    vwt_textentry_clear(&telnet_line_entry);
    telnet_masking = false;
    telnet_secret.fill('\0');
    // The next line is typed into the field: left on "Send", its keys would
    // be dropped. A focus the user has moved elsewhere stays.
    if (telnet_window.focused == &telnet_send_button.head || telnet_window.focused == nullptr) {
      telnet_window.focused = &telnet_line_entry.head;
    }
    vwt_window_redraw(&telnet_window);
  }
  telnet_flush();
}

// Typing goes into the line field from now on, and keeps going there: in
// the key-at-a-time mode the field's handler takes every key.
void telnet_focus_line() {
  telnet_window.focused = &telnet_line_entry.head;
  telnet_line_entry.state = VWT_TEXTENTRY_EDITING;
}

void telnet_received(telnet_state*, const u8* data, u16 len) {
  for (u16 i = 0; i < len; ++i) {
    const int b = telnet_nvt_byte(&telnet_opts, data[i], &telnet_out);
    if (b >= 0) {
      const u8 c = static_cast<u8>(b);
      telnet_print(&c, 1);
    }
  }
  const bool keys = telnet_nvt_remote_echo(&telnet_opts);
  if (keys != telnet_keys_mode) {
    telnet_keys_mode = keys;
    // A half-typed line is no use to either mode.
    vwt_textentry_clear(&telnet_line_entry);
    telnet_masking = false;
    telnet_secret.fill('\0');
    if (keys) telnet_focus_line();
  }
  telnet_flush();
  vwt_window_redraw(&telnet_window);
}

constexpr telnet_callbacks telnet_window_callbacks = {
    telnet_connected, telnet_closed, telnet_aborted, telnet_timedout, telnet_sent, telnet_received,
};

// The port text up to its first space, in decimal; 0 when it is no port (a
// non-digit, nothing at all, 0 or more than 65535). Five characters cannot
// overflow the sum.
u16 telnet_port() {
  static_assert(TELNET_PORT_LEN <= 9);
  u32 value = 0;
  for (std::size_t i = 0; i < TELNET_PORT_LEN && telnet_port_text[i] != '\0' && telnet_port_text[i] != ' '; ++i) {
    const char c = telnet_port_text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<u32>(c - '0');
  }
  return value <= 0xFFFF ? static_cast<u16>(value) : 0;
}

void telnet_connect() {
  telnet_host_text.back() = '\0';
  if (char* space = std::strchr(telnet_host_text.data(), ' '); space != nullptr) *space = '\0';
  const char* host = telnet_host_text.data();

  ip_addr addr{};
  if (!addr_parse(host, &addr)) {
    const ip_addr* known = dns_lookup(host);
    if (known == nullptr) {
      telnet_resolving = true;
      dns_query(host);
      telnet_show("Resolving host...");
      return;
    }
    addr = *known;
  }
  telnet_resolving = false;

  const u16 port = telnet_port();
  if (port == 0) {
    telnet_show("Port number error");
    return;
  }
  tcp_conn* conn = tcpip_connect(&addr, net_htons(port), &telnet_conn_state);
  if (conn == nullptr) {
    telnet_show("Out of memory error");
    return;
  }
  telnet_attach(&telnet_conn_state, conn);
  telnet_show("Connecting...");
}

void telnet_could_not_send() {
  telnet_status = "Could not send";
  telnet_status_label.text = telnet_status;
  vwt_window_redraw(&telnet_window);
}

void telnet_send_line() {
  // One typed line at a time: the next waits until this one has gone.
  if (telnet_line_queued || telnet_keys_mode) {
    if (telnet_line_queued) telnet_could_not_send();
    return;
  }
  telnet_line_text.back() = '\0';
  const char* text = telnet_masking ? telnet_secret.data() : telnet_line_text.data();
  // The line and its CR LF in one piece, so that either all of it is
  // queued or none.
  std::array<u8, TELNET_SEND_LEN> line{};
  const std::size_t n = strnlen(text, TELNET_LINE_LEN);
  std::memcpy(line.data(), text, n);
  line[n] = '\r';
  line[n + 1] = '\n';
  if (!telnet_outq_data(&telnet_out, {line.data(), n + 2})) {
    telnet_could_not_send();
    return;
  }
  // Shown once sent: the field's text, which is stars for a password.
  const std::size_t shown = strnlen(telnet_line_text.data(), TELNET_LINE_LEN);
  std::memcpy(telnet_sent_line.data(), telnet_line_text.data(), shown);
  std::memcpy(telnet_sent_line.data() + shown, "\r\n", 3);
  telnet_line_queued = true;
  telnet_flush();
}

// The cursor's row, without the spaces after its text, ends a password
// prompt.
bool telnet_password_prompt() {
  const u32* row = telnet_row(telnet_cur_row);
  std::array<char, TELNET_COLS> ascii{};
  u8 n = 0;
  while (n < TELNET_COLS && row[n] != 0) {
    ascii[n] = row[n] < 0x80 ? static_cast<char>(row[n]) : '?';
    ++n;
  }
  std::string_view text(ascii.data(), n);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text.ends_with("assword:");
}

void telnet_key_out(std::string_view bytes) {
  if (!telnet_outq_raw(&telnet_out, {reinterpret_cast<const u8*>(bytes.data()), bytes.size()})) {
    telnet_could_not_send();
    return;
  }
  telnet_flush();
}

// The sequences a terminal sends for the keys that are no character.
const char* telnet_key_sequence(u8 key) {
  switch (key) {
    case VWT_KEY_UP: return "\x1b[A";
    case VWT_KEY_DOWN: return "\x1b[B";
    case VWT_KEY_RIGHT: return "\x1b[C";
    case VWT_KEY_LEFT: return "\x1b[D";
    case VWT_KEY_HOME: return "\x1b[H";
    case VWT_KEY_END: return "\x1b[F";
    case VWT_KEY_DELETE: return "\x1b[3~";
    case VWT_KEY_PGUP: return "\x1b[5~";
    case VWT_KEY_PGDN: return "\x1b[6~";
    default: return nullptr;
  }
}

// A byte of a typed character's UTF-8 (the key codes above 0x7F lie
// outside them).
bool telnet_utf8_key(u8 key) { return key >= 0x80 && key <= 0xF4 && key != 0xC0 && key != 0xC1; }

// Sees every key of the line field first. Key at a time: each key goes to
// the server and the field stays empty. Line at a time: a line begun after
// a password prompt is kept aside and shown as "*".
u8 telnet_line_handler(u8 key, vwt_textentry* e) {
  if (telnet_keys_mode) {
    if (key == VWT_KEY_TAB || key == VWT_KEY_FOCUS_PREV) return 0;
    const char c = static_cast<char>(key);
    if (key == VWT_KEY_ENTER) {
      telnet_key_out("\r\n");
    } else if (key == VWT_KEY_BACKSPACE) {
      telnet_key_out("\x7f");  // the erase character of the server's terminal
    } else if (const char* seq = telnet_key_sequence(key); seq != nullptr) {
      telnet_key_out(seq);
    } else if ((key >= 1 && key <= 0x7E) || telnet_utf8_key(key)) {
      // Control keys as their bytes; a character's UTF-8 byte by byte.
      telnet_key_out({&c, 1});
    }
    return 1;
  }
  const u8 len = static_cast<u8>(strnlen(e->text, TELNET_LINE_LEN));
  if (len == 0 && (key == VWT_KEY_BACKSPACE || (key >= 0x20 && key <= 0x7E) || telnet_utf8_key(key))) {
    telnet_masking = telnet_password_prompt();
    telnet_secret.fill('\0');
  }
  if (!telnet_masking || key == 0 || key == VWT_KEY_ENTER || key == VWT_KEY_TAB || key == VWT_KEY_FOCUS_PREV) {
    return 0;
  }
  u8 n = static_cast<u8>(strnlen(telnet_secret.data(), TELNET_LINE_LEN));
  if (key == VWT_KEY_BACKSPACE) {
    // A whole character: its continuation bytes and its first.
    while (n > 0 && (static_cast<u8>(telnet_secret[n - 1]) & 0xC0) == 0x80) telnet_secret[--n] = '\0';
    if (n > 0) telnet_secret[--n] = '\0';
  } else if (((key >= 0x20 && key <= 0x7E) || telnet_utf8_key(key)) && n < TELNET_LINE_LEN) {
    telnet_secret[n++] = static_cast<char>(key);
  }
  // One star a character.
  const auto stars = static_cast<u8>(std::min<std::size_t>(utf8_count(std::string_view(telnet_secret.data(), n)),
                                                           TELNET_LINE_LEN));
  std::memset(e->text, 0, TELNET_LINE_LEN);
  std::memset(e->text, '*', stars);
  e->xpos = stars < TELNET_LINE_LEN ? stars : static_cast<u8>(TELNET_LINE_LEN - 1);
  return 1;
}

void telnet_open() {
  telnet_conn_state = telnet_state_record(&telnet_window_callbacks);
  telnet_clear_area();
  telnet_status = "";
  telnet_resolving = false;
  telnet_line_text.fill('\0');
  telnet_send_buf.fill(0);
  telnet_sent_line.fill('\0');
  telnet_forget_output();
  telnet_nvt_reset(&telnet_opts, TELNET_COLS, TELNET_ROWS);
  telnet_keys_mode = false;
  telnet_masking = false;
  telnet_secret.fill('\0');
  telnet_esc = telnet_escape{};
  telnet_cur_row = TELNET_ROWS - 1;
  std::memcpy(telnet_port_text.data(), "23", 3);

  vwt_window_new(&telnet_window, TELNET_COLS, 20, "Simple telnet");
  telnet_host_entry = vwt_textentry_record(0, 1, TELNET_HOST_LEN, 1, telnet_host_text.data(), TELNET_HOST_LEN);
  telnet_port_entry = vwt_textentry_record(30, 1, TELNET_PORT_LEN, 1, telnet_port_text.data(), TELNET_PORT_LEN);
  telnet_line_entry = vwt_textentry_record(0, 5, TELNET_LINE_LEN, 1, telnet_line_text.data(), TELNET_LINE_LEN,
                                           telnet_line_handler);
  telnet_status_label = vwt_label_record(0, 19, TELNET_COLS, 1, telnet_status);
  vwt_add_widget(&telnet_window, &telnet_host_title);
  vwt_add_widget(&telnet_window, &telnet_port_title);
  vwt_add_widget(&telnet_window, &telnet_host_entry);
  vwt_add_widget(&telnet_window, &telnet_port_entry);
  vwt_add_widget(&telnet_window, &telnet_connect_button);
  vwt_add_widget(&telnet_window, &telnet_disconnect_button);
  vwt_add_widget(&telnet_window, &telnet_line_entry);
  vwt_add_widget(&telnet_window, &telnet_send_button);
  vwt_add_widget(&telnet_window, &telnet_upper_rule);
  vwt_add_widget(&telnet_window, &telnet_area_label);
  vwt_add_widget(&telnet_window, &telnet_lower_rule);
  vwt_add_widget(&telnet_window, &telnet_status_label);
  telnet_window.focused = &telnet_host_entry.head;
  vwt_window_open(&telnet_window);
}

void telnet_quit() {
  // A connection still open is dropped by the TCP/IP process once the
  // process has ended, without a word to the peer.
  vwt_window_close(&telnet_window);
  program_quit(telnet_instance);
}

void telnet_handler(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    telnet_open();
  } else if (ev == VWT_EV_BUTTON_ACTIVATE) {
    if (data == &telnet_send_button) {
      telnet_send_line();
    } else if (data == &telnet_disconnect_button) {
      telnet_close(&telnet_conn_state);
      telnet_show("Closing...");
    } else if (data == &telnet_connect_button) {
      telnet_connect();
      vwt_window_redraw(&telnet_window);
    }
  } else if (ev == dns_found_event) {
    const char* name = static_cast<const char*>(data);
    if (!telnet_resolving || name == nullptr || std::strncmp(name, telnet_host_text.data(), DNS_NAME_MAX) != 0)
      return;
    if (dns_lookup(telnet_host_text.data()) != nullptr) {
      telnet_connect();
    } else {
      telnet_resolving = false;
      telnet_show("Host not found");
    }
  } else if ((ev == VWT_EV_WINDOW_CLOSE && data == &telnet_window) || ev == EK_EV_EXIT) {
    telnet_quit();
  } else if (ev == tcpip_event && data == &telnet_conn_state) {
    telnet_appcall(&telnet_conn_state);
  }
}

void telnet_reset() { telnet_host_text.fill('\0'); }

}  // namespace

program_instance telnet_instance =
    program_instance_record(ek_process_record("Telnet client", telnet_handler), telnet_reset);
vwt_window telnet_window;
vwt_textentry telnet_host_entry;
vwt_textentry telnet_port_entry;
vwt_textentry telnet_line_entry;
vwt_button telnet_connect_button = vwt_button_record(2, 3, "Connect");
vwt_button telnet_disconnect_button = vwt_button_record(25, 3, "Disconnect");
vwt_button telnet_send_button = vwt_button_record(32, 5, "Send");
std::array<char, TELNET_ROWS * TELNET_AREA_STRIDE> telnet_area;
vwt_label telnet_area_label =
    vwt_label_record(0, 8, TELNET_COLS, TELNET_ROWS, telnet_area.data(), TELNET_AREA_STRIDE);
vwt_label telnet_status_label;
std::array<char, TELNET_HOST_LEN + 1> telnet_host_text;
std::array<char, TELNET_PORT_LEN + 1> telnet_port_text;
std::array<char, TELNET_LINE_LEN + 1> telnet_line_text;
u8 telnet_column;
telnet_state telnet_conn_state = telnet_state_record(nullptr);

const program_descriptor telnet_program = {"A simple Telnet client", telnet_start, &telnet_icon, &telnet_instance};

void telnet_start(void* arg) { program_start_once(telnet_instance, arg); }

void telnet_clear_area() {
  telnet_cells.fill(0);
  telnet_area.fill('\0');
  telnet_column = 0;
  telnet_cur_row = TELNET_ROWS - 1;
  telnet_esc = telnet_escape{};
  telnet_utf8 = telnet_utf8_state{};
}

// A byte of a character beyond ASCII: the character is shown once its last
// byte is in; a broken sequence shows nothing.
void telnet_utf8_byte(u8 c) {
  telnet_utf8_state& u = telnet_utf8;
  const bool continuation = (c & 0xC0) == 0x80;
  if (u.need != 0 && continuation) {
    u.bytes[u.have++] = static_cast<char>(c);
    if (u.have < u.need) return;
    std::size_t len = 0;
    const u32 cp = utf8_decode(std::span<const char>(u.bytes.data(), u.have), len);
    u.need = 0;
    const int width = utf8_width(cp);
    if (cp != UTF8_BAD && len == u.have && width > 0) telnet_put(cp, width);
    return;
  }
  u.need = 0;
  if (continuation) return;
  u.need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  u.have = 1;
  u.bytes[0] = static_cast<char>(c);
}

void telnet_print(const u8* text, u16 len) {
  for (u16 i = 0; i < len; ++i) {
    const u8 c = text[i];
    if (c >= 0x80) {
      if (telnet_esc.state == TELNET_ESC_NONE) telnet_utf8_byte(c);
      continue;
    }
    telnet_utf8.need = 0;
    if (telnet_escape_byte(c)) continue;
    if (c == '\n') {
      telnet_newline();
    } else if (c == '\r') {
      telnet_column = 0;
    } else if (c == '\b') {
      if (telnet_column > 0) --telnet_column;
    } else if (c == '\t') {
      telnet_column = std::min<u8>(static_cast<u8>((telnet_column / 8 + 1) * 8), TELNET_COLS - 1);
    } else if (c == 0x1B) {
      telnet_esc.state = TELNET_ESC_START;
    } else if (c >= 32 && c < 127) {
      telnet_put(c, 1);
    }
  }
  telnet_render();
}

void telnet_show(const char* message) {
  telnet_esc.state = TELNET_ESC_NONE;
  telnet_fresh_row();
  telnet_print(reinterpret_cast<const u8*>(message), static_cast<u16>(std::strlen(message)));
  telnet_print(reinterpret_cast<const u8*>("\n"), 1);
  telnet_status = message;
  telnet_status_label.text = telnet_status;
  vwt_window_redraw(&telnet_window);
}
