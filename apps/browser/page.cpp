// Page layout. Every write into the page buffer is bounded by the layout's
// own arithmetic: a word is at most 75 characters and moves to a new row
// when its characters and the space after it do not fit, a widget's item is
// cut to the room of one row, and nothing is written once loading ends,
// which it does when the 30th row is completed. The asserts below hold
// those rules so that a change to one of them cannot write past the buffer.
#include "apps/browser/page.h"

#include <algorithm>
#include <cstring>

#include "apps/browser/browser.h"
#include "apps/browser/webget.h"

page_state_record page_state;

namespace {

// Longest word the layout takes: it and its space fill a row.
constexpr u8 PAGE_WORD_MAX = PAGE_WIDTH - 1;

char* page_at() { return page_state.buffer.data() + page_state.write_pos; }

// Copies at most size - 1 characters of src and a terminator.
void page_copy(char* dst, const char* src, std::size_t size) {
  std::size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

// Advances the column (and, while visible, the write position) by n, then
// ends the row when it is exactly full.
void page_advance(u8 n) {
  page_state.column = static_cast<u8>(page_state.column + n);
  if (page_visible()) page_state.write_pos = static_cast<u16>(page_state.write_pos + n);
  if (page_state.column == PAGE_WIDTH) page_new_line();
}

void page_center_row(u16 start) {
  char* row = page_state.buffer.data() + start;
  u8 zeros = 0;
  while (zeros < PAGE_WIDTH && row[PAGE_WIDTH - 1 - zeros] == '\0') ++zeros;
  const u8 offset = zeros / 2;
  if (offset == 0) return;
  std::memmove(row + offset, row, PAGE_WIDTH - offset);
  std::memset(row, ' ', offset);
  const u8 window_row = static_cast<u8>(start / PAGE_WIDTH + PAGE_TOP);
  for (u8 i = 0; i < page_state.widget_count; ++i) {
    page_widget& w = page_state.widgets[i];
    if (w.head.y != window_row) continue;
    w.head.x = static_cast<u8>(w.head.x + offset);
    // The widget's text, the field's edit buffer and the form record's
    // value are one copy in the row: all three move with it, or a submit
    // would read the cells the text has left.
    switch (w.head.type) {
      case VWT_HYPERLINK:
        w.link.text += offset;
        break;
      case VWT_BUTTON:
        w.button.text += offset;
        break;
      case VWT_TEXTENTRY:
        w.entry.text += offset;
        break;
      default:
        break;
    }
    if (page_state.forms[i].value != nullptr) page_state.forms[i].value += offset;
  }
}

// Places an item of length characters inside border zeros; the form record
// of the widget made for it, or null (nothing visible, no slot left).
page_form_record* page_add_widget(char* text, u8 length, u8 kind, u8 border) {
  if (page_state.loading == 0 || length + border == 0) return nullptr;
  const u8 room = static_cast<u8>(PAGE_WIDTH - (2 * border + 1));
  if (page_state.column + length > room) {
    page_new_line();
    if (page_state.loading == 0) return nullptr;
  }
  if (length > room) {
    text[room] = '\0';
    length = room;
  }
  page_form_record* record = nullptr;
  if (page_visible()) {
    static_assert(PAGE_WIDTH * (PAGE_HEIGHT - 1) + PAGE_WIDTH <= PAGE_CELLS);
    char* at = page_at();
    std::memset(at, 0, border);
    // A field's value may be shorter than its size: what follows its end
    // stays zero, so no byte of an earlier, longer value shows.
    u8 n = 0;
    while (n < length && text[n] != '\0') {
      at[border + n] = text[n];
      ++n;
    }
    std::memset(at + border + n, 0, static_cast<std::size_t>(length - n) + border);
    at[border + length + border] = ' ';
    char* copy = at + border;
    if (page_state.widget_count < PAGE_MAX_WIDGETS) {
      const u8 slot = page_state.widget_count;
      page_widget& w = page_state.widgets[slot];
      page_form_record& f = page_state.forms[slot];
      const u8 x = static_cast<u8>(page_state.column + border);
      const u8 y = static_cast<u8>(page_state.row + PAGE_TOP);
      f.value = nullptr;
      if (kind == VWT_HYPERLINK) {
        w.link = vwt_hyperlink{vwt_head_record(VWT_HYPERLINK, x, y, length, 1), copy, f.form_action};
      } else if (kind == VWT_BUTTON) {
        w.button = vwt_button{vwt_head_record(VWT_BUTTON, x, y, length, 1), copy};
        f.value = copy;
      } else {
        w.entry = vwt_textentry_record(x, y, length, 1, copy, length);
        f.value = copy;
      }
      vwt_add_widget(&browser_window, &w.head);
      ++page_state.widget_count;
      record = &f;
    }
  }
  page_advance(static_cast<u8>(length + 2 * border + 1));
  return record;
}

}  // namespace

void page_reset() {
  page_state.loading = 1;
  page_state.row = 0;
  page_state.column = 0;
  page_state.lines_skipped = 0;
  page_state.write_pos = 0;
  // A focus on one of the window's own controls outlasts the page (Stop
  // after a link, Go after an address): Enter must still reach it while the
  // next page loads. A page widget's focus goes with its page.
  vwt_widget* focus = browser_window.focused;
  for (page_widget& w : page_state.widgets) {
    if (focus == &w.head) focus = nullptr;
  }
  vwt_window_clear(&browser_window);
  browser_add_standard_widgets();
  browser_window.focused = focus;
  page_state.widget_count = 0;
  // Emptied before it is drawn: a fetch that ends before its page arrives
  // (a name not found) would otherwise leave the old page on the screen
  // without its links.
  std::memset(page_state.buffer.data(), 0, PAGE_CELLS);
  vwt_window_redraw(&browser_window);
}

void page_new_line() {
  if (page_state.lines_skipped < page_state.lines_to_skip) {
    ++page_state.lines_skipped;
    page_state.column = 0;
    return;
  }
  if (page_state.loading == 0) return;
  const u16 start = static_cast<u16>(page_state.row * PAGE_WIDTH);
  page_state.write_pos = static_cast<u16>(start + PAGE_WIDTH);
  ++page_state.row;
  page_state.column = 0;
  if ((page_state.attributes & PAGE_ATTR_CENTER) != 0) page_center_row(start);
  if (page_state.row == PAGE_HEIGHT) {
    page_state.loading = 0;
    webget_stop();
  }
}

void page_add_word(const char* text, u8 length) {
  if (page_state.loading == 0) return;
  length = std::min(length, PAGE_WORD_MAX);
  if (length + 1 > PAGE_WIDTH - page_state.column) {
    page_new_line();
    if (page_state.loading == 0) return;
  }
  if (page_visible()) {
    std::memcpy(page_at(), text, length);
    page_at()[length] = ' ';
  }
  page_advance(static_cast<u8>(length + 1));
}

void page_add_link(char* text, u8 length, const char* address) {
  page_form_record* f = page_add_widget(text, length, VWT_HYPERLINK, 0);
  if (f == nullptr) return;
  f->kind = PAGE_KIND_NONE;
  // Kept only whole: a cut address would lead somewhere else.
  if (address != nullptr && std::strlen(address) < PAGE_LINK_SIZE) {
    page_copy(f->form_action, address, PAGE_LINK_SIZE);
  } else {
    f->form_action[0] = '\0';
  }
}

void page_add_submit(char* value, const char* input_name, const char* form_name, const char* form_action) {
  page_form_record* f =
      page_add_widget(value, static_cast<u8>(std::min<std::size_t>(std::strlen(value), 255)), VWT_BUTTON, 1);
  if (f == nullptr) return;
  page_copy(f->form_action, form_action, PAGE_ACTION_SIZE);
  page_copy(f->form_name, form_name, PAGE_NAME_SIZE);
  page_copy(f->input_name, input_name, PAGE_INPUT_NAME_SIZE);
  f->kind = PAGE_KIND_SUBMIT;
}

void page_add_field(u8 size, char* value, const char* input_name, const char* form_name, const char* form_action) {
  page_form_record* f = page_add_widget(value, size, VWT_TEXTENTRY, 1);
  if (f == nullptr) return;
  page_copy(f->form_action, form_action, PAGE_ACTION_SIZE);
  page_copy(f->form_name, form_name, PAGE_NAME_SIZE);
  page_copy(f->input_name, input_name, PAGE_INPUT_NAME_SIZE);
  f->kind = PAGE_KIND_FIELD;
}

void page_set_attribute(u8 flags) {
  if ((flags & PAGE_ATTR_CLEAR) == 0) {
    page_state.attributes |= flags;
  } else {
    page_state.attributes &= static_cast<u8>(~flags);
  }
}

page_form_record* page_form_of(const void* widget) {
  for (u8 i = 0; i < page_state.widget_count; ++i) {
    if (widget == &page_state.widgets[i].head) return &page_state.forms[i];
  }
  return nullptr;
}
