// The console driver: a character-cell screen with a current colour and a
// reverse-video switch, keys, the visible size, and taking the terminal over
// and giving it back. The toolkit draws through these calls only.
//
// Text is UTF-8. Every character written takes the cells it is wide at the
// cursor (two for East Asian wide characters and emoji, none for combining
// marks) and moves the cursor on by as many; nothing wraps or scrolls, and
// cells outside the screen are not drawn (the cursor still moves, so
// callers can read how far they got). Nothing but printable characters ever
// reaches the terminal: C0 and C1 controls and DEL become one placeholder
// cell each, and a byte of invalid UTF-8 one cell showing its low seven
// bits in reverse video (the placeholder where they are a control). On a terminal that cannot show
// UTF-8 a character is written as its 7-bit approximation (e, ss, (c)),
// which may take more cells; con_text_cells and con_text_fit count the
// cells as this console writes them, so layout stays exact in both modes.
#pragma once

#include <cstddef>
#include <string_view>

#include "kernel/types.h"
#include "platform/platform.h"

// Key codes. The toolkit compares them as signed characters. Those above
// 0x7F lie in 0xF5..0xFF and at 0xC1, bytes that UTF-8 never uses, so the
// bytes of a typed character (0x80..0xF4 but 0xC0 and 0xC1) pass through
// the same u8 keys unmistaken.
enum : u8 {
  VWT_KEY_PGDN = 0xC1,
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
  // Control keys that text entries use: clear to the start, to the end.
  VWT_KEY_CTRL_K = 0x0B,
  VWT_KEY_CTRL_U = 0x15,
  // Esc then Esc: closes an open menu and ends moving a window. No plain
  // key arrives as 27, since a lone Esc is the terminal's prefix key.
  VWT_KEY_CANCEL = 27,
};

// Console attribute byte: low nibble foreground, high nibble background, in
// the console colour order (1 blue, 2 green, 4 red, 8 bright).
inline constexpr u8 con_swap_nibbles(u8 attr) { return static_cast<u8>((attr << 4) | (attr >> 4)); }

// The glyph a back-end is given for a character that must not reach the
// terminal (DEL is never drawn as itself, so its value is free).
inline constexpr u32 CON_GLYPH_PLACEHOLDER = 0x7F;
// The right-hand cell of the two-cell glyph just put one cell to its left;
// a value no character has.
inline constexpr u32 CON_GLYPH_TAIL = 0x110000;

// A back-end: the only code that talks to a real terminal (or a test grid).
struct con_backend {
  void (*init)();
  void (*restore)();
  void (*size)(int* width, int* height);
  // glyph is a printable character: one cell, or two when utf8_width says
  // so (its right half then follows as CON_GLYPH_TAIL at x + 1, always in
  // the next call); or CON_GLYPH_PLACEHOLDER. The driver never leaves half
  // of a wide glyph standing: it blanks the other half first.
  void (*put)(int x, int y, u32 glyph, u8 attr);
  int (*key_pending)();
  // A key code as above, or one byte of a typed character's UTF-8 (the
  // bytes of one character come in a row, complete and valid); only called
  // after key_pending.
  u8 (*get_key)();
  void (*flush)();  // bring the terminal up to date
  int (*quit_requested)();
  plat_wait_handle (*wait_handle)();  // readable on input; PLAT_NO_WAIT if none
  // Non-zero when the terminal shows characters beyond ASCII; asked after
  // init. Null means ASCII only.
  int (*unicode)();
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
// One byte: printable ASCII is itself, a control the placeholder, a byte
// from 0x80 up (no character on its own) as an invalid byte above.
void con_put_char(char c);
// One character (a code point), as the header describes.
void con_put_cp(u32 cp);
void con_put_text(std::string_view text);
void con_put_string(const char* text);
// Whether characters beyond ASCII are shown as themselves (else as their
// 7-bit approximation); known after con_init.
[[nodiscard]] bool con_unicode();
// Cells that con_put_cp(cp) takes on this console.
[[nodiscard]] int con_char_cells(u32 cp);
// Cells that con_put_text(text) takes.
[[nodiscard]] std::size_t con_text_cells(std::string_view text);
// Bytes of the longest whole-character prefix of text that fits in `cells`.
[[nodiscard]] std::size_t con_text_fit(std::string_view text, std::size_t cells);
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
