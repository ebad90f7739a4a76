// Key and cell rules of the Win32 console back-end (see con_wincon.h).
#include "console/con_wincon.h"

#include "console/con.h"

namespace {

// The runtime's prefixes for keys without a character.
constexpr u8 CON_WIN_PREFIX = 0x00;
constexpr u8 CON_WIN_PREFIX_GREY = 0xE0;

struct con_win_second {
  u8 code;  // the runtime's second code
  u8 key;   // the system's key code
};

// The console driver's table of second codes. Every other second code
// (Home 71, End 79, Delete 83, the other function keys) gives no key: passed
// on as a character it would type a letter the user never typed ('G' for
// Home), as the other hosts' back-ends also refuse to.
constexpr std::array<con_win_second, 9> con_win_seconds{{
    {72, VWT_KEY_UP},
    {80, VWT_KEY_DOWN},
    {75, VWT_KEY_LEFT},
    {77, VWT_KEY_RIGHT},
    {15, VWT_KEY_NEXT_WINDOW},  // Shift+Tab
    {148, VWT_KEY_FOCUS_PREV},  // Ctrl+Tab
    {68, VWT_KEY_MENU},         // F10
    {73, VWT_KEY_PAGE_UP},
    {81, VWT_KEY_PAGE_DOWN},
}};

struct con_win_vkey {
  u16 vkey;
  u8 second;
};

// Keys without a character that the system uses, by virtual key, with the
// second code the runtime gives them (their scan codes).
constexpr std::array<con_win_vkey, 7> con_win_vkeys{{
    {CON_WIN_VK_UP, 72},
    {CON_WIN_VK_DOWN, 80},
    {CON_WIN_VK_LEFT, 75},
    {CON_WIN_VK_RIGHT, 77},
    {CON_WIN_VK_F10, 68},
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

// The console's attribute word holds the system's attribute byte as it is
// (the bits of con_wincon.h); nothing in it blinks or underlines.
con_win_cell con_win_cell_of(u8 glyph, u8 attr) {
  const u16 ch = glyph >= 0x20 && glyph < 0x7F ? glyph : CON_WIN_PLACEHOLDER_CH;
  return con_win_cell{ch, attr};
}
