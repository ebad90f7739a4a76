// Toolkit core: the window stack, the dialog and the menu bar, the keyboard
// (focus, activation, menus, moving windows), the events sent to programs,
// and deciding what to redraw.
//
// Everything happens in the poll handler of the "VWT Velmora GUI" process:
// it reads every waiting key (stopping after a line entry's Enter until its
// owner has handled the line), then serves the cheapest redraw that covers
// what was asked for since the last step, then flushes the console once.
// Programs' calls only set pending bits or queue widgets, except
// vwt_window_redraw, which draws at once.
#include "toolkit/vwt.h"

#include <cstring>

#include "kernel/check.h"
#include "toolkit/vwt_internal.h"

vwt_state vwt_st;

u8 vwt_ev_keypress;
u8 vwt_ev_widget_activate;
u8 vwt_ev_widget_select;
u8 vwt_ev_hyperlink_activate;
u8 vwt_ev_menu_select;
u8 vwt_ev_window_close;
u8 vwt_ev_spare1;
u8 vwt_ev_spare2;

namespace {

void vwt_poll();
void vwt_gui_event(u8, ek_data) {}

ek_process vwt_gui_process = ek_process_record("VWT Velmora GUI", vwt_gui_event, vwt_poll);

const char vwt_no_windows[] = "(No windows)";

bool vwt_in_stack(const vwt_window* w) {
  for (const vwt_window* s = vwt_st.top; s != nullptr; s = s->next) {
    if (s == w) return true;
  }
  return false;
}

void vwt_unlink(vwt_window* w) {
  if (w->prev != nullptr) w->prev->next = w->next;
  if (w->next != nullptr) w->next->prev = w->prev;
  if (vwt_st.top == w) vwt_st.top = w->next;
  w->next = nullptr;
  w->prev = nullptr;
}

void vwt_fill_desktop_menu() {
  vwt_menu* m = &vwt_st.desktop_menu;
  m->item_count = 0;
  if (vwt_st.top == nullptr) {
    vwt_menu_add_item(m, vwt_no_windows);
    return;
  }
  for (vwt_window* w = vwt_st.top; w != nullptr; w = w->next) vwt_menu_add_item(m, w->title);
}

void vwt_button_init(vwt_button* b, vwt_window* w, u8 x, u8 width, const char* text) {
  b->head = vwt_head_record(VWT_BUTTON, x, VWT_TITLE_ROW, width, 1);
  b->text = text;
  vwt_add_widget(w, &b->head);
}

void vwt_add_title_buttons(vwt_window* w) {
  vwt_button_init(&w->title_button, w, 0, w->title_len, w->title);
  vwt_button_init(&w->close_button, w, static_cast<u8>(w->width - 3), 1, "x");
}

// Centred when it fits, else at the top-left corner (which may leave part of
// it off the screen; drawing drops what falls outside).
void vwt_place(vwt_window* w, u8 width, u8 height, const char* title) {
  int sw = vwt_st.width;
  int sh = vwt_st.height;
  w->x = width < sw - 2 ? static_cast<u8>((sw - width - 2) / 2) : 0;
  w->y = height < sh - 3 ? static_cast<u8>((sh - height - 3) / 2) : 0;
  w->width = width;
  w->height = height;
  w->title = title;
  w->title_len = vwt_text_len(title);
  w->next = nullptr;
  w->prev = nullptr;
  w->focused = nullptr;
  w->passive = nullptr;
  w->active = nullptr;
  w->owner = ek_current != nullptr ? ek_current->id : EK_ID_ALL;
}

// The frame on the screen, as moving keeps it (right column x + width + 1
// and bottom row y + height + 2 inside); one larger than the screen starts
// at its top-left corner. Needed after the screen shrinks: drawing clips
// rows only, and a frame past the last column would not show at all.
void vwt_keep_inside(vwt_window* w) {
  int sw = vwt_st.width;
  int sh = vwt_st.height;
  if (w->x + w->width + 1 >= sw) w->x = static_cast<u8>(sw - w->width - 2 > 0 ? sw - w->width - 2 : 0);
  if (w->y + w->height + 2 >= sh) w->y = static_cast<u8>(sh - w->height - 3 > 0 ? sh - w->height - 3 : 0);
}

void vwt_queue_to(u8 receiver, u8 ev, void* data) { (void)ek_queue_event(receiver, ev, data); }

vwt_window* vwt_target() {
  if (vwt_st.dialog != nullptr) return vwt_st.dialog;
  if (vwt_st.top != nullptr) return vwt_st.top;
  return &vwt_st.desktop;
}

void vwt_set_focus(vwt_window* w, vwt_widget* f) {
  if (w->focused == f) return;
  w->focused = f;
  // Buttons and links hear the selection under their own name too; all the
  // names are one number, so their owner gets it twice.
  if (f->type == VWT_HYPERLINK) vwt_queue_to(w->owner, VWT_EV_HYPERLINK_SELECT, f);
  if (f->type == VWT_BUTTON) vwt_queue_to(w->owner, VWT_EV_BUTTON_SELECT, f);
  vwt_widget_redraw(f);
  vwt_queue_to(w->owner, VWT_EV_WIDGET_SELECT, f);
}

void vwt_start_editing(vwt_textentry* e) {
  e->state = VWT_TEXTENTRY_EDITING;
  vwt_textentry_input(0, e);
}

u8 vwt_activate(vwt_widget* f) {
  vwt_window* top = vwt_st.top;
  if (top != nullptr && f == &top->close_button.head) {
    vwt_queue_to(top->owner, VWT_EV_WINDOW_CLOSE, top);
    vwt_window_close(top);
    return VWT_REDRAW_ALL;
  }
  if (top != nullptr && f == &top->title_button.head) {
    vwt_st.move_mode = 1;
    return VWT_REDRAW_ALL;
  }
  switch (f->type) {
    case VWT_BUTTON:
      vwt_queue_to(vwt_owner_of(f), VWT_EV_BUTTON_ACTIVATE, f);
      return 0;
    case VWT_ICON: {
      u8 target = reinterpret_cast<vwt_icon*>(f)->target;
      vwt_queue_to(target != EK_ID_ALL ? target : vwt_st.desktop.owner, VWT_EV_WIDGET_ACTIVATE, f);
      return 0;
    }
    case VWT_HYPERLINK:
      vwt_queue_to(EK_ID_ALL, VWT_EV_HYPERLINK_ACTIVATE, f);
      return 0;
    case VWT_TEXTENTRY: {
      auto* e = reinterpret_cast<vwt_textentry*>(f);
      if (e->state == VWT_TEXTENTRY_EDITING) {
        vwt_activate_editing_entry(e);
      } else {
        vwt_start_editing(e);
        vwt_widget_redraw(f);
      }
      return VWT_REDRAW_WIDGETS;
    }
    default:
      vwt_queue_to(vwt_owner_of(f), VWT_EV_WIDGET_ACTIVATE, f);
      return 0;
  }
}

void vwt_open_in_bar(vwt_menu* m) {
  vwt_st.open_menu = m;
  m->active_item = 0;
}

u8 vwt_menu_choose() {
  vwt_menu* m = vwt_st.open_menu;
  vwt_st.open_menu = nullptr;
  if (m == &vwt_st.desktop_menu) {
    if (m->active_item < m->item_count) {
      const char* text = m->items[m->active_item].text;
      for (vwt_window* w = vwt_st.top; w != nullptr; w = w->next) {
        if (w->title == text) {
          vwt_window_open(w);
          return VWT_REDRAW_ALL;
        }
      }
    }
    return VWT_REDRAW_MENU_AREA;
  }
  vwt_queue_to(EK_ID_ALL, VWT_EV_MENU_SELECT, m);
  return VWT_REDRAW_MENU_AREA;
}

u8 vwt_menu_key(u8 key) {
  vwt_menu* m = vwt_st.open_menu;
  if (m->item_count > vwt_st.highest_menu) vwt_st.highest_menu = m->item_count;
  u8 n = m->item_count;
  switch (key) {
    case VWT_KEY_DOWN:
      if (n != 0) {
        u8 a = m->active_item + 1 < n ? static_cast<u8>(m->active_item + 1) : 0;
        // One step past a separator only: two separators in a row are not a
        // menu anyone builds.
        if (vwt_is_separator_item(m->items[a])) a = a + 1 < n ? static_cast<u8>(a + 1) : 0;
        m->active_item = a;
      }
      return VWT_REDRAW_MENUS;
    case VWT_KEY_UP:
      if (n != 0) {
        u8 a = m->active_item == 0 || m->active_item >= n ? static_cast<u8>(n - 1) : static_cast<u8>(m->active_item - 1);
        if (vwt_is_separator_item(m->items[a])) a = a == 0 ? static_cast<u8>(n - 1) : static_cast<u8>(a - 1);
        m->active_item = a;
      }
      return VWT_REDRAW_MENUS;
    case VWT_KEY_RIGHT:
      vwt_open_in_bar(m->next != nullptr ? m->next : vwt_st.menubar);
      return VWT_REDRAW_MENU_AREA;
    case VWT_KEY_LEFT: {
      vwt_menu* prev = nullptr;
      vwt_menu* last = vwt_st.menubar;
      for (vwt_menu* i = vwt_st.menubar; i != nullptr; i = i->next) {
        if (i->next == m) prev = i;
        last = i;
      }
      vwt_open_in_bar(prev != nullptr ? prev : last);
      return VWT_REDRAW_MENU_AREA;
    }
    case VWT_KEY_MENU:
      vwt_st.open_menu = nullptr;
      return VWT_REDRAW_MENU_AREA;
    case VWT_KEY_ENTER:
      return vwt_menu_choose();
    default:
      return 0;
  }
}

void vwt_dispatch(u8 key) {
  vwt_window* t = vwt_target();
  vwt_widget* f = t->focused;
  auto* entry = f != nullptr && f->type == VWT_TEXTENTRY ? reinterpret_cast<vwt_textentry*>(f) : nullptr;

  // Cancel closes an open menu; with nothing to cancel it is nobody's key.
  if (key == VWT_KEY_CANCEL) {
    if (vwt_st.open_menu != nullptr) vwt_st.pending |= vwt_menu_key(VWT_KEY_MENU);
    return;
  }
  // The menu bar stays reachable from an entry being edited (the shell's
  // line, an address being typed): the editing ends first, as with Tab, and
  // the entry keeps the focus. Under a dialog the menu key does nothing.
  if (key == VWT_KEY_MENU && vwt_st.dialog == nullptr && entry != nullptr && entry->state == VWT_TEXTENTRY_EDITING) {
    entry->state = VWT_TEXTENTRY_IDLE;
    vwt_widget_redraw(f);
  }
  // An entry being edited takes every other key, Tab and the cursor keys
  // included.
  if (entry != nullptr && entry->state == VWT_TEXTENTRY_EDITING) {
    vwt_textentry_input(key, entry);
    vwt_widget_redraw(f);
    return;
  }
  if (vwt_st.open_menu != nullptr) {
    vwt_st.pending |= vwt_menu_key(key);
    return;
  }
  switch (key) {
    case VWT_KEY_FOCUS_PREV:
      vwt_focus_move(t, true);
      return;
    case VWT_KEY_NEXT_WINDOW:
      if (vwt_st.top != nullptr) {
        vwt_window* bottom = vwt_st.top;
        while (bottom->next != nullptr) bottom = bottom->next;
        vwt_window_open(bottom);
      }
      return;
    case VWT_KEY_MENU:
      if (vwt_st.dialog == nullptr) {
        // Always the first menu of the bar ("Velmora", the first added after
        // "Desktop"), not the last one used: a key sequence learned once
        // must land in the same menu every time.
        vwt_st.open_menu = vwt_st.menubar->next != nullptr ? vwt_st.menubar->next : vwt_st.menubar;
        vwt_st.open_menu->active_item = 0;
        vwt_st.pending |= VWT_REDRAW_MENUS;
      }
      return;
    case VWT_KEY_TAB:
      vwt_focus_move(t, false);
      return;
    default:
      break;
  }
  if (key == VWT_KEY_ENTER && f != nullptr) {
    vwt_st.pending |= vwt_activate(f);
    return;
  }
  if (entry != nullptr) {
    vwt_start_editing(entry);
    vwt_textentry_input(key, entry);
    vwt_widget_redraw(f);
    return;
  }
  if (f != nullptr) {
    vwt_widget_redraw(f);
    t->focused = nullptr;
  }
  ek_deliver_now(t->owner, VWT_EV_KEYPRESS, vwt_key_data(key));
}

// The frame must stay on the screen: bottom row y + height + 2 and right
// column x + width + 1 stop at the last row and column.
void vwt_move_key(u8 key) {
  vwt_window* w = vwt_st.top;
  vwt_st.pending = VWT_REDRAW_ALL;
  if (w == nullptr) {
    vwt_st.move_mode = 0;
    return;
  }
  switch (key) {
    case VWT_KEY_DOWN:
      if (w->y + 1 + w->height + 2 < vwt_st.height) ++w->y;
      break;
    case VWT_KEY_RIGHT:
      if (w->x + 1 + w->width + 1 < vwt_st.width) ++w->x;
      break;
    case VWT_KEY_LEFT:
      if (w->x > 0) --w->x;
      break;
    case VWT_KEY_UP:
      if (w->y > 0) --w->y;
      break;
    default:
      vwt_st.move_mode = 0;
      break;
  }
}

bool vwt_keys_held() {
  if (vwt_st.held_line == nullptr) return false;
  if (ek_event_queued(VWT_EV_WIDGET_ACTIVATE, vwt_st.held_line)) return true;
  vwt_st.held_line = nullptr;
  return false;
}

// The widgets of the dialog, else of the top window, in their own colours.
void vwt_draw_target_widgets() {
  if (vwt_st.dialog != nullptr) {
    vwt_draw_dialog(vwt_st.dialog);
  } else if (vwt_st.top != nullptr) {
    vwt_draw_window_widgets(vwt_st.top, VWT_LOOK_ACTIVE);
  }
}

// Only a full redraw covers every widget. After a menu-area or menu-bar
// redraw, the window or the widgets asked for in the same step are drawn
// too, or they would be lost: with F10 F10 Tab in one burst the menu's rows
// are repainted and then the two icons whose focus changed. Under a menu
// that stays open they are drawn first and the menu bar with its drop-down
// again over them.
void vwt_serve_pending() {
  u8 p = vwt_st.pending;
  if (p & VWT_REDRAW_ALL) {
    vwt_draw_full(1, vwt_st.height);
  } else {
    const bool area = (p & VWT_REDRAW_MENU_AREA) != 0;
    const bool widgets = (p & (VWT_REDRAW_WINDOW | VWT_REDRAW_WIDGETS)) != 0;
    if (area) vwt_draw_full(1, vwt_st.highest_menu + 1);
    if (p & VWT_REDRAW_WINDOW) {
      vwt_draw_target_widgets();
    } else if (p & VWT_REDRAW_WIDGETS) {
      for (u8 i = 0; i < vwt_st.queue_count; ++i) vwt_draw_single(vwt_st.queue[i]);
    }
    // The menu bar last, over anything just drawn under its drop-down (the
    // menu-area redraw has drawn it already when nothing came after).
    if (((p & VWT_REDRAW_MENUS) != 0 && !area) || (widgets && vwt_st.open_menu != nullptr)) vwt_draw_menubar();
  }
  vwt_st.pending = 0;
  vwt_st.queue_count = 0;
}

void vwt_poll() {
  vwt_st.highest_menu = vwt_st.open_menu != nullptr ? vwt_st.open_menu->item_count : 0;
  // Moving draws the whole screen on every key. A full redraw asked for in
  // between (a resize, which has just cleared the screen, or a window
  // opened or closed) is still done: the screen would stay as it was, or
  // blank, until the next key.
  if (vwt_st.move_mode != 0) {
    vwt_st.pending &= VWT_REDRAW_ALL;
    vwt_st.queue_count = 0;
  }
  // A title button activated by one key puts the keys after it in the same
  // step into move mode.
  while (!vwt_keys_held() && con_key_pending() != 0) {
    u8 key = con_get_key();
    if (vwt_st.move_mode != 0) {
      vwt_move_key(key);
    } else {
      vwt_dispatch(key);
    }
  }
  vwt_serve_pending();
  con_flush();
}

}  // namespace

u8 vwt_owner_of(const vwt_widget* widget) {
  return widget->window != nullptr ? widget->window->owner : vwt_target()->owner;
}

void vwt_focus_move(vwt_window* w, bool backward) {
  vwt_widget* head = w->active;
  if (head == nullptr) return;
  vwt_widget* f = w->focused != nullptr ? w->focused : head;
  vwt_widget_redraw(f);
  if (backward) {
    f = f->next;
  } else if (f == head) {
    while (f->next != nullptr) f = f->next;
  } else {
    vwt_widget* before = nullptr;
    for (vwt_widget* i = head; i != nullptr; i = i->next) {
      if (i->next == f) {
        before = i;
        break;
      }
    }
    f = before;
  }
  if (f == nullptr) f = head;
  vwt_set_focus(w, f);
}

void vwt_activate_line(vwt_textentry* entry) {
  // A lost event (full queue) holds nothing: the keys would wait for ever.
  if (ek_queue_event(vwt_owner_of(&entry->head), VWT_EV_WIDGET_ACTIVATE, entry) == 0) vwt_st.held_line = entry;
}

void vwt_activate_editing_entry(vwt_textentry* entry) {
  entry->state = VWT_TEXTENTRY_IDLE;
  vwt_queue_to(vwt_owner_of(&entry->head), VWT_EV_WIDGET_ACTIVATE, entry);
  vwt_widget_redraw(&entry->head);
}

void vwt_init() {
  vwt_st = vwt_state{};
  vwt_gui_process = ek_process_record("VWT Velmora GUI", vwt_gui_event, vwt_poll);
  vwt_st.gui_pid = ek_launch(&vwt_gui_process);

  vwt_menu_new(&vwt_st.desktop_menu, "Desktop");
  vwt_st.menubar = &vwt_st.desktop_menu;
  vwt_fill_desktop_menu();

  con_screen_size(&vwt_st.width, &vwt_st.height);
  vwt_draw_clear_screen();

  vwt_st.desktop.owner = vwt_st.gui_pid;

  vwt_ev_keypress = ek_new_event_number();
  vwt_ev_widget_activate = ek_new_event_number();
  vwt_ev_widget_select = ek_new_event_number();
  vwt_ev_hyperlink_activate = ek_new_event_number();
  vwt_ev_menu_select = ek_new_event_number();
  vwt_ev_window_close = ek_new_event_number();
  vwt_ev_spare1 = ek_new_event_number();
  vwt_ev_spare2 = ek_new_event_number();

  vwt_st.move_mode = 0;
  vwt_st.pending = VWT_REDRAW_ALL;
}

void vwt_window_new(vwt_window* w, u8 width, u8 height, const char* title) {
  if (w == nullptr) return;
  // Its links would be cleared while the stack still goes through it: the
  // windows below it would be lost, or the stack would become a loop.
  ek_check(!vwt_in_stack(w), "a window is built anew only while it is closed");
  vwt_place(w, width, height, title);
  vwt_add_title_buttons(w);
}

void vwt_dialog_new(vwt_window* d, u8 width, u8 height) {
  if (d == nullptr) return;
  vwt_place(d, width, height, nullptr);
  d->close_button = vwt_button{};
  d->title_button = vwt_button{};
}

void vwt_window_clear(vwt_window* w) {
  if (w == nullptr) return;
  w->passive = nullptr;
  w->active = nullptr;
  w->focused = nullptr;
  // A dialog has no title row: giving it the two buttons back would put
  // focusable buttons with no text on its frame.
  if (w->title_button.head.type == VWT_BUTTON) vwt_add_title_buttons(w);
}

void vwt_add_widget(vwt_window* w, vwt_widget* widget) {
  if (w == nullptr || widget == nullptr) return;
  widget->window = w;
  bool passive = widget->type == VWT_SEPARATOR || widget->type == VWT_LABEL;
  vwt_widget** list = passive ? &w->passive : &w->active;
  // Linked twice, the list would become a loop that every redraw and every
  // Tab follows for ever.
  for (const vwt_widget* x = *list; x != nullptr; x = x->next) {
    ek_check(x != widget, "a widget is added to its window once (vwt_window_new empties the window)");
  }
  widget->next = *list;
  *list = widget;
}

void vwt_window_open(vwt_window* w) {
  if (w == nullptr) return;
  // A window closed before the screen shrank comes back inside it.
  vwt_keep_inside(w);
  if (vwt_st.top != w) {
    if (vwt_in_stack(w)) vwt_unlink(w);
    w->prev = nullptr;
    w->next = vwt_st.top;
    if (vwt_st.top != nullptr) vwt_st.top->prev = w;
    vwt_st.top = w;
  }
  vwt_fill_desktop_menu();
  vwt_st.pending |= VWT_REDRAW_ALL;
}

void vwt_window_close(vwt_window* w) {
  if (w == nullptr || !vwt_in_stack(w)) return;
  vwt_unlink(w);
  vwt_fill_desktop_menu();
  vwt_st.pending |= VWT_REDRAW_ALL;
}

void vwt_window_redraw(vwt_window* w) {
  if (w == nullptr || vwt_st.move_mode != 0) return;
  if (w == vwt_st.dialog) {
    vwt_draw_dialog(w);
  } else if (vwt_st.dialog == nullptr && w == vwt_st.top) {
    // Drawn now it would cover the open drop-down; the poll step draws it
    // under the menu instead of dropping it.
    if (vwt_st.open_menu != nullptr) {
      vwt_st.pending |= VWT_REDRAW_WINDOW;
    } else {
      vwt_draw_window_widgets(w, VWT_LOOK_ACTIVE);
    }
  }
}

void vwt_dialog_open(vwt_window* d) {
  vwt_st.dialog = d;
  vwt_st.pending |= VWT_REDRAW_WINDOW;
}

void vwt_dialog_close() {
  vwt_st.dialog = nullptr;
  vwt_st.pending |= VWT_REDRAW_ALL;
}

void vwt_widget_redraw(vwt_widget* widget) {
  if (widget == nullptr || vwt_st.move_mode != 0) return;
  if (vwt_st.queue_count == VWT_REDRAW_QUEUE_SIZE) {
    vwt_st.pending |= VWT_REDRAW_WINDOW;
    return;
  }
  vwt_st.pending |= VWT_REDRAW_WIDGETS;
  for (u8 i = 0; i < vwt_st.queue_count; ++i) {
    if (vwt_st.queue[i] == widget) return;
  }
  vwt_st.queue[vwt_st.queue_count++] = widget;
}

void vwt_menu_new(vwt_menu* m, const char* title) {
  if (m == nullptr) return;
  m->next = nullptr;
  m->title = title;
  m->title_len = vwt_text_len(title);
  m->item_count = 0;
  m->active_item = 0;
}

u8 vwt_menu_add_item(vwt_menu* m, const char* text) {
  if (m == nullptr || m->item_count >= VWT_MENU_ITEMS) return 0;
  u8 i = m->item_count;
  m->items[i] = vwt_menu_item{text, vwt_text_len(text)};
  m->item_count = static_cast<u8>(i + 1);
  return i;
}

void vwt_menu_add(vwt_menu* m) {
  if (m == nullptr) return;
  vwt_menu* last = nullptr;
  for (vwt_menu* i = vwt_st.menubar; i != nullptr; i = i->next) {
    if (i == m) return;
    last = i;
  }
  m->next = nullptr;
  last->next = m;
  vwt_st.pending |= VWT_REDRAW_MENU_AREA;
}

void vwt_menu_remove(vwt_menu* m) {
  if (m == nullptr || m == vwt_st.menubar) return;
  for (vwt_menu* i = vwt_st.menubar; i != nullptr; i = i->next) {
    if (i->next != m) continue;
    i->next = m->next;
    m->next = nullptr;
    // Left open, it would keep taking the keys while no longer in the bar.
    // Its drop-down is repainted by a full redraw: the menu-area redraw
    // covers only the rows of a menu still open at the next poll step.
    if (vwt_st.open_menu == m) {
      vwt_st.open_menu = nullptr;
      vwt_st.pending |= VWT_REDRAW_ALL;
    }
    vwt_st.pending |= VWT_REDRAW_MENU_AREA;
    return;
  }
}

// Icons fill columns from the bottom right upwards, the icon added last
// first; a column ends when the next row would go above the desktop (the u8
// row wraps to a value of at least the screen height).
void vwt_arrange_icons() {
  u8 w = vwt_st.width;
  u8 h = vwt_st.height;
  u8 x = static_cast<u8>(w - 6);
  u8 y = static_cast<u8>(h - 7);
  for (vwt_widget* i = vwt_st.desktop.active; i != nullptr; i = i->next) {
    i->x = x;
    i->y = y;
    y = static_cast<u8>(y - 5);
    if (y >= h) {
      y = static_cast<u8>(h - 7);
      x = static_cast<u8>(x - 16);
    }
  }
}

void vwt_desktop_add_icon(vwt_icon* icon, u8 pid) {
  if (icon == nullptr) return;
  icon->target = pid;
  vwt_add_widget(&vwt_st.desktop, &icon->head);
  vwt_arrange_icons();
}

u8 vwt_screen_width() { return vwt_st.width; }
u8 vwt_screen_height() { return vwt_st.height; }

void vwt_redraw_all() {
  con_screen_size(&vwt_st.width, &vwt_st.height);
  vwt_draw_clear_screen();
  vwt_arrange_icons();
  for (vwt_window* w = vwt_st.top; w != nullptr; w = w->next) vwt_keep_inside(w);
  if (vwt_st.dialog != nullptr) vwt_keep_inside(vwt_st.dialog);
  vwt_st.pending = VWT_REDRAW_ALL;
}

vwt_window* vwt_desktop_window() { return &vwt_st.desktop; }
vwt_window* vwt_top_window() { return vwt_st.top; }
vwt_window* vwt_current_dialog() { return vwt_st.dialog; }
vwt_menu* vwt_open_menu() { return vwt_st.open_menu; }
u8 vwt_move_mode() { return vwt_st.move_mode; }
u8 vwt_gui_pid() { return vwt_st.gui_pid; }

bool vwt_redraw_pending() { return vwt_st.pending != 0 || vwt_st.queue_count != 0; }
