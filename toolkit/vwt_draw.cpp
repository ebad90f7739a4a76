// Toolkit drawing: the records turned into characters and colours through
// the console driver. There is no off-screen buffer: later drawing simply
// overwrites earlier drawing, and nothing here flushes (the GUI poll step
// does, once).
//
// Screen layout: row 0 is the menu bar. A window at (x, y) of content size
// w x h has its frame's top row at y + 1, its content at columns
// x + 1 .. x + w and rows y + 2 .. y + h + 1, its bottom row at y + h + 2.
// Clipping is by rows only (first .. end - 1).
//
// Positions are worked out in int and checked against the screen before
// anything reaches con_goto: a window wider or taller than the screen, or a
// widget on a wrapped u8 column, would otherwise land in visible cells once
// its position is cut to eight bits.
//
// Text is UTF-8 and is laid out in cells as the console writes them
// (con_text_cells): a wide character takes two, and a character that would
// not fit in what is left of a widget is not drawn at all, so no character
// is ever cut in half at a widget's or window's edge.
#include <cstring>
#include <string_view>

#include "kernel/utf8.h"
#include "toolkit/vwt_internal.h"

namespace {

// Colour attributes of the desktop.
enum : u8 {
  VWT_COLOR_DESKTOP = 0x00,
  VWT_COLOR_INACTIVE = 0x17,
  VWT_COLOR_ACTIVE = 0x1F,
  VWT_COLOR_FOCUSED = 0x1E,
  VWT_COLOR_LINK = 0x1B,
};

// Width of an open menu's drop-down.
inline constexpr int VWT_DROPDOWN_WIDTH = 16;

int vd_x;
int vd_y;
int vd_first;
int vd_end;

void vd_clip(int first, int end) {
  vd_first = first;
  vd_end = end;
}

void vd_clip_screen() { vd_clip(0, vwt_st.height); }

bool vd_row_ok(int r) { return r >= vd_first && r < vd_end; }

void vd_goto(int x, int y) {
  vd_x = x;
  vd_y = y;
}

void vd_color(u8 c) { con_set_color(c); }
void vd_reverse(bool on) { con_set_reverse(on ? 1 : 0); }

void vd_put(char c) {
  if (vd_y >= 0 && vd_y < vwt_st.height && vd_x >= 0 && vd_x < vwt_st.width) {
    if (con_cursor_x() != vd_x || con_cursor_y() != vd_y) con_goto(static_cast<u8>(vd_x), static_cast<u8>(vd_y));
    con_put_char(c);
  }
  ++vd_x;
}

void vd_repeat(char c, int n) {
  for (int i = 0; i < n; ++i) vd_put(c);
}

// Bytes of text before its NUL, never more than max.
int vd_len(const char* text, int max) {
  int n = 0;
  while (text != nullptr && n < max && text[n] != '\0') ++n;
  return n;
}

// The whole characters of text (at most max_bytes, stopping at a NUL) that
// fit in max_cells cells; returns the cells they took.
int vd_text(const char* text, int max_bytes, int max_cells) {
  if (text == nullptr || max_cells <= 0) return 0;
  std::string_view s(text, static_cast<std::size_t>(vd_len(text, max_bytes)));
  s = s.substr(0, con_text_fit(s, static_cast<std::size_t>(max_cells)));
  int cells = 0;
  while (!s.empty()) {
    // An ASCII byte (a control too, as its placeholder) is one cell.
    std::size_t len = 1;
    if (static_cast<u8>(s[0]) >= 0x80) (void)utf8_decode_sv(s, len);
    const std::string_view unit = s.substr(0, len);
    const int c = len == 1 && static_cast<u8>(s[0]) < 0x80 ? 1 : static_cast<int>(con_text_cells(unit));
    if (vd_y >= 0 && vd_y < vwt_st.height && vd_x >= 0 && vd_x < vwt_st.width) {
      if (con_cursor_x() != vd_x || con_cursor_y() != vd_y) con_goto(static_cast<u8>(vd_x), static_cast<u8>(vd_y));
      con_put_text(unit);
    }
    vd_x += c;
    cells += c;
    s.remove_prefix(len);
  }
  return cells;
}

// Cells that vd_text would take.
int vd_text_cells(const char* text, int max_bytes, int max_cells) {
  if (text == nullptr || max_cells <= 0) return 0;
  std::string_view s(text, static_cast<std::size_t>(vd_len(text, max_bytes)));
  return static_cast<int>(con_text_cells(s.substr(0, con_text_fit(s, static_cast<std::size_t>(max_cells)))));
}

// Any text up to its NUL: as many bytes and cells as a u8 length can say.
inline constexpr int VD_ANY = 255;

void vd_fill_row(int x, int y, int n, u8 color) {
  if (!vd_row_ok(y)) return;
  vd_color(color);
  vd_reverse(false);
  vd_goto(x, y);
  vd_repeat(' ', n);
}

// Widget position on the screen. y 255 is the title row, one above the
// content; every other value counts down from the content's first row.
int vd_widget_x(const vwt_window* w, const vwt_widget* widget) { return w->x + 1 + widget->x; }
int vd_widget_y(const vwt_window* w, const vwt_widget* widget) {
  return w->y + 2 + (widget->y == VWT_TITLE_ROW ? -1 : widget->y);
}

void vd_label(const vwt_label* l, int x, int y) {
  vd_reverse(l->reverse);
  const int stride = vwt_label_stride(l);
  for (int r = 0; r < l->head.height; ++r) {
    if (!vd_row_ok(y + r)) continue;
    vd_goto(x, y + r);
    const char* row = l->text != nullptr ? l->text + r * stride : nullptr;
    int n = vd_text(row, stride, l->head.width);
    vd_repeat(' ', l->head.width - n);
  }
}

// The row being edited: the cursor's character reversed (a reversed blank
// after the text), scrolled so that the cursor's cells are the last shown
// when they would lie past the right edge. Bytes a program left behind the
// row's NUL stay hidden.
void vd_entry_editing(const vwt_textentry* e, const char* row, int len, int width) {
  const std::string_view text(row != nullptr ? row : "", static_cast<std::size_t>(len));
  const int xpos = e->xpos < len ? e->xpos : len;
  const int before = static_cast<int>(con_text_cells(text.substr(0, static_cast<std::size_t>(xpos))));
  std::size_t cursor_len = 0;
  if (xpos < len) (void)utf8_decode_sv(text.substr(static_cast<std::size_t>(xpos)), cursor_len);
  const int under = cursor_len != 0 ? static_cast<int>(con_text_cells(text.substr(xpos, cursor_len))) : 1;
  const int scroll = before + under > width ? before + under - width : 0;
  // Whole characters only: one that starts left of the scroll is left out.
  std::size_t at = 0;
  int cells = 0;
  while (at < text.size() && cells < scroll) {
    std::size_t n;
    (void)utf8_decode_sv(text.substr(at), n);
    cells += static_cast<int>(con_text_cells(text.substr(at, n)));
    at += n;
  }
  const int end = vd_x + width;
  vd_repeat(' ', cells - scroll);
  while (vd_x < end) {
    if (at >= text.size()) {
      const bool cursor = at == static_cast<std::size_t>(xpos);
      if (cursor) vd_reverse(true);
      vd_put(' ');
      if (cursor) vd_reverse(false);
      ++at;  // one reversed blank at most
      continue;
    }
    std::size_t n;
    (void)utf8_decode_sv(text.substr(at), n);
    if (static_cast<int>(con_text_cells(text.substr(at, n))) > end - vd_x) break;  // a wide one, one cell left
    const bool cursor = at == static_cast<std::size_t>(xpos);
    if (cursor) vd_reverse(true);
    (void)vd_text(text.data() + at, static_cast<int>(n), end - vd_x);
    if (cursor) vd_reverse(false);
    at += n;
  }
  vd_repeat(' ', end - vd_x);
}

void vd_textentry(const vwt_textentry* e, int x, int y, bool focused) {
  int width = e->head.width;
  for (int r = 0; r < e->head.height; ++r) {
    if (!vd_row_ok(y + r)) continue;
    const char* row = e->text != nullptr ? e->text + r * (e->length + 1) : nullptr;
    int len = vd_len(row, e->length);
    vd_goto(x, y + r);
    if (e->state == VWT_TEXTENTRY_EDITING && r == e->ypos) {
      vd_reverse(false);
      vd_put('>');
      vd_entry_editing(e, row, len, width);
      vd_put('<');
    } else {
      vd_reverse(focused && r == e->ypos);
      vd_put('|');
      int n = vd_text(row, len, width);
      vd_repeat(' ', width - n);
      vd_put('|');
      vd_reverse(false);
    }
  }
}

void vd_icon(const vwt_icon* icon, int x, int y, bool focused) {
  vd_reverse(focused);
  if (icon->textmap != nullptr) {
    for (int r = 0; r < 3; ++r) {
      if (!vd_row_ok(y + r)) continue;
      vd_goto(x, y + r);
      for (int c = 0; c < 3; ++c) vd_put(icon->textmap[r * 3 + c]);
    }
  }
  if (icon->title != nullptr && vd_row_ok(y + 3)) {
    int cells = vd_text_cells(icon->title, VD_ANY, VD_ANY);
    // Started at the picture's column, a long title would run over the
    // title of the icon to its right ("Network setuprocesses").
    vd_goto(vwt_icon_title_column(x, cells, vwt_st.width), y + 3);
    vd_text(icon->title, VD_ANY, cells);
  }
}

void vd_widget(const vwt_window* w, vwt_widget* widget, vwt_look look, bool focused) {
  if (look == VWT_LOOK_INACTIVE) focused = false;
  u8 c = look == VWT_LOOK_INACTIVE ? VWT_COLOR_INACTIVE : (focused ? VWT_COLOR_FOCUSED : VWT_COLOR_ACTIVE);
  int x = vd_widget_x(w, widget);
  int y = vd_widget_y(w, widget);
  vd_color(c);
  vd_reverse(false);
  switch (widget->type) {
    case VWT_SEPARATOR:
      if (vd_row_ok(y)) {
        vd_goto(x, y);
        vd_repeat('-', widget->width);
      }
      break;
    case VWT_LABEL:
      vd_label(reinterpret_cast<const vwt_label*>(widget), x, y);
      break;
    case VWT_BUTTON:
      if (vd_row_ok(y)) {
        vd_reverse(focused);
        vd_goto(x, y);
        vd_put('[');
        vd_text(reinterpret_cast<const vwt_button*>(widget)->text, VD_ANY, widget->width);
        vd_put(']');
      }
      break;
    case VWT_HYPERLINK:
      // Light cyan on blue when focused, blue on light cyan otherwise, in
      // every window.
      if (vd_row_ok(y)) {
        vd_color(VWT_COLOR_LINK);
        vd_reverse(!focused);
        vd_goto(x, y);
        vd_text(reinterpret_cast<const vwt_hyperlink*>(widget)->text, VD_ANY, widget->width);
      }
      break;
    case VWT_TEXTENTRY:
      vd_textentry(reinterpret_cast<const vwt_textentry*>(widget), x, y, focused);
      break;
    case VWT_ICON:
      vd_icon(reinterpret_cast<const vwt_icon*>(widget), x, y, focused);
      break;
    default:  // bitmaps are not shown on the console
      break;
  }
  vd_reverse(false);
}

// all_focused (the window being moved) marks the labels and separators too:
// the whole window shows in the focus colour.
void vd_widgets(const vwt_window* w, vwt_look look, bool all_focused) {
  for (vwt_widget* i = w->passive; i != nullptr; i = i->next) vd_widget(w, i, look, all_focused);
  for (vwt_widget* i = w->active; i != nullptr; i = i->next) vd_widget(w, i, look, all_focused || i == w->focused);
}

void vd_window_framed(const vwt_window* w, vwt_look look, bool all_focused) {
  int x = w->x;
  int y = w->y;
  int width = w->width;
  int height = w->height;
  if (y + 1 >= vd_end) return;
  vd_color(look == VWT_LOOK_INACTIVE ? VWT_COLOR_INACTIVE : VWT_COLOR_ACTIVE);
  vd_reverse(false);
  if (vd_row_ok(y + 1)) {
    vd_goto(x, y + 1);
    vd_put('+');
    // The title button's cells ("[" title "]") are drawn with the widgets.
    vd_goto(x + 1 + vd_text_cells(w->title, VD_ANY, w->title_button.head.width) + 2, y + 1);
    vd_repeat('-', (x + width - 3) - vd_x + 1);
    vd_goto(x + width + 1, y + 1);
    vd_put('+');
  }
  for (int r = y + 2; r < y + 2 + height; ++r) {
    if (!vd_row_ok(r)) continue;
    vd_goto(x, r);
    vd_put('|');
    vd_goto(x + width + 1, r);
    vd_put('|');
  }
  if (vd_row_ok(y + height + 2)) {
    vd_goto(x, y + height + 2);
    vd_put('+');
    vd_repeat('-', width);
    vd_put('+');
  }
  vd_widgets(w, look, all_focused);
}

void vd_fill_content(const vwt_window* w, u8 color) {
  for (int r = w->y + 2; r < w->y + 2 + w->height; ++r) vd_fill_row(w->x + 1, r, w->width, color);
}

void vd_dialog(const vwt_window* d) {
  int x = d->x;
  int y = d->y;
  int width = d->width;
  int height = d->height;
  vd_clip_screen();
  vd_color(VWT_COLOR_ACTIVE);
  vd_reverse(false);
  vd_goto(x, y + 1);
  vd_put('+');
  vd_repeat('-', width);
  vd_put('+');
  for (int r = y + 2; r < y + 2 + height; ++r) {
    vd_goto(x, r);
    vd_put('|');
    vd_repeat(' ', width);
    vd_put('|');
  }
  vd_goto(x, y + height + 2);
  vd_put('+');
  vd_repeat('-', width);
  vd_put('+');
  vd_widgets(d, VWT_LOOK_DIALOG, false);
}

void vd_dropdown(const vwt_menu* m, int title_x) {
  int w = vwt_st.width;
  int x0 = title_x + VWT_DROPDOWN_WIDTH > w ? w - VWT_DROPDOWN_WIDTH : title_x;
  for (int i = 0; i < m->item_count; ++i) {
    const vwt_menu_item& item = m->items[i];
    bool highlighted = i == m->active_item;
    vd_color(highlighted ? VWT_COLOR_FOCUSED : VWT_COLOR_ACTIVE);
    vd_reverse(!highlighted);
    vd_goto(x0, i + 1);
    if (vwt_is_separator_item(item)) {
      vd_repeat('-', VWT_DROPDOWN_WIDTH);
    } else {
      vd_text(item.text, VD_ANY, VD_ANY);
    }
    // Longer texts are not cut.
    vd_repeat(' ', x0 + VWT_DROPDOWN_WIDTH - vd_x);
  }
  vd_goto(title_x, 0);
  vd_color(VWT_COLOR_ACTIVE);
  vd_reverse(false);
}

// The open menu's title shows white on blue, the others blue on white.
void vd_bar_menu(const vwt_menu* m) {
  if (m == vwt_st.open_menu) vd_dropdown(m, vd_x);
  vd_text(m->title, m->title_len, VD_ANY);
  vd_put(' ');
  vd_color(VWT_COLOR_ACTIVE);
  vd_reverse(true);
}

}  // namespace

int vwt_icon_title_column(int icon_column, int title_len, int screen_width) {
  int x = icon_column + 1 - title_len / 2;
  if (x + title_len > screen_width) x = screen_width - title_len;
  return x < 0 ? 0 : x;
}

void vwt_draw_clear_screen() {
  con_set_color(VWT_COLOR_DESKTOP);
  con_set_reverse(0);
  vd_clip_screen();
  for (int r = 0; r < vwt_st.height; ++r) vd_fill_row(0, r, vwt_st.width, VWT_COLOR_DESKTOP);
}

void vwt_draw_menubar() {
  int w = vwt_st.width;
  const vwt_menu* desk = vwt_st.menubar;
  vd_color(VWT_COLOR_ACTIVE);
  vd_reverse(true);
  vd_goto(0, 0);
  vd_put(' ');
  for (const vwt_menu* m = desk->next; m != nullptr; m = m->next) vd_bar_menu(m);
  // "Desktop" and the space after it end in the last column.
  const int desk_cells = vd_text_cells(desk->title, desk->title_len, VD_ANY);
  int desk_x = w - desk_cells - 1;
  if (vd_x + desk_cells + 1 < w) {
    vd_repeat(' ', desk_x - vd_x);
  } else {
    vd_goto(desk_x, 0);
  }
  vd_bar_menu(desk);
  vd_reverse(false);
}

void vwt_draw_full(int first, int end) {
  vd_clip(first, end);
  for (int r = first; r < end; ++r) vd_fill_row(0, r, vwt_st.width, VWT_COLOR_DESKTOP);

  vwt_window* desk = &vwt_st.desktop;
  vd_widgets(desk, vwt_st.top == nullptr ? VWT_LOOK_ACTIVE : VWT_LOOK_INACTIVE, false);

  if (vwt_st.top != nullptr) {
    vwt_window* bottom = vwt_st.top;
    while (bottom->next != nullptr) bottom = bottom->next;
    for (vwt_window* w = bottom; w != vwt_st.top; w = w->prev) {
      vd_fill_content(w, VWT_COLOR_INACTIVE);
      vd_window_framed(w, VWT_LOOK_INACTIVE, false);
    }
    vd_fill_content(vwt_st.top, VWT_COLOR_ACTIVE);
    vd_window_framed(vwt_st.top, VWT_LOOK_ACTIVE, vwt_st.move_mode != 0);
  }

  if (vwt_st.dialog != nullptr) vd_dialog(vwt_st.dialog);
  vwt_draw_menubar();
}

void vwt_draw_window_widgets(vwt_window* w, vwt_look look) {
  vd_clip_screen();
  vd_widgets(w, look, false);
}

void vwt_draw_dialog(vwt_window* d) { vd_dialog(d); }

void vwt_draw_single(vwt_widget* widget) {
  if (widget == nullptr || vwt_st.move_mode != 0) return;
  vwt_window* w = widget->window;
  if (w == nullptr) return;
  vwt_look look;
  if (w == vwt_st.dialog) {
    look = VWT_LOOK_DIALOG;
  } else if (vwt_st.dialog == nullptr && (w == vwt_st.top || w == &vwt_st.desktop)) {
    look = VWT_LOOK_ACTIVE;
  } else {
    return;
  }
  vd_clip_screen();
  vd_widget(w, widget, look, widget == w->focused);
}
