// The browser's page: a fixed text area of 30 rows by 76 columns that the
// page label of the browser window shows, the cursor the HTML parser's calls
// move through it, word wrapping, centring, the page's widgets (links,
// buttons, text fields) with their form records, and the skipping of
// leading document lines by which the browser pages down.
//
// There is no vertical scrolling: to see further down, the browser fetches
// the document again with more lines to skip. Content past the 30th row is
// never laid out; reaching it stops the transfer.
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>

#include "kernel/types.h"
#include "toolkit/vwt.h"

inline constexpr u8 PAGE_WIDTH = 76;
inline constexpr u8 PAGE_HEIGHT = 30;
inline constexpr u8 PAGE_MAX_WIDGETS = 80;
// The page label's row in the browser window: page row r is window row r + 3.
inline constexpr u8 PAGE_TOP = 3;
inline constexpr u16 PAGE_CELLS = PAGE_WIDTH * PAGE_HEIGHT;
static_assert(PAGE_CELLS == 2280);
static_assert(PAGE_TOP + PAGE_HEIGHT <= 255);

// Form record field sizes, terminator included.
inline constexpr u16 PAGE_ACTION_SIZE = 400;
inline constexpr u16 PAGE_NAME_SIZE = 200;
inline constexpr u16 PAGE_INPUT_NAME_SIZE = 200;
// A hyperlink's address kept in its form record (199 characters + NUL).
inline constexpr u16 PAGE_LINK_SIZE = 200;
static_assert(PAGE_LINK_SIZE <= PAGE_ACTION_SIZE);

// Form record kinds.
enum : u8 {
  PAGE_KIND_NONE = 0,
  PAGE_KIND_SUBMIT = 1,
  PAGE_KIND_FIELD = 2,
};

// page_set_attribute: bit 7 clear sets the given bits, set clears them.
enum : u8 {
  PAGE_ATTR_CENTER = 0x01,
  PAGE_ATTR_CLEAR = 0x80,
};

// One beside each page widget slot, kept from page to page.
struct page_form_record {
  char form_action[PAGE_ACTION_SIZE];  // for a hyperlink: its address
  char form_name[PAGE_NAME_SIZE];
  u8 kind;                             // PAGE_KIND_*
  char input_name[PAGE_INPUT_NAME_SIZE];
  char* value;                         // the widget's text inside the page buffer
};

// A page widget slot holds one of three kinds; all start with the common
// head, so the toolkit reads any of them through it.
union page_widget {
  vwt_widget head;
  vwt_hyperlink link;
  vwt_button button;
  vwt_textentry entry;
};
static_assert(offsetof(vwt_hyperlink, head) == 0 && offsetof(vwt_button, head) == 0 &&
              offsetof(vwt_textentry, head) == 0);
static_assert(std::is_trivially_copyable_v<page_widget>);

struct page_state_record {
  // Row after row, 76 characters each, no separators; the last byte is a
  // terminator that nothing writes. A zero inside a row is where a button
  // or a field draws its frame, zeros at a row's end are its unused cells.
  std::array<char, PAGE_CELLS + 1> buffer;
  u16 write_pos;       // offset of the next text in buffer, at most PAGE_CELLS
  u8 row;              // rows completed, 0 .. 30
  u8 column;           // of the write position in its row, 0 .. 76
  u16 lines_to_skip;   // document lines laid out invisibly first (set by the browser)
  u16 lines_skipped;   // so far; stops at lines_to_skip
  u8 loading;          // 1 while the page takes content
  u8 attributes;       // PAGE_ATTR_CENTER
  u8 widget_count;     // 0 .. 80
  std::array<page_widget, PAGE_MAX_WIDGETS> widgets;
  std::array<page_form_record, PAGE_MAX_WIDGETS> forms;
};

extern page_state_record page_state;

// From the HTML parser.
void page_add_word(const char* text, u8 length);
void page_new_line();
// text is cut in place when it is longer than a row (the caller's buffer).
void page_add_link(char* text, u8 length, const char* address);
void page_add_submit(char* value, const char* input_name, const char* form_name, const char* form_action);
void page_add_field(u8 size, char* value, const char* input_name, const char* form_name, const char* form_action);
void page_set_attribute(u8 flags);

// From the browser: loading on, cursor home, the window's widgets back to
// its nine standard ones, the page blank. lines_to_skip is left alone.
void page_reset();

// The page is visible (written) once the lines to skip are skipped.
[[nodiscard]] inline bool page_visible() { return page_state.lines_skipped >= page_state.lines_to_skip; }
// The form record of a page widget, or null for any other widget.
[[nodiscard]] page_form_record* page_form_of(const void* widget);
