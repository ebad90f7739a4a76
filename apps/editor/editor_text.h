// The editor's text: lines taken from a block pool and chained in order,
// loaded from a file and written back byte for byte, with a cursor that
// moves by characters (UTF-8 sequences; a byte that is no part of one is a
// character of its own) and the edits that join and split lines.
//
// A file is its lines joined by line ends. Each line remembers whether its
// end was CR LF or LF, and the last line has none: a file that ends in a
// line end has an empty last line. So loading and saving unchanged gives
// the same bytes, whatever the line ends, a missing final newline, NUL or
// bytes of 0x80 and above.
#pragma once

#include <array>
#include <span>

#include "fs/fs.h"
#include "kernel/clock.h"

inline constexpr u16 EDITOR_LINE_BYTES = 256;   // bytes of one line, its line end not counted
inline constexpr u16 EDITOR_MAX_LINES = 1024;   // blocks of the pool: the longest text
// A file is read in pieces of this size, twice at most (once to see that it
// fits, once to load it): what one event reads is bounded by the text's
// size.
inline constexpr u16 EDITOR_READ_PIECE = 512;
// Counts and offsets of lines are u16.
static_assert(EDITOR_MAX_LINES < 0xFFFF && EDITOR_LINE_BYTES < 0xFFFF);

struct editor_line {
  editor_line* next;
  editor_line* prev;
  u16 len;
  bool crlf;  // ends in CR LF; meaningless on the last line, which ends in nothing
  char text[EDITOR_LINE_BYTES];
};

// Outcome of a load or an edit.
enum editor_result : u8 {
  EDITOR_OK = 0,
  EDITOR_NO_FILE,    // the file could not be opened or read
  EDITOR_NOT_FILE,   // a folder, a FIFO, a device: nothing to edit
  EDITOR_TOO_LARGE,  // more lines, or a longer line, than the pool holds
  EDITOR_FULL,       // the edit would need a longer line or another line
  EDITOR_NOTHING,    // the edit had nothing to act on (Backspace at the very start)
};

struct editor_text {
  editor_line* head;
  u16 count;          // lines, at least 1
  bool crlf_default;  // the end a new line gets when its neighbour has none: the first line's
  bool modified;      // changed since loaded or saved
  // The cursor: its line, that line's index and the byte offset in it,
  // always on a character's first byte or at the line's end.
  editor_line* line;
  u16 index;
  u16 byte;
};

extern editor_text editor_txt;

// Empties the pool and leaves one empty line.
void editor_text_reset();
// Replaces the whole text with the file's. A file that does not fit, or
// cannot be read, leaves the text as it was.
[[nodiscard]] editor_result editor_text_load(const char* name);
// The file's bytes as loaded: every line, each but the last followed by its
// end. Calls emit with pieces in order; false when an emit failed.
using editor_emit_fn = bool (*)(std::span<const char> piece, void* ctx);
[[nodiscard]] bool editor_text_write(editor_emit_fn emit, void* ctx);

// Cursor moves. Left at a line's start goes to the end of the one before.
void editor_text_left();
void editor_text_right();
void editor_text_home();
void editor_text_end();
// Up or down by n lines (stopping at the first or last), the cursor on the
// character that covers the cell column goal, or the line's end.
void editor_text_vertical(int n, u16 goal);

// Edits at the cursor.
[[nodiscard]] editor_result editor_text_insert(std::span<const char> bytes);
[[nodiscard]] editor_result editor_text_split();      // Enter
[[nodiscard]] editor_result editor_text_backspace();  // joins with the line before at its start
[[nodiscard]] editor_result editor_text_delete();     // joins the next line at the end

// Terminal cells of the line's first `bytes` bytes, as the window shows
// them (a control or broken byte takes one cell).
[[nodiscard]] u16 editor_cells(const editor_line* l, u16 bytes);
// One character at offset at of the line: its bytes and cells (a control,
// a NUL or a broken sequence is one byte of one cell).
struct editor_char {
  u16 bytes;
  u8 cells;
  bool shown;  // false: shown as a placeholder, never as itself
};
[[nodiscard]] editor_char editor_char_at(const editor_line* l, u16 at);
// Line i (0 = the first), or null past the last.
[[nodiscard]] editor_line* editor_text_line(u16 i);
