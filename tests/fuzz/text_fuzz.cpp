// The fuzz target's text part: the input's bytes, valid UTF-8 or not, as
// text drawn on the memory console (in both of its modes), as keys through
// the terminal back-end's key rule, and as keys typed into a text entry.
// After each the screen holds only printable glyphs, wide glyphs whole, the
// cursor where the cell count says, and the entry a row of valid UTF-8
// inside its own bytes. A broken rule is an abort(), a finding.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "console/con.h"
#include "console/con_mem.h"
#include "console/con_term.h"
#include "kernel/utf8.h"
#include "toolkit/vwt_internal.h"

namespace {

constexpr int FZ_TEXT_W = 64;
constexpr int FZ_TEXT_H = 2;
// Bytes of the input looked at: a screen row's worth of characters many
// times over, and every sequence length with room on either side.
constexpr std::size_t FZ_TEXT_MAX = 1024;
constexpr u8 FZ_ENTRY_LEN = 24;

[[noreturn]] void fz_text_fail(const char* what) {
  std::fprintf(stderr, "text fuzz: %s\n", what);
  std::abort();
}

bool fz_valid(std::string_view s) { return utf8_valid(std::span<const char>(s.data(), s.size())); }

void fz_check_grid(bool unicode) {
  for (int y = 0; y < FZ_TEXT_H; ++y) {
    for (int x = 0; x < FZ_TEXT_W; ++x) {
      const u32 g = con_mem_at(x, y).glyph;
      if (g == CON_GLYPH_PLACEHOLDER) continue;
      if (g == CON_GLYPH_TAIL) {
        if (!unicode || x == 0 || utf8_width(con_mem_at(x - 1, y).glyph) != 2) fz_text_fail("a tail without its head");
        continue;
      }
      if (!unicode && (g < 0x20 || g > 0x7E)) fz_text_fail("a glyph beyond ASCII on an ASCII terminal");
      const int w = utf8_width(g);
      if (w < 1) fz_text_fail("a control or zero-width glyph in a cell");
      if (w == 2 && (x + 1 >= FZ_TEXT_W || con_mem_at(x + 1, y).glyph != CON_GLYPH_TAIL)) {
        fz_text_fail("a wide glyph without its tail");
      }
    }
  }
}

void fz_text_on_console(std::string_view text, bool unicode) {
  con_mem_reset(FZ_TEXT_W, FZ_TEXT_H);
  con_mem_set_unicode(unicode);
  con_init();
  // Row 0 from its start; row 1 over it again one cell on, so that halves
  // of wide glyphs are overwritten.
  con_goto(0, 0);
  con_put_text(text);
  const std::size_t cells = con_text_cells(text);
  if (cells < 255 && con_cursor_x() != cells) fz_text_fail("the cursor moved other than the cell count");
  con_goto(0, 1);
  con_put_text(text);
  con_goto(1, 1);
  con_put_text(text.substr(0, text.size() / 2));
  fz_check_grid(unicode);
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{FZ_TEXT_W}}) {
    const std::size_t fit = con_text_fit(text, n);
    if (fit > text.size() || con_text_cells(text.substr(0, fit)) > n) fz_text_fail("a fit longer than its cells");
    std::size_t at = 0;
    while (at < fit) {
      std::size_t len;
      (void)utf8_decode_sv(text.substr(at), len);
      at += len;
    }
    if (at != fit) fz_text_fail("a fit that ends inside a character");
  }
  con_restore();
}

// The terminal's bytes through the key rule: what reaches the toolkit is
// key codes and whole, valid characters, never a lone byte from 0x80 up.
void fz_text_as_terminal_keys(std::string_view text) {
  con_key_state st{};
  for (char c : text) {
    u8 out[4];
    const std::size_t n = con_key_bytes(con_key_map(st, static_cast<unsigned char>(c)), out);
    const bool key_code = n == 1 && (out[0] < 0x80 || out[0] >= VWT_KEY_PGUP || out[0] == VWT_KEY_PGDN);
    if (n > 0 && !key_code && !fz_valid(std::string_view(reinterpret_cast<const char*>(out), n))) {
      fz_text_fail("a broken character as keys");
    }
  }
}

// The bytes as keys typed into an entry: whatever they are, the row stays
// valid UTF-8 within its bytes, the cursor on a character's first byte.
void fz_text_into_entry(std::string_view text) {
  std::array<char, FZ_ENTRY_LEN + 1 + 4> buf{};
  std::memcpy(buf.data() + FZ_ENTRY_LEN + 1, "GRD", 4);
  vwt_textentry e = vwt_textentry_record(0, 0, 10, 1, buf.data(), FZ_ENTRY_LEN);
  e.state = VWT_TEXTENTRY_EDITING;
  for (char c : text) {
    vwt_textentry_input(static_cast<u8>(c), &e);
    const std::string_view row(buf.data(), std::strlen(buf.data()));
    if (buf[FZ_ENTRY_LEN] != '\0' || std::memcmp(buf.data() + FZ_ENTRY_LEN + 1, "GRD", 4) != 0) {
      fz_text_fail("the entry wrote past its row");
    }
    if (!fz_valid(row)) fz_text_fail("the entry's row is no valid UTF-8");
    if (e.xpos > row.size() || e.xpos >= FZ_ENTRY_LEN || (e.xpos < row.size() && (row[e.xpos] & 0xC0) == 0x80)) {
      fz_text_fail("the cursor off a character's first byte");
    }
  }
}

}  // namespace

// The toolkit's core, as text entry editing calls it; the entry here has no
// window, so none of them is reached.
void vwt_focus_move(vwt_window*, bool) { fz_text_fail("focus moved for an entry without a window"); }
void vwt_activate_line(vwt_textentry*) {}
void vwt_activate_editing_entry(vwt_textentry* entry) { entry->state = VWT_TEXTENTRY_IDLE; }

void fz_text_check(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size < FZ_TEXT_MAX ? size : FZ_TEXT_MAX);
  con_use_backend(&con_mem_backend);
  fz_text_on_console(text, true);
  fz_text_on_console(text, false);
  con_use_backend(nullptr);
  fz_text_as_terminal_keys(text);
  fz_text_into_entry(text);
}
