// The terminal back-end's two pure rules, kept apart from curses calls so
// that tests can walk them: which key code a terminal key becomes, and which
// curses colour pair and attributes show a console attribute byte.
#pragma once

#include <array>

#include "kernel/types.h"

// ---- keys ----------------------------------------------------------------

// con_key_map's answer for a terminal key that must not reach the toolkit.
inline constexpr int CON_KEY_DROP = -1;

// Esc is a prefix key: Esc then 0 is the menu key (for terminals that keep
// F10), Esc then Tab is the backward-focus key (Ctrl+Tab sends a plain Tab
// in most terminals), Esc again is the cancel key (VWT_KEY_CANCEL: it
// closes a menu, ends moving a window, and nothing else takes it), and any
// other key after Esc arrives as itself. Escape sequences the terminal
// description does not know (CSI ... final, SS3 x) are swallowed whole, so
// they never type letters.
enum : u8 {
  CON_KEYS_PLAIN = 0,
  CON_KEYS_ESC = 1,
  CON_KEYS_CSI = 2,
  CON_KEYS_SS3 = 3,
};

inline constexpr int CON_KEY_CSI_MAX = 8;

struct con_key_state {
  u8 mode;  // CON_KEYS_*
  u8 len;   // bytes in seq; CON_KEY_CSI_MAX + 1 once a sequence overflowed
  std::array<char, CON_KEY_CSI_MAX> seq;  // CSI parameter bytes so far
  // A UTF-8 character being typed: its bytes so far, and how many it has.
  u8 u8_have;
  u8 u8_need;  // 0: none under way
  std::array<char, 4> u8_buf;
};

// con_key_map's answer for a typed character: this bit and its code point.
inline constexpr int CON_KEY_CHAR = 0x1000000;

// One terminal key (a curses key code or a byte, as wgetch returns it) in;
// out a key code of con.h (0..255), CON_KEY_CHAR | code point once the last
// byte of a character beyond ASCII has come (a broken sequence gives
// nothing), or CON_KEY_DROP.
[[nodiscard]] int con_key_map(con_key_state& st, int code);
// The bytes the toolkit is given for one of con_key_map's answers: the key
// code, or the character's UTF-8 (room for 4); 0 for CON_KEY_DROP.
std::size_t con_key_bytes(int key, u8* out);

// ---- colours -------------------------------------------------------------

enum con_depth : u8 {
  CON_DEPTH_MONO = 0,  // no colours: reverse, bold and underline only
  CON_DEPTH_8 = 1,     // 8 colours and 64 pairs: bright foreground as bold
  CON_DEPTH_16 = 2,    // 16 colours and 256 pairs: every attribute exact
};

// How one attribute byte is shown. pair is the curses colour pair whose
// colours are fg and bg (curses colour numbers). Pair 0 is fixed by curses;
// the mapping puts light grey on black (0x07) there, which is what pair 0
// is painted with, so no pair beyond 255 (the limit of a chtype) is needed.
struct con_style {
  u8 pair;
  u8 fg;
  u8 bg;
  u8 bold;
  u8 reverse;
  u8 underline;
};

// A console colour (1 blue, 2 green, 4 red, 8 bright) as a curses colour
// (1 red, 2 green, 4 blue, 8 bright): bits 0 and 2 trade places.
[[nodiscard]] constexpr u8 con_curses_color(u8 c) {
  return static_cast<u8>(((c & 1) << 2) | (c & 2) | ((c & 4) >> 2) | (c & 8));
}

[[nodiscard]] con_style con_style_of(u8 attr, con_depth depth);

// Whether TERM names a terminal known to keep a stack of window titles
// (xterm's push and pop), so the earlier title can be given back.
[[nodiscard]] bool con_term_takes_title(const char* term);
