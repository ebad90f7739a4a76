// The console driver: a character-cell screen with a current colour and a
// reverse-video switch, keys, the visible size, and taking the terminal over
// and giving it back. The toolkit draws through these calls only.
//
// Every write puts exactly one cell per byte at the cursor and moves it one
// cell right; nothing wraps or scrolls, and cells outside the screen are not
// drawn (the cursor still moves, so callers can read how far they got).
// Bytes that are not printable ASCII never reach the terminal as themselves:
// control bytes and 0x7F become a placeholder glyph, and a byte with bit 7
// set shows its low seven bits in reverse video.
#pragma once

#include "kernel/types.h"
#include "platform/platform.h"

// Key codes. The toolkit compares them as signed characters (-7 .. -1).
enum : u8 {
  VWT_KEY_PGDN = 0xF4,
  VWT_KEY_PGUP = 0xF5,
  VWT_KEY_DELETE = 0xF6,
  VWT_KEY_END = 0xF7,
  VWT_KEY_HOME = 0xF8,
  VWT_KEY_DOWN = 0xF9,
  VWT_KEY_RIGHT = 0xFA,
  VWT_KEY_LEFT = 0xFB,
  VWT_KEY_UP = 0xFC,
  VWT_KEY_FOCUS_PREV = 0xFD,
  VWT_KEY_NEXT_WINDOW = 0xFE,
  VWT_KEY_MENU = 0xFF,
  VWT_KEY_BACKSPACE = 8,
  VWT_KEY_TAB = 9,
  VWT_KEY_ENTER = 13,
  // Esc then Esc: closes an open menu and ends moving a window. No plain
  // key arrives as 27, since a lone Esc is the terminal's prefix key.
  VWT_KEY_CANCEL = 27,
};

// Console attribute byte: low nibble foreground, high nibble background, in
// the console colour order (1 blue, 2 green, 4 red, 8 bright).
inline constexpr u8 con_swap_nibbles(u8 attr) { return static_cast<u8>((attr << 4) | (attr >> 4)); }

// The glyph a back-end is given for a byte that must not reach the terminal.
inline constexpr u8 CON_GLYPH_PLACEHOLDER = 0x7F;

// A back-end: the only code that talks to a real terminal (or a test grid).
struct con_backend {
  void (*init)();
  void (*restore)();
  void (*size)(int* width, int* height);
  // glyph is printable ASCII (0x20..0x7E) or CON_GLYPH_PLACEHOLDER.
  void (*put)(int x, int y, u8 glyph, u8 attr);
  int (*key_pending)();
  u8 (*get_key)();  // a key code as above; only called after key_pending
  void (*flush)();  // bring the terminal up to date
  int (*quit_requested)();
  plat_wait_handle (*wait_handle)();  // readable on input; PLAT_NO_WAIT if none
};

// Chosen once by the boot code (the real terminal) or by a test (the grid).
void con_use_backend(const con_backend* backend);

void con_init();
void con_restore();
int con_key_pending();
u8 con_get_key();
void con_screen_size(u8* width, u8* height);
u8 con_check_resize();
void con_set_color(u8 attr);
void con_set_reverse(u8 on);
u8 con_applied_attr();
void con_goto(u8 x, u8 y);
u8 con_cursor_x();
u8 con_cursor_y();
void con_put_char(char c);
void con_put_string(const char* text);
void con_spaces(u8 n);
void con_dashes(u8 n);
void con_vbar(u8 n);
void con_spaces_at(u8 x, u8 y, u8 n);
void con_dashes_at(u8 x, u8 y, u8 n);
void con_vbar_at(u8 x, u8 y, u8 n);
void con_char_at(u8 x, u8 y, char c);
void con_clear_screen();

// Once per GUI poll step: only changed cells reach the terminal.
void con_flush();
// Set by the interrupt signals; the main loop restores and exits.
int con_quit_requested();
plat_wait_handle con_wait_handle();
