// Back-end independent part of the console driver: cursor, colours and the
// byte-to-glyph rule that keeps remote text from reaching the terminal as
// control sequences.
#include "console/con.h"

namespace {

const con_backend* con_be;
u8 con_color = 0x07;
u8 con_reverse;
int con_x;
int con_y;
u8 con_width;
u8 con_height;
// Cells written since the last flush. The toolkit flushes once per poll
// step, which is every pass of the main loop; with nothing drawn there is
// nothing for the terminal to compare.
bool con_dirty;

void con_read_size(u8* w, u8* h) {
  int iw = 0;
  int ih = 0;
  if (con_be != nullptr) con_be->size(&iw, &ih);
  // Sizes are one byte each. A larger terminal is used up to 255 cells:
  // cutting to the low eight bits would leave a 256-column terminal with a
  // width of 0 and nothing drawn at all.
  *w = static_cast<u8>(iw < 0 ? 0 : (iw > 255 ? 255 : iw));
  *h = static_cast<u8>(ih < 0 ? 0 : (ih > 255 ? 255 : ih));
}

void con_put_cell(u8 glyph, u8 attr) {
  if (con_be != nullptr && con_x >= 0 && con_y >= 0 && con_x < con_width && con_y < con_height) {
    con_be->put(con_x, con_y, glyph, attr);
    con_dirty = true;
  }
  ++con_x;
}

}  // namespace

void con_use_backend(const con_backend* backend) { con_be = backend; }

void con_init() {
  if (con_be != nullptr) con_be->init();
  con_read_size(&con_width, &con_height);
  con_color = 0x07;
  con_reverse = 0;
  con_x = 0;
  con_y = 0;
}

void con_restore() {
  con_color = 0x07;
  con_reverse = 0;
  con_clear_screen();
  con_goto(0, 0);
  if (con_be != nullptr) {
    con_be->flush();
    con_be->restore();
  }
}

int con_key_pending() { return con_be != nullptr ? con_be->key_pending() : 0; }

u8 con_get_key() { return con_be != nullptr ? con_be->get_key() : 0; }

void con_screen_size(u8* width, u8* height) { con_read_size(width, height); }

u8 con_check_resize() {
  u8 w = 0;
  u8 h = 0;
  con_read_size(&w, &h);
  if (w == con_width && h == con_height) return 0;
  con_width = w;
  con_height = h;
  return 1;
}

void con_set_color(u8 attr) { con_color = attr; }

void con_set_reverse(u8 on) { con_reverse = on != 0 ? 1 : 0; }

u8 con_applied_attr() { return con_reverse != 0 ? con_swap_nibbles(con_color) : con_color; }

void con_goto(u8 x, u8 y) {
  con_x = x;
  con_y = y;
}

u8 con_cursor_x() { return static_cast<u8>(con_x > 255 ? 255 : con_x); }

u8 con_cursor_y() { return static_cast<u8>(con_y > 255 ? 255 : con_y); }

void con_put_char(char c) {
  u8 b = static_cast<u8>(c);
  u8 attr = con_applied_attr();
  if (b & 0x80) {
    b &= 0x7F;
    attr = con_swap_nibbles(attr);
  }
  con_put_cell(b >= 0x20 && b < 0x7F ? b : CON_GLYPH_PLACEHOLDER, attr);
}

void con_put_string(const char* text) {
  for (; *text != '\0'; ++text) con_put_char(*text);
}

void con_spaces(u8 n) {
  for (u8 i = 0; i < n; ++i) con_put_char(' ');
}

void con_dashes(u8 n) {
  for (u8 i = 0; i < n; ++i) con_put_char('-');
}

void con_vbar(u8 n) {
  int x = con_x;
  int y = con_y;
  for (u8 i = 0; i < n; ++i) {
    con_x = x;
    con_y = y + i;
    con_put_char('|');
  }
}

void con_spaces_at(u8 x, u8 y, u8 n) {
  con_goto(x, y);
  con_spaces(n);
}

void con_dashes_at(u8 x, u8 y, u8 n) {
  con_goto(x, y);
  con_dashes(n);
}

void con_vbar_at(u8 x, u8 y, u8 n) {
  con_goto(x, y);
  con_vbar(n);
}

void con_char_at(u8 x, u8 y, char c) {
  con_goto(x, y);
  con_put_char(c);
}

void con_clear_screen() {
  for (u8 y = 0; y < con_height; ++y) {
    con_goto(0, y);
    for (u8 x = 0; x < con_width; ++x) con_put_char(' ');
  }
}

void con_flush() {
  if (con_be == nullptr || !con_dirty) return;
  con_dirty = false;
  con_be->flush();
}

int con_quit_requested() { return con_be != nullptr ? con_be->quit_requested() : 0; }

plat_wait_handle con_wait_handle() {
  return con_be != nullptr && con_be->wait_handle != nullptr ? con_be->wait_handle() : PLAT_NO_WAIT;
}
