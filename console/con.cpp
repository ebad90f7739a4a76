// Back-end independent part of the console driver: cursor, colours, the
// UTF-8 decoding and the character-to-glyph rule that keeps remote text
// from reaching the terminal as control sequences, and the bookkeeping that
// keeps wide glyphs whole.
#include "console/con.h"

#include <array>
#include <cstring>

#include "kernel/utf8.h"

namespace {

// What each cell holds, so that writing over one half of a wide glyph
// blanks the other half: a terminal would otherwise show the half that is
// left as it pleases, and the cells after it could shift.
enum : u8 {
  CON_CELL_NARROW = 0,
  CON_CELL_HEAD = 1,
  CON_CELL_TAIL = 2,
};
std::array<std::array<u8, 256>, 256> con_kinds;
bool con_uni;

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

bool con_on_screen(int x, int y) { return con_be != nullptr && x >= 0 && y >= 0 && x < con_width && y < con_height; }

void con_raw(int x, int y, u32 glyph, u8 attr, u8 kind) {
  con_be->put(x, y, glyph, attr);
  con_kinds[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = kind;
  con_dirty = true;
}

// Before cell x of row y is written: the other half of a wide glyph that
// covers it becomes a blank.
void con_split(int x, int y, u8 attr) {
  const u8 kind = con_kinds[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
  if (kind == CON_CELL_TAIL && x > 0) con_raw(x - 1, y, ' ', attr, CON_CELL_NARROW);
  if (kind == CON_CELL_HEAD && x + 1 < con_width) con_raw(x + 1, y, ' ', attr, CON_CELL_NARROW);
}

void con_put_cell(u32 glyph, u8 attr) {
  if (con_on_screen(con_x, con_y)) {
    con_split(con_x, con_y, attr);
    con_raw(con_x, con_y, glyph, attr, CON_CELL_NARROW);
  }
  ++con_x;
}

// A two-cell glyph; in the last column, where only half of it would show,
// a placeholder stands for it.
void con_put_wide(u32 glyph, u8 attr) {
  if (con_on_screen(con_x, con_y)) {
    if (con_x + 1 < con_width) {
      con_split(con_x, con_y, attr);
      con_split(con_x + 1, con_y, attr);
      con_raw(con_x, con_y, glyph, attr, CON_CELL_HEAD);
      con_raw(con_x + 1, con_y, CON_GLYPH_TAIL, attr, CON_CELL_TAIL);
    } else {
      con_split(con_x, con_y, attr);
      con_raw(con_x, con_y, CON_GLYPH_PLACEHOLDER, attr, CON_CELL_NARROW);
    }
  }
  con_x += 2;
}

// A byte that is no character (not part of valid UTF-8) shows its low seven
// bits in reverse video, or the placeholder where those are a control: the
// editor marks its cursor's character by setting that bit.
void con_put_bad_byte(u8 b) {
  const u8 low = b & 0x7F;
  con_put_cell(low >= 0x20 && low < 0x7F ? low : CON_GLYPH_PLACEHOLDER, con_swap_nibbles(con_applied_attr()));
}

// One decoded unit of text: bad is set for a byte that is no character.
void con_put_unit(u32 cp, bool bad) {
  const u8 attr = con_applied_attr();
  if (bad) {
    con_put_bad_byte(static_cast<u8>(cp));
    return;
  }
  const int w = utf8_width(cp);
  if (w < 0) {
    con_put_cell(CON_GLYPH_PLACEHOLDER, attr);
    return;
  }
  if (!con_uni && cp >= 0x80) {
    std::array<char, UTF8_ASCII_MAX> a{};
    const std::size_t n = utf8_ascii(cp, a.data());
    for (std::size_t i = 0; i < n; ++i) con_put_cell(static_cast<u8>(a[i]), attr);
    return;
  }
  if (w == 1) con_put_cell(cp, attr);
  if (w == 2) con_put_wide(cp, attr);
}

int con_unit_cells(u32 cp, bool bad) {
  if (bad) return 1;
  const int w = utf8_width(cp);
  if (w < 0) return 1;
  if (!con_uni && cp >= 0x80) {
    std::array<char, UTF8_ASCII_MAX> a{};
    return static_cast<int>(utf8_ascii(cp, a.data()));
  }
  return w;
}

// Decodes the unit at the front of text: its code point, its bytes, and
// whether it is a broken byte (U+FFFD written out in full is a character).
// For a broken byte the byte itself is returned.
u32 con_decode(std::string_view text, std::size_t& len, bool& bad) {
  const u32 cp = utf8_decode_sv(text, len);
  bad = cp == UTF8_BAD && len == 1;
  return bad ? static_cast<u8>(text[0]) : cp;
}

}  // namespace

void con_use_backend(const con_backend* backend) { con_be = backend; }

void con_init() {
  if (con_be != nullptr) con_be->init();
  con_uni = con_be != nullptr && con_be->unicode != nullptr && con_be->unicode() != 0;
  for (auto& row : con_kinds) row.fill(CON_CELL_NARROW);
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
  const u8 b = static_cast<u8>(c);
  if (b >= 0x80) {
    con_put_bad_byte(b);
    return;
  }
  con_put_cell(b >= 0x20 && b < 0x7F ? b : CON_GLYPH_PLACEHOLDER, con_applied_attr());
}

void con_put_cp(u32 cp) { con_put_unit(cp, false); }

void con_put_text(std::string_view text) {
  while (!text.empty()) {
    // ASCII, most of what is drawn, needs no decoding.
    if (static_cast<u8>(text[0]) < 0x80) {
      con_put_char(text[0]);
      text.remove_prefix(1);
      continue;
    }
    std::size_t len;
    bool bad;
    const u32 cp = con_decode(text, len, bad);
    con_put_unit(cp, bad);
    text.remove_prefix(len);
  }
}

void con_put_string(const char* text) {
  if (text != nullptr) con_put_text(std::string_view(text, std::strlen(text)));
}

bool con_unicode() { return con_uni; }

int con_char_cells(u32 cp) { return con_unit_cells(cp, false); }

std::size_t con_text_cells(std::string_view text) {
  std::size_t cells = 0;
  while (!text.empty()) {
    std::size_t len;
    bool bad;
    const u32 cp = con_decode(text, len, bad);
    cells += static_cast<std::size_t>(con_unit_cells(cp, bad));
    text.remove_prefix(len);
  }
  return cells;
}

std::size_t con_text_fit(std::string_view text, std::size_t cells) {
  std::size_t used = 0;
  std::size_t bytes = 0;
  while (bytes < text.size()) {
    std::size_t len;
    bool bad;
    const u32 cp = con_decode(text.substr(bytes), len, bad);
    const auto c = static_cast<std::size_t>(con_unit_cells(cp, bad));
    if (used + c > cells) break;
    used += c;
    bytes += len;
  }
  return bytes;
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
