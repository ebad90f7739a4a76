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
#include <cstring>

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

// At most max characters of text, stopping at a NUL; returns how many.
int vd_text(const char* text, int max) {
  int n = 0;
  if (text == nullptr) return 0;
  while (n < max && text[n] != '\0') vd_put(text[n++]);
  return n;
}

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
  for (int r = 0; r < l->head.height; ++r) {
    if (!vd_row_ok(y + r)) continue;
    vd_goto(x, y + r);
    const char* row = l->text != nullptr ? l->text + r * l->head.width : nullptr;
    int n = vd_text(row, l->head.width);
    vd_repeat(' ', l->head.width - n);
  }
}

// Length of row r's text, never past its own cells.
int vd_entry_row_len(const vwt_textentry* e, const char* row) {
  if (row == nullptr) return 0;
  int n = 0;
  while (n < e->length && row[n] != '\0') ++n;
  return n;
}

void vd_textentry(const vwt_textentry* e, int x, int y, bool focused) {
  int width = e->head.width;
  int scroll = e->xpos >= width - 1 ? e->xpos - width + 1 : 0;
  for (int r = 0; r < e->head.height; ++r) {
    if (!vd_row_ok(y + r)) continue;
    const char* row = e->text != nullptr ? e->text + r * (e->length + 1) : nullptr;
    int len = vd_entry_row_len(e, row);
    vd_goto(x, y + r);
    if (e->state == VWT_TEXTENTRY_EDITING && r == e->ypos) {
      vd_reverse(false);
      vd_put('>');
      // Cells from the row's first NUL on show as spaces, so bytes a
      // program left behind a shorter text stay hidden.
      for (int i = 0; i < width; ++i) {
        int idx = scroll + i;
        bool cursor = idx == e->xpos;
        if (cursor) vd_reverse(true);
        vd_put(idx < len ? row[idx] : ' ');
        if (cursor) vd_reverse(false);
      }
      vd_put('<');
    } else {
      vd_reverse(focused && r == e->ypos);
      vd_put('|');
      int n = vd_text(row, width < len ? width : len);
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
    int len = static_cast<int>(std::strlen(icon->title));
    // Started at the picture's column, a long title would run over the
    // title of the icon to its right ("Network setuprocesses").
    vd_goto(vwt_icon_title_column(x, len, vwt_st.width), y + 3);
    vd_text(icon->title, len);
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
        vd_text(reinterpret_cast<const vwt_button*>(widget)->text, widget->width);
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
        vd_text(reinterpret_cast<const vwt_hyperlink*>(widget)->text, widget->width);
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
    vd_goto(x + 1 + w->title_len + 2, y + 1);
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
      vd_text(item.text, 255);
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
  vd_text(m->title, m->title_len);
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
  int desk_x = w - desk->title_len - 1;
  if (vd_x + desk->title_len + 1 < w) {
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
