// Key and colour rules of the terminal back-end (see con_term.h).
#include "console/con_term.h"

#include <cstring>
#include <curses.h>

#include "console/con.h"

namespace {

// A key in the plain state. Keys the original host passed on with a code of
// their own (Home, End, Delete, the other function keys) are dropped here:
// passing curses' codes on would type letters the user never typed.
int con_key_plain(int code) {
  switch (code) {
    case KEY_UP: return VWT_KEY_UP;
    case KEY_DOWN: return VWT_KEY_DOWN;
    case KEY_LEFT: return VWT_KEY_LEFT;
    case KEY_RIGHT: return VWT_KEY_RIGHT;
    case KEY_PPAGE: return VWT_KEY_PAGE_UP;
    case KEY_NPAGE: return VWT_KEY_PAGE_DOWN;
    case KEY_BTAB: return VWT_KEY_NEXT_WINDOW;
    case KEY_F(10): return VWT_KEY_MENU;
    case KEY_ENTER:
    case '\n':
    case '\r': return VWT_KEY_ENTER;
    case KEY_BACKSPACE:
    case 0x7F:
    case 0x08: return VWT_KEY_BACKSPACE;
    default: break;
  }
  // 0 means "start of editing" to a text entry, so a typed NUL (Ctrl+Space)
  // must not pass. Bytes from 0x80 up are pieces of multi-byte characters
  // the system cannot show, and 0xF7..0xFF would read as the cursor, page, focus
  // and menu keys.
  if (code <= 0 || code >= 0x80) return CON_KEY_DROP;
  return code;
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
  // Page Up and Down where the terminal description lacks them.
  if (final == '~' && con_key_seq_is(st, "5")) return VWT_KEY_PAGE_UP;
  if (final == '~' && con_key_seq_is(st, "6")) return VWT_KEY_PAGE_DOWN;
  if (final == 'u' && con_key_seq_is(st, "9;5")) return VWT_KEY_FOCUS_PREV;
  if (final == 'Z' && st.len == 0) return VWT_KEY_NEXT_WINDOW;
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
      return con_key_plain(code);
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
      if (code >= 0x20 && code <= 0x7E) return CON_KEY_DROP;
      break;
    default:
      break;
  }
  st.mode = CON_KEYS_PLAIN;
  if (code == 27) {
    st.mode = CON_KEYS_ESC;
    return CON_KEY_DROP;
  }
  return con_key_plain(code);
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
