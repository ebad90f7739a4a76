// The Win32 console back-end's pure rules, kept apart from console calls so
// that they build and are tested on every host: which key codes a console
// key event becomes, and which console cell shows a glyph and attribute.
//
// Keys come in two steps, as the host's runtime reports them and as the
// console driver's key table is written:
//   1. con_win_key_codes turns one key-down event (virtual key, character,
//      modifier state) into the runtime's codes: the character itself, or
//      for a key without one a prefix (0, or 0xE0 for the grey keys) and a
//      second code -- 72 up, 80 down, 75 left, 77 right, 68 F10, 15
//      Shift+Tab, 148 Ctrl+Tab, 71 Home, 79 End, 83 Delete, 73 Page Up,
//      81 Page Down.
//   2. con_win_key_map turns those codes into the system's key codes: the
//      second codes through the table of con.h, the prefix key Esc as on
//      every other host (Esc 0 menu, Esc Tab backward focus, Esc Esc cancel).
#pragma once

#include <array>

#include "kernel/types.h"

// The parts of a console key event that decide the key (KEY_EVENT_RECORD).
struct con_win_key_event {
  u16 vkey;     // virtual-key code
  u16 ch;       // UTF-16 character, 0 for keys without one
  u32 control;  // modifier state (the console's *_PRESSED bits)
};

// Virtual keys and modifier bits as the console reports them.
inline constexpr u16 CON_WIN_VK_TAB = 0x09;
inline constexpr u16 CON_WIN_VK_ESCAPE = 0x1B;
inline constexpr u16 CON_WIN_VK_LEFT = 0x25;
inline constexpr u16 CON_WIN_VK_UP = 0x26;
inline constexpr u16 CON_WIN_VK_RIGHT = 0x27;
inline constexpr u16 CON_WIN_VK_DOWN = 0x28;
inline constexpr u16 CON_WIN_VK_PRIOR = 0x21;  // Page Up
inline constexpr u16 CON_WIN_VK_NEXT = 0x22;   // Page Down
inline constexpr u16 CON_WIN_VK_END = 0x23;
inline constexpr u16 CON_WIN_VK_HOME = 0x24;
inline constexpr u16 CON_WIN_VK_DELETE = 0x2E;
inline constexpr u16 CON_WIN_VK_F10 = 0x79;
inline constexpr u32 CON_WIN_RIGHT_CTRL = 0x0004;
inline constexpr u32 CON_WIN_LEFT_CTRL = 0x0008;
inline constexpr u32 CON_WIN_SHIFT = 0x0010;
inline constexpr u32 CON_WIN_ENHANCED_KEY = 0x0100;  // a grey key beside the number pad

// At most two codes per key.
struct con_win_codes {
  u8 count;
  std::array<u8, 2> code;
};

// The runtime's codes for one key-down event; count 0 for a key the system
// has no use for (a modifier alone, the other function keys) and for a
// character outside ASCII, which con_win_char_bytes takes.
[[nodiscard]] con_win_codes con_win_key_codes(const con_win_key_event& ev);

enum : u8 {
  CON_WIN_KEYS_PLAIN = 0,
  CON_WIN_KEYS_EXT = 1,  // after a prefix 0 or 0xE0: the second code follows
  CON_WIN_KEYS_ESC = 2,  // after Esc
};

struct con_win_key_state {
  u8 mode;   // CON_WIN_KEYS_*
  u16 high;  // the first half of a surrogate pair typed, 0 if none
};

// con_win_key_map's answer for a code that gives no key.
inline constexpr int CON_WIN_KEY_DROP = -1;

// One runtime code in, a key code of con.h (0..255) or CON_WIN_KEY_DROP out.
[[nodiscard]] int con_win_key_map(con_win_key_state& st, u8 code);

// A typed character beyond ASCII (a key event's UTF-16 unit, ch >= 0x80):
// the UTF-8 bytes the toolkit is given for it, written to out (room for 4)
// and counted. A character outside the BMP comes as two events, a surrogate
// pair: the first gives nothing and is kept in st. C1 controls and a
// surrogate without its partner give nothing. The bytes bypass
// con_win_key_map, where 0xE0 is the grey keys' prefix.
std::size_t con_win_char_bytes(con_win_key_state& st, u16 ch, u8* out);

// One key-down event through every step: the bytes the toolkit is given
// (key codes, or a character's UTF-8), written to out (room for 4).
std::size_t con_win_key_take(con_win_key_state& st, const con_win_key_event& ev, u8* out);

// ---- cells ---------------------------------------------------------------

// One console cell (CHAR_INFO with its UTF-16 character).
struct con_win_cell {
  u16 ch;
  u16 attr;
};
static_assert(sizeof(con_win_cell) == 4, "CHAR_INFO is a character and an attribute word");

// The console's colour bits are the system's attribute bits: foreground
// blue, green, red, intensity, then the same for the background.
inline constexpr u16 CON_WIN_FOREGROUND_BLUE = 0x0001;
inline constexpr u16 CON_WIN_FOREGROUND_INTENSITY = 0x0008;
inline constexpr u16 CON_WIN_BACKGROUND_BLUE = 0x0010;
inline constexpr u16 CON_WIN_BACKGROUND_INTENSITY = 0x0080;

// The placeholder glyph is the console's light shade block.
inline constexpr u16 CON_WIN_PLACEHOLDER_CH = 0x2592;
// The cell for a glyph (a printable character or the placeholder) in an
// attribute. A character outside the BMP, which a cell cannot hold, shows
// as '?', and so does each half of a wide one (con_wincon.cpp says why).
[[nodiscard]] con_win_cell con_win_cell_of(u32 glyph, u8 attr);
// The cell right of head when the driver puts CON_GLYPH_TAIL there.
[[nodiscard]] con_win_cell con_win_tail_of(con_win_cell head);
