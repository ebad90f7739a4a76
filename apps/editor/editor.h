// "Editor": 16 lines of 32 columns with a one-cell cursor, typed into with
// the keyboard, and a text file loaded into them through the file-selection
// dialog. Files are only read; nothing is ever written back.
#pragma once

#include <array>

#include "apps/editor/file_dialog.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 EDITOR_LINES = 16;
inline constexpr u8 EDITOR_COLS = 32;        // columns shown and typed into
inline constexpr u8 EDITOR_LINE_TEXT = 60;   // characters a line holds (a loaded line may be longer than shown)
inline constexpr u8 EDITOR_STATUS_LEN = 33;  // characters of the status text
inline constexpr u8 EDITOR_WIDTH = 34;
inline constexpr u8 EDITOR_HEIGHT = 19;
// Files are read in pieces of one line's room.
inline constexpr u8 EDITOR_READ_PIECE = EDITOR_LINE_TEXT;
// Inserting moves column 31's character to 32, which the text must hold.
static_assert(EDITOR_COLS < EDITOR_LINE_TEXT);
// The "Open" row, the lines and the status row fill the window.
static_assert(1 + EDITOR_LINES + 1 <= EDITOR_HEIGHT && EDITOR_COLS + 2 == EDITOR_WIDTH);

struct editor_line {
  editor_line* next;
  editor_line* prev;
  char text[EDITOR_LINE_TEXT + 1];  // the last byte is always 0
};

void editor_init(void* arg);
extern const program_descriptor editor_program;
extern program_instance editor_instance;

// Reads the file into the lines from the first one on (see editor.cpp).
void editor_load(const char* name);
// The status becomes text followed by second, cut at EDITOR_STATUS_LEN
// characters; a text longer than EDITOR_COLS leaves the status unchanged.
void editor_status(const char* text, const char* second);

// The window, the lines and the cursor, for tests.
extern vwt_window editor_window;
extern vwt_button editor_open_button;
extern vwt_label editor_status_label;
extern std::array<vwt_label, EDITOR_LINES> editor_line_labels;
extern std::array<char, EDITOR_STATUS_LEN + 1> editor_status_text;
extern file_dialog editor_dialog;
extern u8 editor_cursor_line;  // 0 .. EDITOR_LINES - 1
extern u8 editor_cursor_col;   // 0 .. EDITOR_COLS
// Line i of the chain (0 = the head), or null before the first start.
[[nodiscard]] editor_line* editor_line_at(u8 i);
