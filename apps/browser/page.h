// The browser's page: a document laid out into rows of 76 cells, kept
// whole (up to PAGE_ROWS rows) so that scrolling needs no server, with the
// items that stand on it (links, buttons, fields, check boxes, radio
// buttons, menus, and hidden fields that stand nowhere), its forms and its
// anchors. The HTML parser's calls fill it; the browser window shows a
// screen of its rows and puts the widgets of the items on those rows into
// the window. The page knows nothing of the window and calls nothing: it
// owns its buffers and its widget records.
//
// Text is UTF-8 throughout; columns count cells, so a wide character takes
// two and a combining mark none. A document longer than the rows kept is
// laid out from lines_to_skip on (the browser fetches it again for that).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "kernel/types.h"
#include "toolkit/vwt.h"

inline constexpr u8 PAGE_WIDTH = 76;          // cells of a row
inline constexpr u8 PAGE_HEIGHT = 30;         // rows of the largest screen the window shows
inline constexpr u16 PAGE_ROWS = 800;         // rows of a document kept
inline constexpr u16 PAGE_ROW_BYTES = 256;    // bytes of a row's UTF-8, terminator included
inline constexpr u16 PAGE_ITEMS = 600;        // links (one per row they cover), controls, hidden fields
inline constexpr u8 PAGE_FORMS = 32;
inline constexpr u16 PAGE_OPTIONS = 1024;     // the options of every menu of the page
inline constexpr u16 PAGE_ANCHORS = 400;
inline constexpr u32 PAGE_STRINGS = 64 * 1024;  // addresses, names, values, field buffers
inline constexpr u8 PAGE_TITLE_MAX = 60;      // bytes of the title kept
inline constexpr u8 PAGE_FIELD_MAX = 100;     // bytes a text field holds
inline constexpr u8 PAGE_FIELD_CELLS = PAGE_WIDTH - 3;  // widest control: frame, cells, frame, space
// The page's first row in the browser window: screen row s of the page is
// window row s + PAGE_TOP.
inline constexpr u8 PAGE_TOP = 3;
inline constexpr u16 PAGE_NONE = 0xFFFF;
inline constexpr u8 PAGE_NO_FORM = 0xFF;
static_assert(PAGE_ROW_BYTES > PAGE_WIDTH * 3, "a row of three-byte characters fits");
static_assert(PAGE_ROWS < PAGE_NONE && PAGE_ITEMS < PAGE_NONE && PAGE_FORMS < PAGE_NO_FORM);
static_assert(PAGE_FIELD_CELLS + 3 == PAGE_WIDTH && PAGE_FIELD_MAX < 255);
static_assert(PAGE_STRINGS > PAGE_ITEMS * 2u, "every item's name and value may be empty texts of their own");
static_assert(PAGE_TOP + PAGE_HEIGHT <= 255);

// Item kinds.
enum : u8 {
  PAGE_LINK = 1,      // a hyperlink's piece on one row
  PAGE_SUBMIT = 2,    // a button that sends its form
  PAGE_FIELD = 3,     // a text field (a textarea too)
  PAGE_PASSWORD = 4,  // a text field that shows "*" for each character
  PAGE_CHECKBOX = 5,  // "[ ]" / "[x]"
  PAGE_RADIO = 6,     // "( )" / "(*)", one of its name in its form
  PAGE_SELECT = 7,    // a menu: the chosen option's text
  PAGE_HIDDEN = 8,    // sent with its form, never shown
};

// page_set_attribute: bit 7 clear sets the given bits, set clears them.
enum : u8 {
  PAGE_ATTR_CENTER = 0x01,
  PAGE_ATTR_CLEAR = 0x80,
};

// Form methods.
enum : u8 {
  PAGE_GET = 0,
  PAGE_POST = 1,
};

// An item's widget: one of the kinds the page makes, all starting with the
// common head, so the toolkit reads any of them through it.
union page_widget {
  vwt_widget head;
  vwt_hyperlink link;
  vwt_button button;
  vwt_textentry entry;
};
static_assert(offsetof(vwt_hyperlink, head) == 0 && offsetof(vwt_button, head) == 0 &&
              offsetof(vwt_textentry, head) == 0);
static_assert(std::is_trivially_copyable_v<page_widget>);

struct page_item {
  page_widget widget;  // head.y is the browser's, set when it shows the row
  u16 row;             // of the kept rows; PAGE_NONE for a hidden field
  u8 kind;             // PAGE_*
  u8 form;             // PAGE_NO_FORM outside a form
  u32 name;            // the input name's offset in the strings; 0 = none
  u32 value;           // the value's offset (a link: its address; a field: its buffer)
  u16 link;            // a link: the number of the link its pieces share
  u8 checked;          // a check box or radio button
  u8 option_count;     // a menu: its options from first_option on
  u16 first_option;
  u8 chosen;           // a menu: the option shown
};

struct page_option {
  u32 value;  // offsets in the strings
  u32 text;
};

struct page_form {
  u32 action;  // offset in the strings
  u8 method;   // PAGE_GET or PAGE_POST
};

struct page_anchor {
  u32 name;  // offset in the strings
  u16 row;
};

struct page_state_record {
  // The kept rows, each a NUL-terminated UTF-8 text of at most 76 cells.
  std::array<std::array<char, PAGE_ROW_BYTES>, PAGE_ROWS> rows;
  u16 row;            // the row being written, 0 .. PAGE_ROWS
  u8 column;          // cells written in it, 0 .. 76
  u16 pos;            // bytes written in it
  u16 lines_to_skip;  // document rows laid out unseen first (set by the browser)
  u16 lines_skipped;  // so far; stops at lines_to_skip
  u8 loading;         // 1 while the page takes content
  u8 full;            // the kept rows ran out: more document follows
  u8 attributes;      // PAGE_ATTR_CENTER
  u8 indent;          // cells a new row starts at
  u8 row_used;        // the row being written has text or an item
  u8 blank_rows;      // empty rows ended in a row, for paragraph spacing
  u16 item_count;
  u16 link_count;
  u16 open_link;      // the link whose pieces are being placed, PAGE_NONE when none
  u32 open_link_address;
  u8 form_count;
  u16 option_count;
  u16 anchor_count;
  u32 strings_used;
  std::array<char, PAGE_TITLE_MAX + 1> title;
  std::array<page_item, PAGE_ITEMS> items;
  std::array<page_form, PAGE_FORMS> forms;
  std::array<page_option, PAGE_OPTIONS> options;
  std::array<page_anchor, PAGE_ANCHORS> anchors;
  std::array<char, PAGE_STRINGS> strings;  // offset 0 is the empty text
};

extern page_state_record page_state;

// From the HTML parser. Text is UTF-8; cells is what it takes on a row.
// A word goes on the current row after a space when space_before is set
// (and the row is not empty), or on the next row when it does not fit; a
// word wider than a row is split.
void page_add_word(std::string_view text, u8 cells, bool space_before);
// One space kept as it is (preformatted text).
void page_add_space();
// Ends the current row, empty or not (a line break).
void page_new_line();
// Ends the current row if anything stands on it (a block's edge).
void page_break();
// Ends the current row and leaves one empty row, unless one is there
// already or the page is still empty (a paragraph's edge).
void page_paragraph();
// A horizontal rule: a row of dashes.
void page_rule();
void page_set_indent(u8 cells);
void page_set_attribute(u8 flags);
// Words placed between the two are the link's text; its address kept whole
// (an address of 200 bytes or more is kept empty: a cut one leads elsewhere).
void page_link_begin(std::string_view address);
void page_link_end();
[[nodiscard]] u8 page_form_begin(std::string_view action, u8 method);
// A control of a form (PAGE_NO_FORM for none): PAGE_SUBMIT shows value,
// PAGE_FIELD and PAGE_PASSWORD hold it in a field of cells columns,
// PAGE_CHECKBOX and PAGE_RADIO are checked or not, PAGE_HIDDEN only keeps
// it. Returns the item, or PAGE_NONE when it was not placed.
u16 page_add_control(u8 kind, u8 form, std::string_view name, std::string_view value, u8 cells, bool checked);
// A menu: page_select_begin, then its options, then page_select_end, which
// places it.
void page_select_begin(u8 form, std::string_view name);
void page_add_option(std::string_view value, std::string_view text, bool selected);
void page_select_end();
// The row the next text goes on is where name points.
void page_add_anchor(std::string_view name);
void page_set_title(std::string_view title);

// From the browser: loading on, the page empty, no items; lines_to_skip
// is left alone.
void page_reset();

// The page is written once the lines to skip are skipped.
[[nodiscard]] inline bool page_visible() { return page_state.lines_skipped >= page_state.lines_to_skip; }
// Rows with something to show: the kept ones and the one being written.
[[nodiscard]] u16 page_row_count();
[[nodiscard]] const char* page_row_text(u16 row);
[[nodiscard]] const char* page_string(u32 offset);
// The item whose widget this is, or PAGE_NONE.
[[nodiscard]] u16 page_item_of(const void* widget);
// The row an anchor of that name stands on, or PAGE_NONE.
[[nodiscard]] u16 page_anchor_row(std::string_view name);
// The texts a check box, radio button or menu shows for its state (the
// item's widget is set to them).
void page_show_state(page_item& item);
// A password field's characters as typed (its widget shows "*" for each).
[[nodiscard]] char* page_secret(page_item& item);
