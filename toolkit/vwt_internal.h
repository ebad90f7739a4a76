// The toolkit's own state and the seams between its core (vwt.cpp), its
// drawing (vwt_draw.cpp) and text entry editing (vwt_textentry.cpp). Not for
// programs: they use toolkit/vwt.h.
#pragma once

#include <array>

#include "toolkit/vwt.h"

inline constexpr u8 VWT_REDRAW_QUEUE_SIZE = 4;

struct vwt_state {
  u8 gui_pid;
  vwt_window* top;     // window stack, top first
  vwt_window* dialog;  // the open dialog or null
  vwt_window desktop;
  vwt_menu* menubar;   // first menu of the bar: always &desktop_menu
  vwt_menu* open_menu;
  vwt_menu desktop_menu;
  u8 width;
  u8 height;
  u8 move_mode;
  u8 pending;
  std::array<vwt_widget*, VWT_REDRAW_QUEUE_SIZE> queue;
  u8 queue_count;
  // Rows under the menu bar that open menus covered since the last redraw.
  u8 highest_menu;
  // A line entry whose activation is still queued: no key is read until its
  // owner has handled it, so a line typed ahead (pasted) never runs into
  // the one before it.
  vwt_textentry* held_line;
};

extern vwt_state vwt_st;

// Widget looks, chosen by the window being drawn.
enum vwt_look : u8 {
  VWT_LOOK_DIALOG,
  VWT_LOOK_ACTIVE,
  VWT_LOOK_INACTIVE,
};

// Drawing (vwt_draw.cpp). Rows are clipped to first .. end - 1.
void vwt_draw_clear_screen();
void vwt_draw_full(int first, int end);
void vwt_draw_window_widgets(vwt_window* w, vwt_look look);
void vwt_draw_dialog(vwt_window* d);
// One widget in its window's look; under an open menu too (the caller
// draws the menu bar over it afterwards).
void vwt_draw_single(vwt_widget* widget);
void vwt_draw_menubar();

// Core helpers used by text entry editing.
void vwt_focus_move(vwt_window* w, bool backward);
// The line handler's activation: queued to the owner, and the keyboard held
// until it has been handled.
void vwt_activate_line(vwt_textentry* entry);
void vwt_activate_editing_entry(vwt_textentry* entry);
u8 vwt_owner_of(const vwt_widget* widget);
void vwt_arrange_icons();

inline bool vwt_is_separator_item(const vwt_menu_item& item) {
  return item.text != nullptr && item.text[0] == '-';
}
