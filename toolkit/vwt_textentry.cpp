// Text entry editing: a cursor over a fixed buffer the program owns, with
// insertion, deletion and horizontal scrolling, and the two ready-made
// input handlers (one-line command entries, several rows).
//
// Row r of an entry of length L occupies bytes r * (L + 1) .. r * (L + 1) + L;
// byte L is the row's terminator and is never written here, so a row always
// stays a NUL-terminated text whatever is typed into it. The text is UTF-8:
// L counts the bytes a row holds (the program's buffer is sized in bytes),
// xpos is a byte offset that always stands at the start of a character, and
// every step, deletion and insertion takes a whole character. A character
// arrives as its UTF-8 bytes, one key each; it is inserted once its last
// byte is in, and nothing of a broken sequence is.
//
// An entry with a character limit C is full at C characters as it is at L
// bytes: the cursor stops on its last character, a character typed there
// replaces it and one inserted before it pushes the row's last out. So a
// field behaves the same for "Grusse" as for "Grüße".
#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "kernel/utf8.h"
#include "toolkit/vwt_internal.h"

namespace {

u8 vte_len(const vwt_textentry* e, const char* row) {
  u8 n = 0;
  while (n < e->length && row[n] != '\0') ++n;
  return n;
}

// Bytes of the character at `at` in a row of len bytes (1 for a broken byte).
u8 vte_unit(const char* row, u8 at, u8 len) {
  if (at >= len) return 0;
  std::size_t n;
  (void)utf8_decode(std::span<const char>(row + at, static_cast<std::size_t>(len - at)), n);
  return static_cast<u8>(n);
}

// The start of the character that holds byte `at` (at itself on a boundary,
// len when at is past the text).
u8 vte_start(const char* row, u8 at, u8 len) {
  if (at >= len) return len;
  u8 i = 0;
  while (true) {
    const u8 n = vte_unit(row, i, len);
    if (i + n > at) return i;
    i = static_cast<u8>(i + n);
  }
}

// The start of the character before the one at `at`.
u8 vte_prev(const char* row, u8 at, u8 len) {
  return at == 0 ? 0 : vte_start(row, static_cast<u8>(at - 1), len);
}

// Characters in the first `at` bytes of a row.
std::size_t vte_count(const char* row, u8 at) { return utf8_count(std::string_view(row, at)); }

// Whether the cursor may stand at `at`: not on the terminator's cell, and
// not after the last character the row may hold.
bool vte_may_stand(const vwt_textentry* e, const char* row, u8 at) {
  return at < e->length && (e->chars == 0 || vte_count(row, at) < e->chars);
}

// Bytes of the first `chars` characters of s (all of s when it has fewer).
std::size_t vte_prefix(std::string_view s, std::size_t chars) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < chars && at < s.size(); ++i) {
    std::size_t n;
    (void)utf8_decode_sv(s.substr(at), n);
    at += n;
  }
  return at;
}

// The cursor onto a character's first byte within the text, and back onto
// the row's last place when it stands beyond it (a row the program filled
// with more characters than the limit included).
void vte_clamp(vwt_textentry* e, const char* row, u8 len) {
  if (e->xpos > len) e->xpos = len;
  e->xpos = vte_start(row, e->xpos, len);
  if (e->chars != 0 && vte_count(row, e->xpos) >= e->chars) {
    e->xpos = static_cast<u8>(vte_prefix(std::string_view(row, len), e->chars - 1u));
  }
  if (e->xpos >= e->length) e->xpos = vte_prev(row, e->xpos, len);
}

// The row under the cursor, or null when the entry has no cells to edit.
// xpos and ypos are the program's too: they are brought back inside the
// row's text, onto a character's first byte, before any byte is touched.
char* vte_row(vwt_textentry* e) {
  if (e->text == nullptr || e->length == 0 || e->head.height == 0) return nullptr;
  if (e->ypos >= e->head.height) e->ypos = static_cast<u8>(e->head.height - 1);
  char* row = e->text + e->ypos * (e->length + 1);
  vte_clamp(e, row, vte_len(e, row));
  return row;
}

// Cursor after the row's text, or on its last character when the row is
// full (the cursor never stands on the terminator's cell).
void vte_to_end(vwt_textentry* e, const char* row) {
  const u8 n = vte_len(e, row);
  e->xpos = n;
  vte_clamp(e, row, n);
}

// After a move to another row: the cursor in the same screen column as
// before (cells, not bytes, since the rows' characters may differ in
// length), cut to the new row's text.
void vte_to_column(vwt_textentry* e, std::size_t cells) {
  char* row = vte_row(e);
  if (row == nullptr) return;
  const u8 len = vte_len(e, row);
  const std::string_view text(row, len);
  u8 x = 0;
  while (x < len) {
    const u8 n = vte_unit(row, x, len);
    if (con_text_cells(text.substr(0, static_cast<std::size_t>(x + n))) > cells) break;
    x = static_cast<u8>(x + n);
  }
  e->xpos = x;
  vte_clamp(e, row, len);
}

std::size_t vte_column(const vwt_textentry* e, const char* row) {
  return con_text_cells(std::string_view(row, e->xpos));
}

// Removes bytes [from, to) of a row holding len bytes; the freed bytes at
// its end become NULs.
void vte_remove(char* row, u8 from, u8 to, u8 len) {
  std::memmove(row + from, row + to, static_cast<std::size_t>(len - to));
  std::memset(row + len - (to - from), 0, static_cast<std::size_t>(to - from));
}

void vte_backspace(vwt_textentry* e, char* row) {
  const u8 t = vte_len(e, row);
  const u8 x = e->xpos;
  // On the last character of a full row (the cursor can go no further):
  // that character goes and the cursor stays.
  if (x < t && x + vte_unit(row, x, t) == t && !vte_may_stand(e, row, t)) {
    vte_remove(row, x, t, t);
    return;
  }
  if (x == 0) return;
  const u8 p = vte_prev(row, x, t);
  vte_remove(row, p, x, t);
  e->xpos = p;
}

void vte_delete(vwt_textentry* e, char* row) {
  const u8 t = vte_len(e, row);
  const u8 x = e->xpos;
  if (x < t) vte_remove(row, x, static_cast<u8>(x + vte_unit(row, x, t)), t);
}

// Inserts one character of n bytes at the cursor. With no room left (in
// bytes or in characters), the row's last characters are dropped to make
// it (so in a full row with the cursor on its last character, that
// character is replaced); when even the text before the cursor leaves no
// room, nothing is inserted. The cursor stands where vte_clamp lets it, so
// the text before it always leaves room for one more character.
void vte_insert(vwt_textentry* e, char* row, const char* c, u8 n) {
  const u8 l = e->length;
  const u8 x = e->xpos;
  const u8 len = vte_len(e, row);
  if (x + n > l) return;
  u8 t = len;
  while (t > x && (t + n > l || (e->chars != 0 && vte_count(row, t) >= e->chars))) t = vte_prev(row, t, len);
  std::memset(row + t, 0, static_cast<std::size_t>(len - t));
  std::memmove(row + x + n, row + x, static_cast<std::size_t>(t - x));
  std::memcpy(row + x, c, n);
  t = static_cast<u8>(t + n);
  if (t < l) row[t] = '\0';
  const u8 after = static_cast<u8>(x + n);
  if (vte_may_stand(e, row, after)) e->xpos = after;
}

// A character typed as several keys, one byte each.
struct vte_partial {
  const vwt_textentry* entry;
  std::array<char, UTF8_MAX_LEN> bytes;
  u8 have;
  u8 need;  // 0: none under way
};
vte_partial vte_typing;

void vte_byte(vwt_textentry* e, char* row, u8 key) {
  if ((key & 0xC0) == 0x80) {
    if (vte_typing.need == 0 || vte_typing.entry != e) return;
    vte_typing.bytes[vte_typing.have++] = static_cast<char>(key);
    if (vte_typing.have < vte_typing.need) return;
    vte_typing.need = 0;
    std::size_t len;
    (void)utf8_decode(std::span<const char>(vte_typing.bytes.data(), vte_typing.have), len);
    if (len == vte_typing.have) vte_insert(e, row, vte_typing.bytes.data(), vte_typing.have);
    return;
  }
  vte_typing.entry = e;
  vte_typing.have = 1;
  vte_typing.bytes[0] = static_cast<char>(key);
  vte_typing.need = static_cast<u8>(utf8_seq_len(key));
}

}  // namespace

std::size_t vwt_chars_prefix(const char* text, std::size_t chars) {
  if (text == nullptr) return 0;
  // No character is longer than UTF8_MAX_LEN: the text is read no further.
  return vte_prefix(std::string_view(text, strnlen(text, chars * UTF8_MAX_LEN)), chars);
}

void vwt_textentry_input(u8 key, vwt_textentry* e) {
  if (e == nullptr) return;
  if (e->input_handler != nullptr && e->input_handler(key, e) != 0) return;
  if (key < 0x80 || key > 0xF4) vte_typing.need = 0;
  vwt_window* w = e->head.window;
  switch (key) {
    case VWT_KEY_FOCUS_PREV:
      e->state = VWT_TEXTENTRY_IDLE;
      if (w != nullptr) vwt_focus_move(w, true);
      return;
    case VWT_KEY_TAB:
      e->state = VWT_TEXTENTRY_IDLE;
      if (w != nullptr) vwt_focus_move(w, false);
      return;
    case VWT_KEY_ENTER:
      vwt_activate_editing_entry(e);
      if (w != nullptr) vwt_focus_move(w, false);
      return;
    default:
      break;
  }
  char* row = vte_row(e);
  if (row == nullptr) return;
  const u8 len = vte_len(e, row);
  switch (key) {
    case 0:
    case VWT_KEY_DOWN:
    case VWT_KEY_END:
      vte_to_end(e, row);
      return;
    case VWT_KEY_RIGHT:
      if (e->xpos < len) {
        const u8 next = static_cast<u8>(e->xpos + vte_unit(row, e->xpos, len));
        if (vte_may_stand(e, row, next)) e->xpos = next;
      }
      return;
    case VWT_KEY_LEFT:
      e->xpos = vte_prev(row, e->xpos, len);
      return;
    case VWT_KEY_UP:
    case VWT_KEY_HOME:
      e->xpos = 0;
      return;
    case VWT_KEY_BACKSPACE:
      vte_backspace(e, row);
      return;
    case VWT_KEY_DELETE:
      vte_delete(e, row);
      return;
    case VWT_KEY_CTRL_U:
      vte_remove(row, 0, e->xpos, len);
      e->xpos = 0;
      return;
    case VWT_KEY_CTRL_K:
      vte_remove(row, e->xpos, len, len);
      return;
    default:
      if (key >= 0x20 && key <= 0x7E) {
        const char c = static_cast<char>(key);
        vte_insert(e, row, &c, 1);
      } else if (key >= 0x80 && key <= 0xF4) {
        vte_byte(e, row, key);
      }
      return;
  }
}

void vwt_textentry_clear(vwt_textentry* e) {
  if (e == nullptr) return;
  if (e->text != nullptr) std::memset(e->text, 0, static_cast<std::size_t>(e->head.height) * (e->length + 1u));
  e->xpos = 0;
  e->ypos = 0;
}

u8 vwt_textentry_line_handler(u8 key, vwt_textentry* e) {
  if (key != VWT_KEY_ENTER) return 0;
  // The entry stays in editing: its owner reads the line and clears it.
  vwt_activate_line(e);
  return 1;
}

u8 vwt_textentry_multiline_handler(u8 key, vwt_textentry* e) {
  char* row = vte_row(e);
  if (row == nullptr) return 0;
  bool last = e->ypos + 1 >= e->head.height;
  switch (key) {
    case 0:
      vte_to_end(e, row);
      return 1;
    case VWT_KEY_UP:
      if (e->ypos == 0) {
        e->xpos = 0;
      } else {
        const std::size_t column = vte_column(e, row);
        --e->ypos;
        vte_to_column(e, column);
      }
      return 1;
    case VWT_KEY_DOWN:
      if (last) {
        vte_to_end(e, row);
      } else {
        const std::size_t column = vte_column(e, row);
        ++e->ypos;
        vte_to_column(e, column);
      }
      return 1;
    case VWT_KEY_ENTER:
      if (last) return 0;
      ++e->ypos;
      e->xpos = 0;
      return 1;
    default:
      return 0;
  }
}
