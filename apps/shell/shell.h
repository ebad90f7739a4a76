// "Command shell": a scrolling output area and a one-line command entry.
// Seven commands, each known by its whole name in any case: list the
// processes, ask one to exit, list the current directory, start a desktop
// program by its name, help and quit.
#pragma once

#include <array>
#include <span>

#include "fs/fs.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 SHELL_COLS = 46;
inline constexpr u8 SHELL_ROWS = 22;
inline constexpr u8 SHELL_ENTRY_LEN = 44;  // characters of a command line
inline constexpr u8 SHELL_ENTRY_BYTES = vwt_chars_bytes(SHELL_ENTRY_LEN);
// Bytes of an output line, which holds SHELL_COLS characters of any length.
inline constexpr u8 SHELL_LINE_BYTES = vwt_chars_bytes(SHELL_COLS);
// The echo "> " and a full entry make exactly one output line.
static_assert(SHELL_ENTRY_LEN + 2 == SHELL_COLS);

void shell_init(void* arg);
extern const program_descriptor shell_program;
extern program_instance shell_instance;

// A number as the listings show it: three digits and a space, leading zero
// digits shown as spaces (5 is "  5 ", 40 is " 40 ", 0 is "  0 "). A value
// of 1000 or more, which only a block total reaches, is shown whole, with
// its space after it ("1234 ").
struct shell_number {
  std::array<char, 12> text;  // ten digits, the space and the terminator
};
[[nodiscard]] shell_number shell_format_number(u32 value);
// A size in 512-byte blocks as the listing shows it, right-aligned in five
// cells and a space: "    0 ", "   1K ", " 480K ", " 9.8M ", "  20M ".
[[nodiscard]] shell_number shell_format_size(u32 blocks);

// Ends the text at its first carriage return, line feed or zero and drops
// the spaces before that end. Never reads or writes outside the span; a text
// that fills the span without an end is cut to leave room for its zero.
void shell_trim(std::span<char> text);

// Scrolls the output area up one line and writes text, then second (when
// text leaves room for it), into the last line, cut after SHELL_COLS
// characters (whole ones).
void shell_output(const char* text, const char* second = "");

// The window and its records, for tests.
extern vwt_window shell_window;
extern vwt_label shell_output_area;
extern vwt_textentry shell_command;
// The output area's lines, SHELL_LINE_BYTES apart with no terminator
// between them; a line ends early at its first zero.
extern std::array<char, SHELL_ROWS * SHELL_LINE_BYTES + 1> shell_output_text;
// True while a directory listing runs, one entry per EK_EV_CONTINUE.
extern bool shell_listing;
