// The window toolkit: windows, one modal dialog, a menu bar with drop-down
// menus, the desktop with its icons, and widgets, drawn in character cells
// through the console driver.
//
// Programs own every record here (static, filled in by the program or by the
// calls below); the toolkit only links them into its lists and never
// allocates or frees. It answers programs only with kernel events, whose
// numbers are handed out by vwt_init.
//
// Widgets are records that start with the common head (vwt_widget) followed
// by the fields of their kind. The toolkit receives and hands back pointers
// to the head; a kind record's address is the address of its head, so a
// program compares event data with its own records directly
// (`data == &ok_button`) and passes `&ok_button.head` (or the record itself,
// through the overloads at the end) where a widget is asked for.
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>

#include "console/con.h"  // VWT_KEY_* key codes
#include "kernel/ek.h"
#include "kernel/utf8.h"

struct vwt_window;

// Widget kinds, stored in the head's type field.
enum : u8 {
  VWT_SEPARATOR = 1,
  VWT_LABEL = 2,
  VWT_BUTTON = 3,
  VWT_HYPERLINK = 4,
  VWT_TEXTENTRY = 5,
  VWT_BITMAP = 6,
  VWT_ICON = 7,
};

// A widget's y of 255 places it on its window's title row (the frame's top).
inline constexpr u8 VWT_TITLE_ROW = 255;

// Common head of every widget.
struct vwt_widget {
  vwt_widget* next;    // link in the window's passive or active list
  vwt_window* window;  // set by vwt_add_widget
  u8 x;                // column inside the window's content area
  u8 y;                // row inside the content area; VWT_TITLE_ROW = title row
  u8 type;             // VWT_SEPARATOR .. VWT_ICON
  u8 width;            // cells (label: characters per row; button, link: text shown)
  u8 height;           // rows (labels and text entries; 1 for the others)
};

struct vwt_separator {
  vwt_widget head;
  const char* text;  // not used
};

// text holds height rows of UTF-8; row r starts at text + r * stride bytes
// (stride 0: the width) and ends at a NUL or after stride bytes. Each row
// is shown in width cells: the characters that fit, then spaces. A stride
// larger than the width gives a row room for characters of several bytes.
struct vwt_label {
  vwt_widget head;
  const char* text;
  u16 stride;
  bool reverse = false;  // drawn in reverse video (a cursor laid over other labels)
};

// Bytes from one row of a label's text to the next.
inline int vwt_label_stride(const vwt_label* l) { return l->stride != 0 ? l->stride : l->head.width; }

struct vwt_button {
  vwt_widget head;
  const char* text;
};

struct vwt_hyperlink {
  vwt_widget head;
  const char* text;
  const char* url;
};

struct vwt_textentry;

// Sees every key first while its entry is edited; non-zero = dealt with.
using vwt_textentry_handler = u8 (*)(u8 key, vwt_textentry* entry);

// Text entry states.
enum : u8 {
  VWT_TEXTENTRY_IDLE = 0,
  VWT_TEXTENTRY_EDITING = 1,
};

// text is a buffer of height x (length + 1) bytes: row r at r * (length + 1),
// each row NUL-terminated by its last byte, which editing never writes.
// width is the cells shown; length may be larger (the row scrolls). A row
// takes a character only when both its bytes and its characters stay
// within their limits: a field of 39 characters holds 39 "ü", given
// 39 x 4 bytes of room, as it holds 39 "u".
struct vwt_textentry {
  vwt_widget head;
  char* text;
  u8 length;  // bytes per row, the terminator not counted
  u8 chars;   // characters per row; 0: as many as the bytes hold
  u8 state;   // VWT_TEXTENTRY_IDLE or VWT_TEXTENTRY_EDITING
  u8 xpos;    // cursor: byte offset in the row, on a character's first byte
  u8 ypos;    // cursor row, 0 .. height - 1
  vwt_textentry_handler input_handler;  // or null
};

struct vwt_bitmap {
  vwt_widget head;  // nothing of a bitmap is shown on the console
};

// A desktop icon: a 3 x 3 picture (textmap, row by row) with its title below.
struct vwt_icon {
  vwt_widget head;
  const char* title;
  u8 target;           // process that hears its activation; EK_ID_ALL = the desktop's owner
  const void* bitmap;  // not used on the console
  const char* textmap; // 9 characters, or null
};

// Windows, dialogs and the desktop. Position and size are the content
// area's: the frame adds one cell on every side, and the frame's top row is
// y + 1 because screen row 0 is the menu bar.
struct vwt_window {
  vwt_window* next;  // window stack, top (active) window first
  vwt_window* prev;
  u8 owner;          // process that made the window
  const char* title; // null for dialogs
  u8 title_len;
  vwt_button close_button;  // "x" on the title row, x = width - 3
  vwt_button title_button;  // the title on the title row, x = 0
  u8 x;
  u8 y;
  u8 width;
  u8 height;
  vwt_widget* passive;  // separators and labels, never focused
  vwt_widget* active;   // every other widget, the last added first
  vwt_widget* focused;  // a member of the active list, or null
};

inline constexpr u8 VWT_MENU_ITEMS = 16;

struct vwt_menu_item {
  const char* text;  // a text beginning with '-' is a separator line
  u8 len;
};

struct vwt_menu {
  vwt_menu* next;  // link in the menu bar
  const char* title;
  u8 title_len;
  u8 item_count;   // 0 .. VWT_MENU_ITEMS
  u8 active_item;  // the highlighted item
  vwt_menu_item items[VWT_MENU_ITEMS];
};

// The toolkit hands the head's address out as the widget and reads kind
// fields back from it, so the head must sit at offset 0 of every kind.
static_assert(std::is_standard_layout_v<vwt_separator> && offsetof(vwt_separator, head) == 0);
static_assert(std::is_standard_layout_v<vwt_label> && offsetof(vwt_label, head) == 0);
static_assert(std::is_standard_layout_v<vwt_button> && offsetof(vwt_button, head) == 0);
static_assert(std::is_standard_layout_v<vwt_hyperlink> && offsetof(vwt_hyperlink, head) == 0);
static_assert(std::is_standard_layout_v<vwt_textentry> && offsetof(vwt_textentry, head) == 0);
static_assert(std::is_standard_layout_v<vwt_bitmap> && offsetof(vwt_bitmap, head) == 0);
static_assert(std::is_standard_layout_v<vwt_icon> && offsetof(vwt_icon, head) == 0);

// Pending-redraw bits, served one kind per GUI poll step in the order
// ALL, MENU_AREA, MENUS, WINDOW, WIDGETS.
enum : u8 {
  VWT_REDRAW_ALL = 0x01,
  VWT_REDRAW_WINDOW = 0x02,
  VWT_REDRAW_WIDGETS = 0x04,
  VWT_REDRAW_MENUS = 0x08,
  VWT_REDRAW_MENU_AREA = 0x10,
};

// ---------------------------------------------------------------------------
// Events. Their numbers are handed out by vwt_init (ek_new_event_number, in
// this order), so they are variables; the upper-case names read them.
extern u8 vwt_ev_keypress;
extern u8 vwt_ev_widget_activate;
extern u8 vwt_ev_widget_select;
extern u8 vwt_ev_hyperlink_activate;
extern u8 vwt_ev_menu_select;
extern u8 vwt_ev_window_close;
extern u8 vwt_ev_spare1;  // allocated and never posted
extern u8 vwt_ev_spare2;

// Key the toolkit does not use; data = the key as a signed character.
#define VWT_EV_KEYPRESS vwt_ev_keypress
// Enter on a widget; data = the widget.
#define VWT_EV_WIDGET_ACTIVATE vwt_ev_widget_activate
#define VWT_EV_BUTTON_ACTIVATE vwt_ev_widget_activate
// Focus moved to a widget (a button or hyperlink hears it twice).
#define VWT_EV_WIDGET_SELECT vwt_ev_widget_select
#define VWT_EV_HYPERLINK_SELECT vwt_ev_widget_select
#define VWT_EV_BUTTON_SELECT vwt_ev_widget_select
// Enter on a hyperlink, to every process; data = the hyperlink.
#define VWT_EV_HYPERLINK_ACTIVATE vwt_ev_hyperlink_activate
// Enter on a menu item, to every process; data = the menu, active_item = the choice.
#define VWT_EV_MENU_SELECT vwt_ev_menu_select
// Enter on a window's close button; the window is already closed.
#define VWT_EV_WINDOW_CLOSE vwt_ev_window_close

// The key as VWT_EV_KEYPRESS carries it, and back.
inline ek_data vwt_key_data(u8 key) { return ek_data_from_int(static_cast<s8>(key)); }
inline u8 vwt_data_key(ek_data d) { return static_cast<u8>(ek_data_to_int(d)); }

// ---------------------------------------------------------------------------
// Calls.

void vwt_init();

void vwt_window_new(vwt_window* w, u8 width, u8 height, const char* title);
void vwt_dialog_new(vwt_window* d, u8 width, u8 height);
void vwt_window_clear(vwt_window* w);
void vwt_add_widget(vwt_window* w, vwt_widget* widget);
void vwt_window_open(vwt_window* w);
void vwt_window_close(vwt_window* w);
void vwt_window_redraw(vwt_window* w);
void vwt_dialog_open(vwt_window* d);
void vwt_dialog_close();
void vwt_widget_redraw(vwt_widget* widget);

void vwt_menu_new(vwt_menu* m, const char* title);
u8 vwt_menu_add_item(vwt_menu* m, const char* text);
void vwt_menu_add(vwt_menu* m);
void vwt_menu_remove(vwt_menu* m);

void vwt_desktop_add_icon(vwt_icon* icon, u8 pid);

void vwt_textentry_input(u8 key, vwt_textentry* entry);
void vwt_textentry_clear(vwt_textentry* entry);
u8 vwt_textentry_line_handler(u8 key, vwt_textentry* entry);
u8 vwt_textentry_multiline_handler(u8 key, vwt_textentry* entry);

u8 vwt_screen_width();
u8 vwt_screen_height();
// The screen column where an icon's title starts: centred under the icon's
// three-cell picture at icon_column, kept inside the screen (a title that
// would run past the right edge ends in the last column, one that would
// start left of the screen starts at column 0). Desktop columns are 16
// cells apart, so centred titles of the registry's names never meet.
[[nodiscard]] int vwt_icon_title_column(int icon_column, int title_len, int screen_width);
// After the console changed size: size read again, screen cleared, icons
// arranged again, everything redrawn at the next poll step.
void vwt_redraw_all();
// True while redraws wait for the next poll step (the main loop must not
// sleep long then).
[[nodiscard]] bool vwt_redraw_pending();

// Read-only views of the toolkit's state (the program handler, tests).
vwt_window* vwt_desktop_window();
vwt_window* vwt_top_window();
vwt_window* vwt_current_dialog();
vwt_menu* vwt_open_menu();
u8 vwt_move_mode();
u8 vwt_gui_pid();

// ---------------------------------------------------------------------------
// Widget records for static initialisers: `vwt_button ok = vwt_button_record(2, 3, "OK");`

constexpr vwt_widget vwt_head_record(u8 type, u8 x, u8 y, u8 width, u8 height) {
  return vwt_widget{nullptr, nullptr, x, y, type, width, height};
}

inline constexpr u8 vwt_text_len(const char* s) {
  u8 n = 0;
  while (s != nullptr && s[n] != '\0' && n < 255) ++n;
  return n;
}

constexpr vwt_separator vwt_separator_record(u8 x, u8 y, u8 width) {
  return vwt_separator{vwt_head_record(VWT_SEPARATOR, x, y, width, 1), nullptr};
}

constexpr vwt_label vwt_label_record(u8 x, u8 y, u8 width, u8 height, const char* text, u16 stride = 0) {
  return vwt_label{vwt_head_record(VWT_LABEL, x, y, width, height), text, stride};
}

// width defaults to the text's length.
constexpr vwt_button vwt_button_record(u8 x, u8 y, const char* text, u8 width = 0) {
  return vwt_button{vwt_head_record(VWT_BUTTON, x, y, width != 0 ? width : vwt_text_len(text), 1), text};
}

constexpr vwt_hyperlink vwt_hyperlink_record(u8 x, u8 y, const char* text, const char* url, u8 width = 0) {
  return vwt_hyperlink{vwt_head_record(VWT_HYPERLINK, x, y, width != 0 ? width : vwt_text_len(text), 1), text, url};
}

// buffer must hold height * (length + 1) bytes; chars as in the record.
constexpr vwt_textentry vwt_textentry_record(u8 x, u8 y, u8 width, u8 height, char* buffer, u8 length,
                                             vwt_textentry_handler handler = nullptr, u8 chars = 0) {
  return vwt_textentry{vwt_head_record(VWT_TEXTENTRY, x, y, width, height), buffer, length, chars, VWT_TEXTENTRY_IDLE,
                       0, 0, handler};
}

// The bytes a row needs for chars characters of any length (so that row
// and terminator still count in a u8), and the bytes of the longest prefix
// of text that is at most chars whole characters, for a program that fills
// an entry's row itself.
constexpr u8 vwt_chars_bytes(u8 chars) {
  return chars * UTF8_MAX_LEN < 254 ? static_cast<u8>(chars * UTF8_MAX_LEN) : 254;
}
[[nodiscard]] std::size_t vwt_chars_prefix(const char* text, std::size_t chars);

// Desktop icons are 2 wide and 4 high; the console drawing ignores both.
constexpr vwt_icon vwt_icon_record(const char* title, const char* textmap) {
  return vwt_icon{vwt_head_record(VWT_ICON, 0, 0, 2, 4), title, EK_ID_ALL, nullptr, textmap};
}

// Overloads taking a kind record in place of its head.
template <class K>
concept vwt_widget_kind = requires(K k) {
  { k.head } -> std::same_as<vwt_widget&>;
} && std::is_standard_layout_v<K>;

template <vwt_widget_kind K>
inline void vwt_add_widget(vwt_window* w, K* widget) {
  vwt_add_widget(w, &widget->head);
}

template <vwt_widget_kind K>
inline void vwt_widget_redraw(K* widget) {
  vwt_widget_redraw(&widget->head);
}
