// "Editor": a text file shown 16 lines of 32 columns at a time, scrolled
// to follow the cursor down and sideways, edited with the keyboard, opened
// and saved through the file-selection dialog. The text itself is
// editor_text.h's.
#pragma once

#include <array>

#include "apps/editor/editor_text.h"
#include "apps/editor/file_dialog.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 EDITOR_ROWS = 16;        // text rows shown
inline constexpr u8 EDITOR_COLS = 32;        // cells of a text row
inline constexpr u8 EDITOR_STATUS_LEN = 33;  // characters of the status text
inline constexpr u8 EDITOR_INFO_LEN = 32;    // the line-and-column row
inline constexpr u8 EDITOR_WIDTH = 34;
inline constexpr u8 EDITOR_HEIGHT = 19;
// A shown row: 32 cells of up to four bytes each, and zero-width marks
// that ride on them while room lasts.
inline constexpr u16 EDITOR_ROW_BYTES = 192;
inline constexpr u16 EDITOR_PAGE = EDITOR_ROWS;  // lines Page Up and Page Down move
// The buttons' row, the text rows, the line-and-column row and the status
// row fill the window.
static_assert(1 + EDITOR_ROWS + 2 == EDITOR_HEIGHT && EDITOR_COLS + 2 == EDITOR_WIDTH);
static_assert(EDITOR_ROW_BYTES > EDITOR_COLS * 4);

void editor_init(void* arg);
extern const program_descriptor editor_program;
extern program_instance editor_instance;

// Loads the file in place of the whole text, or says why not.
void editor_load(const char* name);
// Writes the text to the file by that name; true when it was written whole.
[[nodiscard]] bool editor_save(const char* name);
// The status becomes text followed by second, cut at EDITOR_STATUS_LEN
// characters; a text longer than EDITOR_COLS leaves the status unchanged.
void editor_status(const char* text, const char* second);
// Whether a typed name may name a file of the editor's folder: not empty,
// no "/", "\", ".." or control byte.
[[nodiscard]] bool editor_name_ok(const char* name);

// The window and what it shows, for tests.
extern vwt_window editor_window;
extern vwt_window editor_ask_dialog;
extern vwt_button editor_open_button;
extern vwt_button editor_save_button;
extern vwt_button editor_save_as_button;
extern vwt_button editor_ask_save_button;
extern vwt_button editor_ask_discard_button;
extern vwt_button editor_ask_cancel_button;
extern vwt_label editor_status_label;
extern vwt_label editor_cursor_label;
extern std::array<char, EDITOR_STATUS_LEN + 1> editor_status_text;
extern std::array<char, EDITOR_INFO_LEN + 1> editor_info_text;
extern std::array<char, FILE_DIALOG_NAME_BYTES + 1> editor_file_name;  // empty: a new text
extern file_dialog editor_dialog;
extern u16 editor_top;   // the first line shown
extern u16 editor_left;  // the first cell column shown
