// In-memory console back-end: a grid of cells and a queue of keys, so tests
// can assert on what the screen shows and type at the system.
#pragma once

#include <string>

#include "console/con.h"

struct con_mem_cell {
  u32 glyph;  // a printable code point, CON_GLYPH_PLACEHOLDER or CON_GLYPH_TAIL
  u8 attr;
};

extern const con_backend con_mem_backend;

inline constexpr int CON_MEM_MAX_W = 300;
inline constexpr int CON_MEM_MAX_H = 100;

// Empties the grid (glyph ' ', attribute 0x07) and the key queue, sets the
// size the back-end reports (at most CON_MEM_MAX_W x CON_MEM_MAX_H), and
// makes it a UTF-8 terminal again.
void con_mem_reset(int width, int height);
// Whether the grid stands for a terminal that shows UTF-8 (the default) or
// one that shows ASCII only; the driver asks at con_init.
void con_mem_set_unicode(bool on);
// Changes the reported size without clearing, as a terminal resize does.
void con_mem_resize(int width, int height);
con_mem_cell con_mem_at(int x, int y);
// Row y as UTF-8 text, one character per glyph; placeholders shown as '?',
// the right halves of wide glyphs left out (so an ASCII row's byte offsets
// are its columns).
std::string con_mem_row(int y);
// The same for the n cells from (x, y).
std::string con_mem_text(int x, int y, int n);
// The whole screen, rows joined by '\n'.
std::string con_mem_screen();
// Cells written since the last reset (to see that nothing was drawn).
unsigned long con_mem_writes();
unsigned long con_mem_flushes();
// Keys as the driver delivers them (already mapped codes).
void con_mem_push_key(u8 key);
// Each byte of text as a key: UTF-8 arrives as a terminal sends it.
void con_mem_type(const char* text);
int con_mem_keys_left();
void con_mem_request_quit(int on);
bool con_mem_active();  // between init and restore
