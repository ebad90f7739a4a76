// Key and colour rules of the terminal back-end (see con_term.h).
#include "console/con_term.h"

#include <cstring>
#include <curses.h>

#include "console/con.h"
#include "kernel/utf8.h"

namespace {

// A key in the plain state. Keys without a code of ours (the other function
// keys, Insert) are dropped here: passing curses' codes on would type
// letters the user never typed.
int con_key_plain(int code) {
  switch (code) {
    case KEY_UP: return VWT_KEY_UP;
    case KEY_DOWN: return VWT_KEY_DOWN;
    case KEY_LEFT: return VWT_KEY_LEFT;
    case KEY_RIGHT: return VWT_KEY_RIGHT;
    case KEY_BTAB: return VWT_KEY_NEXT_WINDOW;
    case KEY_F(10): return VWT_KEY_MENU;
    // Home and End as terminfo names them, and as the keypad's corners and
    // Find/Select (screen and tmux send those for Home and End).
    case KEY_HOME:
    case KEY_A1:
    case KEY_FIND: return VWT_KEY_HOME;
    case KEY_END:
    case KEY_C1:
    case KEY_SELECT: return VWT_KEY_END;
    case KEY_DC: return VWT_KEY_DELETE;
    case KEY_PPAGE: return VWT_KEY_PGUP;
    case KEY_NPAGE: return VWT_KEY_PGDN;
    case KEY_ENTER:
    case '\n':
    case '\r': return VWT_KEY_ENTER;
    case KEY_BACKSPACE:
    case 0x7F:
    case 0x08: return VWT_KEY_BACKSPACE;
    default: break;
  }
  // 0 means "start of editing" to a text entry, so a typed NUL (Ctrl+Space)
  // must not pass. Bytes from 0x80 up are assembled into characters before
  // this (con_key_utf8); the curses codes above 0xFF are keys we have no use
  // for.
  if (code <= 0 || code >= 0x80) return CON_KEY_DROP;
  return code;
}

// A byte from 0x80 up: part of a UTF-8 character. The character comes out
// whole once its last byte is in; a byte that breaks the sequence ends it,
// and nothing of a broken or invalid sequence passes, so no lone byte can
// read as one of the key codes at 0xF6..0xFF.
int con_key_utf8(con_key_state& st, int code) {
  const auto b = static_cast<unsigned char>(code);
  if ((b & 0xC0) == 0x80) {
    if (st.u8_need == 0) return CON_KEY_DROP;
    st.u8_buf[st.u8_have++] = static_cast<char>(b);
    if (st.u8_have < st.u8_need) return CON_KEY_DROP;
    std::size_t len;
    const u32 cp = utf8_decode(std::span<const char>(st.u8_buf.data(), st.u8_have), len);
    const bool whole = len == st.u8_have;
    st.u8_need = 0;
    return whole ? CON_KEY_CHAR | static_cast<int>(cp) : CON_KEY_DROP;
  }
  st.u8_need = static_cast<u8>(utf8_seq_len(b));
  st.u8_have = 0;
  if (st.u8_need != 0) st.u8_buf[st.u8_have++] = static_cast<char>(b);
  return CON_KEY_DROP;
}

int con_key_plain_or_char(con_key_state& st, int code) {
  if (code >= 0x80 && code <= 0xFF) return con_key_utf8(st, code);
  st.u8_need = 0;
  return con_key_plain(code);
}

bool con_key_seq_is(const con_key_state& st, const char* text) {
  std::size_t n = std::strlen(text);
  return st.len == n && std::memcmp(st.seq.data(), text, n) == 0;
}

// The final byte of a CSI sequence. Ctrl+Tab reaches the program as a
// sequence only where the terminal reports modified keys (xterm's
// modifyOtherKeys, the CSI u form); CSI Z is back-tab on terminals whose
// description lacks it.
int con_key_csi_final(const con_key_state& st, int final) {
  if (final == '~' && con_key_seq_is(st, "27;5;9")) return VWT_KEY_FOCUS_PREV;
  if (final == 'u' && con_key_seq_is(st, "9;5")) return VWT_KEY_FOCUS_PREV;
  if (final == 'Z' && st.len == 0) return VWT_KEY_NEXT_WINDOW;
  // Home, End, Delete, Page Up and Down where the terminal description
  // lacks them: xterm's CSI H and CSI F, and the VT220 forms 1~ 7~ (Home),
  // 4~ 8~ (End), 3~, 5~ and 6~.
  if (final == 'H' && st.len == 0) return VWT_KEY_HOME;
  if (final == 'F' && st.len == 0) return VWT_KEY_END;
  if (final == '~' && (con_key_seq_is(st, "1") || con_key_seq_is(st, "7"))) return VWT_KEY_HOME;
  if (final == '~' && (con_key_seq_is(st, "4") || con_key_seq_is(st, "8"))) return VWT_KEY_END;
  if (final == '~' && con_key_seq_is(st, "3")) return VWT_KEY_DELETE;
  if (final == '~' && con_key_seq_is(st, "5")) return VWT_KEY_PGUP;
  if (final == '~' && con_key_seq_is(st, "6")) return VWT_KEY_PGDN;
  return CON_KEY_DROP;
}

}  // namespace

int con_key_map(con_key_state& st, int code) {
  switch (st.mode) {
    case CON_KEYS_ESC:
      st.mode = CON_KEYS_PLAIN;
      if (code == '0') return VWT_KEY_MENU;
      if (code == '\t') return VWT_KEY_FOCUS_PREV;
      if (code == 27) return VWT_KEY_CANCEL;
      if (code == '[') {
        st.mode = CON_KEYS_CSI;
        st.len = 0;
        return CON_KEY_DROP;
      }
      if (code == 'O') {
        st.mode = CON_KEYS_SS3;
        return CON_KEY_DROP;
      }
      return con_key_plain_or_char(st, code);
    case CON_KEYS_CSI:
      if (code >= 0x20 && code <= 0x3F) {
        // Parameter and intermediate bytes; a sequence longer than any we
        // know is still swallowed to its final byte, then dropped.
        if (st.len < CON_KEY_CSI_MAX) {
          st.seq[st.len++] = static_cast<char>(code);
        } else {
          st.len = CON_KEY_CSI_MAX + 1;
        }
        return CON_KEY_DROP;
      }
      st.mode = CON_KEYS_PLAIN;
      if (code >= 0x40 && code <= 0x7E) return con_key_csi_final(st, code);
      break;  // not part of a sequence after all: a key of its own
    case CON_KEYS_SS3:
      st.mode = CON_KEYS_PLAIN;
      if (code == 'H') return VWT_KEY_HOME;
      if (code == 'F') return VWT_KEY_END;
      if (code >= 0x20 && code <= 0x7E) return CON_KEY_DROP;
      break;
    default:
      break;
  }
  st.mode = CON_KEYS_PLAIN;
  if (code == 27) {
    st.mode = CON_KEYS_ESC;
    st.u8_need = 0;
    return CON_KEY_DROP;
  }
  return con_key_plain_or_char(st, code);
}

std::size_t con_key_bytes(int key, u8* out) {
  if (key == CON_KEY_DROP) return 0;
  if ((key & CON_KEY_CHAR) == 0) {
    out[0] = static_cast<u8>(key);
    return 1;
  }
  std::array<char, UTF8_MAX_LEN> b{};
  const std::size_t n = utf8_encode(static_cast<u32>(key & ~CON_KEY_CHAR), b.data());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u8>(b[i]);
  return n;
}

con_style con_style_of(u8 attr, con_depth depth) {
  u8 fg = attr & 0x0F;
  u8 bg = attr >> 4;
  con_style s{};
  switch (depth) {
    case CON_DEPTH_16:
      // XOR with 0x07 puts light grey on black on pair 0 and keeps every
      // other attribute on a pair of its own.
      s.pair = attr ^ 0x07;
      s.fg = con_curses_color(fg);
      s.bg = con_curses_color(bg);
      break;
    case CON_DEPTH_8:
      // Eight colours: the bright foreground becomes bold (shown bright by
      // most terminals); a bright background has no stand-in that does not
      // blink, so it shows as its dark colour.
      s.fg = con_curses_color(fg & 7);
      s.bg = con_curses_color(bg & 7);
      s.pair = static_cast<u8>(((bg & 7) << 3 | (fg & 7)) ^ 0x07);
      s.bold = (fg & 8) != 0 ? 1 : 0;
      break;
    case CON_DEPTH_MONO: {
      // Without colours: a background brighter than its text is shown in
      // reverse video, bright text in bold, and yellow text (the toolkit's
      // colour for the focused widget and the highlighted menu item, next
      // to white) underlined, so the focus stays visible.
      auto light = [](u8 c) {
        return ((c & 2) != 0 ? 3 : 0) + ((c & 4) != 0 ? 2 : 0) + ((c & 1) != 0 ? 1 : 0) + ((c & 8) != 0 ? 6 : 0);
      };
      s.reverse = light(bg) > light(fg) ? 1 : 0;
      s.bold = (fg & 8) != 0 ? 1 : 0;
      s.underline = (fg & 7) == 6 ? 1 : 0;
      s.fg = COLOR_WHITE;
      s.bg = COLOR_BLACK;
      break;
    }
  }
  return s;
}

bool con_term_takes_title(const char* term) {
  if (term == nullptr) return false;
  for (const char* p : {"xterm", "tmux", "screen"}) {
    if (std::strncmp(term, p, std::strlen(p)) == 0) return true;
  }
  return false;
}
