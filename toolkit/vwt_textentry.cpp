// Text entry editing: a one-cell cursor over a fixed buffer the program
// owns, with insertion, backspace and horizontal scrolling, and the two
// ready-made input handlers (one-line command entries, several rows).
//
// Row r of an entry of length L occupies bytes r * (L + 1) .. r * (L + 1) + L;
// byte L is the row's terminator and is never written here, so a row always
// stays a NUL-terminated text whatever is typed into it.
#include <cstring>

#include "toolkit/vwt_internal.h"

namespace {

// The row under the cursor, or null when the entry has no cells to edit.
// xpos and ypos are the program's too: they are brought back inside the
// buffer before any byte is touched.
char* vte_row(vwt_textentry* e) {
  if (e->text == nullptr || e->length == 0 || e->head.height == 0) return nullptr;
  if (e->ypos >= e->head.height) e->ypos = static_cast<u8>(e->head.height - 1);
  if (e->xpos >= e->length) e->xpos = static_cast<u8>(e->length - 1);
  return e->text + e->ypos * (e->length + 1);
}

u8 vte_len(const vwt_textentry* e, const char* row) {
  u8 n = 0;
  while (n < e->length && row[n] != '\0') ++n;
  return n;
}

// Cursor after the row's text, or on its last cell when the row is full.
void vte_to_end(vwt_textentry* e, const char* row) {
  u8 n = vte_len(e, row);
  e->xpos = n == e->length ? static_cast<u8>(e->length - 1) : n;
}

void vte_cut_to_row(vwt_textentry* e) {
  char* row = vte_row(e);
  if (row == nullptr) return;
  u8 n = vte_len(e, row);
  if (e->xpos > n) e->xpos = n == e->length ? static_cast<u8>(e->length - 1) : n;
}

void vte_backspace(vwt_textentry* e, char* row) {
  u8 l = e->length;
  u8 x = e->xpos;
  if (l - x == 1 && row[x] != '\0') {
    row[x] = '\0';
    return;
  }
  if (x == 0) return;
  std::memmove(row + x - 1, row + x, static_cast<std::size_t>(l - x));
  row[l - 1] = '\0';
  e->xpos = static_cast<u8>(x - 1);
}

void vte_insert(vwt_textentry* e, char* row, char c) {
  u8 l = e->length;
  u8 x = e->xpos;
  if (l - x > 1) {
    // What stood in the row's last cell is lost.
    std::memmove(row + x + 1, row + x, static_cast<std::size_t>(l - x - 1));
    e->xpos = static_cast<u8>(x + 1);
  }
  row[x] = c;
}

}  // namespace

void vwt_textentry_input(u8 key, vwt_textentry* e) {
  if (e == nullptr) return;
  if (e->input_handler != nullptr && e->input_handler(key, e) != 0) return;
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
  switch (key) {
    case 0:
    case VWT_KEY_DOWN:
      vte_to_end(e, row);
      return;
    case VWT_KEY_RIGHT:
      if (e->xpos < e->length - 1 && row[e->xpos] != '\0') ++e->xpos;
      return;
    case VWT_KEY_LEFT:
      if (e->xpos > 0) --e->xpos;
      return;
    case VWT_KEY_UP:
      e->xpos = 0;
      return;
    case VWT_KEY_BACKSPACE:
      vte_backspace(e, row);
      return;
    default:
      if (key >= 0x20 && key <= 0x7E) vte_insert(e, row, static_cast<char>(key));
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
        --e->ypos;
        vte_cut_to_row(e);
      }
      return 1;
    case VWT_KEY_DOWN:
      if (last) {
        vte_to_end(e, row);
      } else {
        ++e->ypos;
        vte_cut_to_row(e);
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
