// Key and cell rules of the Win32 console back-end (see con_wincon.h).
#include "console/con_wincon.h"

#include "console/con.h"
#include "kernel/utf8.h"

namespace {

// The runtime's prefixes for keys without a character.
constexpr u8 CON_WIN_PREFIX = 0x00;
constexpr u8 CON_WIN_PREFIX_GREY = 0xE0;

struct con_win_second {
  u8 code;  // the runtime's second code
  u8 key;   // the system's key code
};

// The console driver's table of second codes. Every other second code (the
// other function keys, Insert) gives no key: passed on as a character it
// would type a letter the user never typed, as the other hosts' back-ends
// also refuse to.
constexpr std::array<con_win_second, 12> con_win_seconds{{
    {72, VWT_KEY_UP},
    {80, VWT_KEY_DOWN},
    {75, VWT_KEY_LEFT},
    {77, VWT_KEY_RIGHT},
    {15, VWT_KEY_NEXT_WINDOW},  // Shift+Tab
    {148, VWT_KEY_FOCUS_PREV},  // Ctrl+Tab
    {68, VWT_KEY_MENU},         // F10
    {71, VWT_KEY_HOME},
    {79, VWT_KEY_END},
    {83, VWT_KEY_DELETE},
    {73, VWT_KEY_PGUP},
    {81, VWT_KEY_PGDN},
}};

struct con_win_vkey {
  u16 vkey;
  u8 second;
};

// Keys without a character that the system uses, by virtual key, with the
// second code the runtime gives them (their scan codes).
constexpr std::array<con_win_vkey, 10> con_win_vkeys{{
    {CON_WIN_VK_UP, 72},
    {CON_WIN_VK_DOWN, 80},
    {CON_WIN_VK_LEFT, 75},
    {CON_WIN_VK_RIGHT, 77},
    {CON_WIN_VK_F10, 68},
    {CON_WIN_VK_HOME, 71},
    {CON_WIN_VK_END, 79},
    {CON_WIN_VK_DELETE, 83},
    {CON_WIN_VK_PRIOR, 73},
    {CON_WIN_VK_NEXT, 81},
}};

constexpr con_win_codes con_win_two(u8 prefix, u8 second) { return con_win_codes{2, {prefix, second}}; }

int con_win_key_plain(u8 code) {
  switch (code) {
    case '\r':
    case '\n': return VWT_KEY_ENTER;  // Enter, Ctrl+Enter
    case 0x08:
    case 0x7F: return VWT_KEY_BACKSPACE;  // Backspace, Ctrl+Backspace
    default: break;
  }
  // 0 means "start of editing" to a text entry, and bytes from 0x80 up
  // would read as the cursor, focus and menu keys.
  if (code == 0 || code >= 0x80) return CON_WIN_KEY_DROP;
  return code;
}

}  // namespace

con_win_codes con_win_key_codes(const con_win_key_event& ev) {
  if (ev.vkey == CON_WIN_VK_TAB) {
    // The runtime's own codes for the modified Tabs; Ctrl wins over Shift.
    if ((ev.control & (CON_WIN_LEFT_CTRL | CON_WIN_RIGHT_CTRL)) != 0) return con_win_two(CON_WIN_PREFIX, 148);
    if ((ev.control & CON_WIN_SHIFT) != 0) return con_win_two(CON_WIN_PREFIX, 15);
    return con_win_codes{1, {'\t', 0}};
  }
  // Some consoles report Esc without its character.
  if (ev.vkey == CON_WIN_VK_ESCAPE) return con_win_codes{1, {27, 0}};
  if (ev.ch != 0) {
    if (ev.ch >= 0x80) return con_win_codes{};
    return con_win_codes{1, {static_cast<u8>(ev.ch), 0}};
  }
  for (const con_win_vkey& k : con_win_vkeys) {
    if (k.vkey == ev.vkey) {
      return con_win_two((ev.control & CON_WIN_ENHANCED_KEY) != 0 ? CON_WIN_PREFIX_GREY : CON_WIN_PREFIX, k.second);
    }
  }
  return con_win_codes{};
}

int con_win_key_map(con_win_key_state& st, u8 code) {
  const u8 mode = st.mode;
  st.mode = CON_WIN_KEYS_PLAIN;
  if (mode == CON_WIN_KEYS_EXT) {
    for (const con_win_second& s : con_win_seconds) {
      if (s.code == code) return s.key;
    }
    return CON_WIN_KEY_DROP;
  }
  if (code == CON_WIN_PREFIX || code == CON_WIN_PREFIX_GREY) {
    st.mode = CON_WIN_KEYS_EXT;
    return CON_WIN_KEY_DROP;
  }
  if (mode == CON_WIN_KEYS_ESC) {
    if (code == '0') return VWT_KEY_MENU;
    if (code == '\t') return VWT_KEY_FOCUS_PREV;
    if (code == 27) return VWT_KEY_CANCEL;
    return con_win_key_plain(code);
  }
  if (code == 27) {
    st.mode = CON_WIN_KEYS_ESC;
    return CON_WIN_KEY_DROP;
  }
  return con_win_key_plain(code);
}

std::size_t con_win_char_bytes(con_win_key_state& st, u16 ch, u8* out) {
  st.mode = CON_WIN_KEYS_PLAIN;
  u32 cp = ch;
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    st.high = ch;
    return 0;
  }
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    if (st.high == 0) return 0;
    cp = 0x10000 + ((static_cast<u32>(st.high) - 0xD800) << 10) + (ch - 0xDC00u);
  }
  st.high = 0;
  if (utf8_width(cp) < 0) return 0;
  std::array<char, UTF8_MAX_LEN> b{};
  const std::size_t n = utf8_encode(cp, b.data());
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<u8>(b[i]);
  return n;
}

std::size_t con_win_key_take(con_win_key_state& st, const con_win_key_event& ev, u8* out) {
  if (ev.ch >= 0x80 && ev.vkey != CON_WIN_VK_TAB && ev.vkey != CON_WIN_VK_ESCAPE) {
    return con_win_char_bytes(st, ev.ch, out);
  }
  const con_win_codes codes = con_win_key_codes(ev);
  std::size_t n = 0;
  for (u8 i = 0; i < codes.count; ++i) {
    const int k = con_win_key_map(st, codes.code[i]);
    if (k != CON_WIN_KEY_DROP) out[n++] = static_cast<u8>(k);
  }
  return n;
}

// The console's attribute word holds the system's attribute byte as it is
// (the bits of con_wincon.h); nothing in it blinks or underlines.
//
// A wide character is shown as "??" in its two cells. The console keeps
// one character per cell; wine's console writes each cell's character to
// its terminal, so a wide one came out twice (or with whatever stood in
// its right half) and pushed the rest of the row two cells on.
con_win_cell con_win_cell_of(u32 glyph, u8 attr) {
  if (glyph == CON_GLYPH_PLACEHOLDER || glyph < 0x20 || glyph == CON_GLYPH_TAIL) {
    return con_win_cell{CON_WIN_PLACEHOLDER_CH, attr};
  }
  if (glyph > 0xFFFF || utf8_width(glyph) != 1) return con_win_cell{'?', attr};
  return con_win_cell{static_cast<u16>(glyph), attr};
}

con_win_cell con_win_tail_of(con_win_cell head) { return con_win_cell{'?', head.attr}; }
