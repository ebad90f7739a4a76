// Page layout. Every write into a row is bounded twice: by cells (76 a
// row) and by bytes (PAGE_ROW_BYTES with its terminator); text that does
// not fit goes on the next row, and nothing is written once loading ends,
// which it does when the kept rows run out. The strings hold every address,
// name, value and field buffer of the page, each appended once and never
// moved, so the widgets may point into them.
//
// Rows before lines_to_skip are laid out in row 0 and wiped at their end:
// the same words break the same way whether a row is kept or not, so a
// document fetched again from row N goes on exactly where it was cut.
#include "apps/browser/page.h"

#include <algorithm>
#include <cstring>

#include "kernel/utf8.h"

page_state_record page_state;

namespace {

page_state_record& pg = page_state;

constexpr const char* PAGE_CHECK_OFF = " ";
constexpr const char* PAGE_CHECK_ON = "x";
constexpr const char* PAGE_RADIO_OFF = "( )";
constexpr const char* PAGE_RADIO_ON = "(*)";
constexpr u8 PAGE_INDENT_MAX = 40;
constexpr u8 PAGE_SELECT_CELLS = 40;

// The menu being collected between page_select_begin and page_select_end.
struct page_select_record {
  u8 open;
  u8 form;
  u32 name;
  u16 first;
  u8 count;
  u8 chosen;
};
page_select_record page_select;

char* page_row_data() { return pg.rows[pg.row].data(); }

// Appends s and a terminator to the strings, with room for at least room
// bytes; the offset, or 0 (the empty text) when it does not fit.
u32 page_store(std::string_view s, std::size_t room = 0) {
  const std::size_t size = std::max(s.size(), room) + 1;
  if (pg.strings_used == 0) pg.strings_used = 1;
  if (size > PAGE_STRINGS - pg.strings_used) return 0;
  const u32 at = pg.strings_used;
  if (!s.empty()) std::memcpy(pg.strings.data() + at, s.data(), s.size());
  std::memset(pg.strings.data() + at + s.size(), 0, size - s.size());
  pg.strings_used += static_cast<u32>(size);
  return at;
}

// The longest start of s that takes at most cells cells and bytes bytes,
// cut between characters; its cells in *taken.
std::string_view page_fit(std::string_view s, std::size_t cells, std::size_t bytes, u8* taken) {
  std::size_t i = 0;
  std::size_t used = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const u32 cp = utf8_decode(std::span<const char>(s.data() + i, s.size() - i), len);
    const int w = utf8_width(cp);
    const std::size_t c = w < 0 ? 1 : static_cast<std::size_t>(w);
    if (used + c > cells || i + len > bytes) break;
    used += c;
    i += len;
  }
  *taken = static_cast<u8>(used);
  return s.substr(0, i);
}

// Where text on the current row starts: its indent on an empty row.
u8 page_start() { return pg.row_used != 0 ? pg.column : std::max(pg.column, pg.indent); }
u16 page_start_pos() { return pg.row_used != 0 ? pg.pos : std::max<u16>(pg.pos, pg.indent); }

bool page_fits(u8 cells, std::size_t bytes) {
  return page_start() + cells <= PAGE_WIDTH && page_start_pos() + bytes + 1 <= PAGE_ROW_BYTES;
}

void page_center_row() {
  const u8 offset = static_cast<u8>((PAGE_WIDTH - pg.column) / 2);
  if (offset == 0 || pg.pos + offset + 1 > PAGE_ROW_BYTES) return;
  char* row = page_row_data();
  std::memmove(row + offset, row, static_cast<std::size_t>(pg.pos) + 1);
  std::memset(row, ' ', offset);
  for (u16 i = 0; i < pg.item_count; ++i) {
    page_item& it = pg.items[i];
    if (it.row != pg.row) continue;
    it.widget.head.x = static_cast<u8>(it.widget.head.x + offset);
    // A link's text is its piece of the row: it moves with it.
    if (it.kind == PAGE_LINK) it.widget.link.text += offset;
  }
}

// Ends the row being written (kept, or skipped unseen).
void page_end_row() {
  pg.blank_rows = pg.row_used != 0 ? 0 : static_cast<u8>(std::min(pg.blank_rows + 1, 255));
  if (!page_visible()) {
    std::memset(pg.rows[0].data(), 0, PAGE_ROW_BYTES);
    ++pg.lines_skipped;
  } else {
    if ((pg.attributes & PAGE_ATTR_CENTER) != 0 && pg.row_used != 0) page_center_row();
    ++pg.row;
    if (pg.row == PAGE_ROWS) {
      pg.loading = 0;
      pg.full = 1;
    }
  }
  pg.column = 0;
  pg.pos = 0;
  pg.row_used = 0;
}

// Writes text that fits the row; pads an empty row to its indent first.
void page_put(std::string_view s, u8 cells) {
  char* row = page_row_data();
  if (pg.row_used == 0) {
    while (pg.column < pg.indent) {
      row[pg.pos++] = ' ';
      ++pg.column;
    }
  }
  if (!s.empty()) std::memcpy(row + pg.pos, s.data(), s.size());
  pg.pos = static_cast<u16>(pg.pos + s.size());
  pg.column = static_cast<u8>(pg.column + cells);
  row[pg.pos] = '\0';
  pg.row_used = 1;
}

u16 page_new_item(u8 kind, u8 form) {
  if (pg.item_count >= PAGE_ITEMS) return PAGE_NONE;
  page_item& it = pg.items[pg.item_count];
  it = page_item{};
  it.kind = kind;
  it.form = form;
  it.row = pg.row;
  it.link = PAGE_NONE;
  return pg.item_count++;
}

// A piece of the open link: the text just written at column col and byte
// pos, cells wide. It lengthens the link's piece before it on this row.
void page_link_piece(u8 col, u16 pos, u8 cells, bool after_space) {
  if (pg.open_link == PAGE_NONE || !page_visible()) return;
  if (pg.item_count > 0) {
    page_item& last = pg.items[pg.item_count - 1];
    vwt_widget& h = last.widget.head;
    const u8 gap = after_space ? 1 : 0;
    if (last.kind == PAGE_LINK && last.link == pg.open_link && last.row == pg.row && h.x + h.width + gap == col) {
      h.width = static_cast<u8>(h.width + gap + cells);
      return;
    }
  }
  const u16 i = page_new_item(PAGE_LINK, PAGE_NO_FORM);
  if (i == PAGE_NONE) return;
  page_item& it = pg.items[i];
  it.link = pg.open_link;
  it.value = pg.open_link_address;
  it.widget.link =
      vwt_hyperlink{vwt_head_record(VWT_HYPERLINK, col, 0, cells, 1), page_row_data() + pos, page_string(it.value)};
}

// Writes a word (or a part of one) that fits, after a space if asked.
void page_place(std::string_view s, u8 cells, bool space) {
  if (space) page_put(" ", 1);
  const u8 col = page_start();
  const u16 pos = page_start_pos();
  page_put(s, cells);
  page_link_piece(col, pos, cells, space);
}

// Room for a control of cells + frame columns: the column it starts at,
// or -1 when nothing is shown (not loading, or a row laid out unseen).
// cells shrinks when even an empty row is narrower.
int page_room(u8& cells, u8 frame) {
  if (pg.loading == 0) return -1;
  const bool space = pg.row_used != 0;
  if (!page_fits(static_cast<u8>(cells + frame + (space ? 1 : 0)), cells + frame + 1u)) {
    if (pg.row_used != 0) page_end_row();
    if (pg.loading == 0) return -1;
    cells = static_cast<u8>(std::min<int>(cells, PAGE_WIDTH - page_start() - frame));
  } else if (space) {
    page_put(" ", 1);
  }
  const u8 col = page_start();
  char blank[PAGE_WIDTH];
  std::memset(blank, ' ', sizeof blank);
  page_put(std::string_view(blank, static_cast<std::size_t>(cells) + frame), static_cast<u8>(cells + frame));
  return page_visible() ? col : -1;
}

// A copy of at most max bytes of s, cut between characters.
std::string_view page_clip(std::string_view s, std::size_t max) {
  u8 cells = 0;
  return page_fit(s, 255, max, &cells);
}

u16 page_add_box(u8 kind, u8 form, std::string_view name, std::string_view value, u8 cells, bool checked) {
  const u8 frame = kind == PAGE_RADIO ? 0 : 2;
  cells = kind == PAGE_CHECKBOX ? 1 : kind == PAGE_RADIO ? 3 : std::clamp<u8>(cells, 1, PAGE_FIELD_CELLS);
  const int col = page_room(cells, frame);
  if (col < 0) return PAGE_NONE;
  const u16 i = page_new_item(kind, form);
  if (i == PAGE_NONE) return PAGE_NONE;
  page_item& it = pg.items[i];
  it.name = page_store(name);
  it.checked = checked ? 1 : 0;
  const u8 x = static_cast<u8>(col);
  if (kind == PAGE_SUBMIT) {
    u8 shown = 0;
    it.value = page_store(page_fit(value, cells, PAGE_FIELD_MAX, &shown));
    it.widget.button = vwt_button{vwt_head_record(VWT_BUTTON, x, 0, shown, 1), page_string(it.value)};
  } else if (kind == PAGE_FIELD || kind == PAGE_PASSWORD) {
    const std::string_view v = page_clip(value, PAGE_FIELD_MAX);
    it.value = page_store(v, PAGE_FIELD_MAX);
    u32 shown = it.value;
    if (kind == PAGE_PASSWORD) {
      const std::string_view stars = "****************************************************************************************************";
      static_assert(PAGE_FIELD_MAX <= 100);
      shown = page_store(stars.substr(0, utf8_cells(v)), PAGE_FIELD_MAX);
    }
    if (it.value == 0 || shown == 0) {
      --pg.item_count;
      return PAGE_NONE;
    }
    it.widget.entry = vwt_textentry_record(x, 0, cells, 1, pg.strings.data() + shown, PAGE_FIELD_MAX);
  } else {
    it.value = page_store(value);
    if (kind == PAGE_CHECKBOX) {
      it.widget.button = vwt_button{vwt_head_record(VWT_BUTTON, x, 0, 1, 1), PAGE_CHECK_OFF};
    } else {
      it.widget.link = vwt_hyperlink{vwt_head_record(VWT_HYPERLINK, x, 0, 3, 1), PAGE_RADIO_OFF, ""};
    }
    page_show_state(it);
  }
  return i;
}

}  // namespace

void page_reset() {
  for (auto& r : pg.rows) r[0] = '\0';
  std::memset(pg.rows[0].data(), 0, PAGE_ROW_BYTES);
  pg.loading = 1;
  pg.full = 0;
  pg.row = 0;
  pg.column = 0;
  pg.pos = 0;
  pg.lines_skipped = 0;
  pg.attributes = 0;
  pg.indent = 0;
  pg.row_used = 0;
  pg.blank_rows = 0;
  pg.item_count = 0;
  pg.link_count = 0;
  pg.open_link = PAGE_NONE;
  pg.open_link_address = 0;
  pg.form_count = 0;
  pg.option_count = 0;
  pg.anchor_count = 0;
  pg.strings_used = 1;
  pg.strings[0] = '\0';
  pg.title[0] = '\0';
  page_select = {};
}

void page_add_word(std::string_view text, u8 cells, bool space_before) {
  while (pg.loading != 0 && !text.empty()) {
    const bool space = space_before && pg.row_used != 0;
    if (page_fits(static_cast<u8>(cells + (space ? 1 : 0)), text.size() + (space ? 1 : 0))) {
      page_place(text, cells, space);
      return;
    }
    if (pg.row_used != 0) {
      page_end_row();
      continue;
    }
    // Wider than a whole row: what fits here, the rest on the next rows.
    u8 taken = 0;
    const std::string_view part =
        page_fit(text, PAGE_WIDTH - page_start(), PAGE_ROW_BYTES - 1u - page_start_pos(), &taken);
    if (part.empty()) return;  // no character fits an empty row: nothing can
    page_place(part, taken, false);
    text.remove_prefix(part.size());
    cells = static_cast<u8>(cells > taken ? cells - taken : 0);
    page_end_row();
    space_before = false;
  }
}

void page_add_space() {
  if (pg.loading == 0) return;
  if (!page_fits(1, 1)) {
    page_end_row();
    return;
  }
  page_place(" ", 1, false);
}

void page_new_line() {
  if (pg.loading != 0) page_end_row();
}

void page_break() {
  if (pg.row_used != 0) page_new_line();
}

void page_paragraph() {
  page_break();
  const bool at_top = pg.row == 0 && pg.lines_skipped == 0;
  if (!at_top && pg.blank_rows == 0) page_new_line();
}

void page_rule() {
  page_break();
  if (pg.loading == 0) return;
  char dashes[PAGE_WIDTH];
  std::memset(dashes, '-', sizeof dashes);
  const u8 n = static_cast<u8>(PAGE_WIDTH - std::max(pg.column, pg.indent));
  page_place(std::string_view(dashes, n), n, false);
  page_new_line();
}

void page_set_indent(u8 cells) { pg.indent = std::min(cells, PAGE_INDENT_MAX); }

void page_set_attribute(u8 flags) {
  if ((flags & PAGE_ATTR_CLEAR) == 0) {
    pg.attributes |= flags;
  } else {
    pg.attributes &= static_cast<u8>(~flags);
  }
}

void page_link_begin(std::string_view address) {
  page_link_end();
  pg.open_link = pg.link_count < PAGE_NONE - 1 ? pg.link_count++ : PAGE_NONE;
  // Kept only whole: a cut address would lead somewhere else.
  pg.open_link_address = address.size() < 200 ? page_store(address) : 0;
}

void page_link_end() { pg.open_link = PAGE_NONE; }

u8 page_form_begin(std::string_view action, u8 method) {
  if (pg.form_count >= PAGE_FORMS) return PAGE_NO_FORM;
  page_form& f = pg.forms[pg.form_count];
  f.action = page_store(page_clip(action, 399));
  f.method = method;
  return pg.form_count++;
}

u16 page_add_control(u8 kind, u8 form, std::string_view name, std::string_view value, u8 cells, bool checked) {
  if (kind == PAGE_HIDDEN) {
    if (pg.loading == 0 || !page_visible()) return PAGE_NONE;
    const u16 i = page_new_item(PAGE_HIDDEN, form);
    if (i == PAGE_NONE) return PAGE_NONE;
    pg.items[i].row = PAGE_NONE;
    pg.items[i].name = page_store(name);
    pg.items[i].value = page_store(value);
    return i;
  }
  if (kind < PAGE_SUBMIT || kind > PAGE_RADIO) return PAGE_NONE;
  return page_add_box(kind, form, name, value, cells, checked);
}

void page_select_begin(u8 form, std::string_view name) {
  page_select = page_select_record{1, form, page_store(name), pg.option_count, 0, 0};
}

void page_add_option(std::string_view value, std::string_view text, bool selected) {
  if (page_select.open == 0 || pg.option_count >= PAGE_OPTIONS || page_select.count == 255) return;
  page_option& o = pg.options[pg.option_count++];
  o.text = page_store(page_clip(text, PAGE_FIELD_MAX));
  o.value = page_store(value);
  if (selected) page_select.chosen = page_select.count;
  ++page_select.count;
}

void page_select_end() {
  const page_select_record s = page_select;
  page_select = {};
  if (s.open == 0 || s.count == 0) return;
  u8 cells = 1;
  for (u8 k = 0; k < s.count; ++k) {
    const std::size_t c = utf8_cells(page_string(pg.options[s.first + k].text));
    cells = static_cast<u8>(std::clamp<std::size_t>(c, cells, PAGE_SELECT_CELLS));
  }
  const int col = page_room(cells, 2);
  if (col < 0) return;
  const u16 i = page_new_item(PAGE_SELECT, s.form);
  if (i == PAGE_NONE) return;
  page_item& it = pg.items[i];
  it.name = s.name;
  it.first_option = s.first;
  it.option_count = s.count;
  it.chosen = s.chosen;
  it.widget.entry = vwt_textentry_record(static_cast<u8>(col), 0, cells, 1, nullptr, PAGE_FIELD_MAX);
  page_show_state(it);
}

void page_add_anchor(std::string_view name) {
  if (pg.loading == 0 || !page_visible() || name.empty() || pg.anchor_count >= PAGE_ANCHORS) return;
  const u32 at = page_store(page_clip(name, 199));
  if (at == 0) return;
  pg.anchors[pg.anchor_count++] = page_anchor{at, pg.row};
}

void page_set_title(std::string_view title) {
  const std::string_view t = page_clip(title, PAGE_TITLE_MAX);
  if (!t.empty()) std::memcpy(pg.title.data(), t.data(), t.size());
  pg.title[t.size()] = '\0';
}

u16 page_row_count() {
  const u16 n = static_cast<u16>(pg.row + (pg.row_used != 0 ? 1 : 0));
  return std::min(n, PAGE_ROWS);
}

const char* page_row_text(u16 row) { return row < PAGE_ROWS ? pg.rows[row].data() : ""; }

const char* page_string(u32 offset) { return offset < PAGE_STRINGS ? pg.strings.data() + offset : ""; }

u16 page_item_of(const void* widget) {
  for (u16 i = 0; i < pg.item_count; ++i) {
    if (widget == &pg.items[i].widget.head) return i;
  }
  return PAGE_NONE;
}

u16 page_anchor_row(std::string_view name) {
  for (u16 i = 0; i < pg.anchor_count; ++i) {
    if (name == page_string(pg.anchors[i].name)) return pg.anchors[i].row;
  }
  return PAGE_NONE;
}

void page_show_state(page_item& it) {
  if (it.kind == PAGE_CHECKBOX) {
    it.widget.button.text = it.checked != 0 ? PAGE_CHECK_ON : PAGE_CHECK_OFF;
  } else if (it.kind == PAGE_RADIO) {
    it.widget.link.text = it.checked != 0 ? PAGE_RADIO_ON : PAGE_RADIO_OFF;
  } else if (it.kind == PAGE_SELECT && it.option_count > 0) {
    if (it.chosen >= it.option_count) it.chosen = 0;
    // The menu shows its choice; the entry never writes into it (the
    // browser's handler takes every key that would).
    it.widget.entry.text = pg.strings.data() + pg.options[it.first_option + it.chosen].text;
    it.widget.entry.xpos = 0;
  }
}

char* page_secret(page_item& it) { return pg.strings.data() + it.value; }
