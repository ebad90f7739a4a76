// Text editor. The lines are blocks of a pool, chained in screen order; each
// is shown by a label of its own. The character under the cursor carries a
// mark (bit 7 flipped, which the console shows in reverse video), taken off
// before every change and put back after it, so a change never sees it.
//
// Loading fills the lines from the first one on and leaves the rest as they
// were: a short file after a long one shows the long one's tail.
#include "apps/editor/editor.h"

#include <cstring>

#include "fs/fs.h"
#include "kernel/clock.h"

namespace {

void editor_event(u8 ev, ek_data data);

vwt_icon editor_icon = vwt_icon_record("Editor", "txteditor");

block_pool_storage<editor_line, EDITOR_LINES> editor_storage;
block_pool editor_pool = {sizeof(editor_line), EDITOR_LINES, editor_storage.bytes};
editor_line* editor_head;
// Whether the mark is on the cursor's character now.
bool editor_marked;

// The file dialog posts this to the editor with the chosen name.
constexpr u8 EDITOR_EV_FILE_CHOSEN = 0;

u8 editor_text_len(const editor_line* l) {
  return static_cast<u8>(strnlen(l->text, EDITOR_LINE_TEXT));
}

// The mark flips bit 7, so taking it off gives back exactly the byte that
// was there (a file's byte with bit 7 set included).
void editor_flip_mark() {
  editor_line* l = editor_line_at(editor_cursor_line);
  if (l == nullptr) return;
  l->text[editor_cursor_col] = static_cast<char>(l->text[editor_cursor_col] ^ 0x80);
  editor_marked = !editor_marked;
  vwt_widget_redraw(&editor_line_labels[editor_cursor_line]);
}

void editor_unmark() {
  if (editor_marked) editor_flip_mark();
}

void editor_mark() {
  if (!editor_marked) editor_flip_mark();
}

void editor_down() {
  if (editor_cursor_line < EDITOR_LINES - 1) ++editor_cursor_line;
}

// The key stored at the cursor, the rest of the shown columns moved one to
// the right (column 31's character to 32, out of sight).
void editor_insert(u8 key) {
  if (editor_cursor_col >= EDITOR_COLS) return;
  editor_line* l = editor_line_at(editor_cursor_line);
  // A cursor past the end of the text (moved there from a longer line) gets
  // spaces up to it: the character typed there is shown where it was typed,
  // not hidden behind the text's end.
  for (u8 i = editor_text_len(l); i < editor_cursor_col; ++i) l->text[i] = ' ';
  std::memmove(l->text + editor_cursor_col + 1, l->text + editor_cursor_col, EDITOR_COLS - editor_cursor_col);
  l->text[editor_cursor_col] = static_cast<char>(key);
  ++editor_cursor_col;
  if (editor_cursor_col == EDITOR_COLS) {
    editor_cursor_col = 0;
    editor_down();
  }
}

void editor_key(u8 key) {
  editor_unmark();
  const editor_line* l = editor_line_at(editor_cursor_line);
  switch (key) {
    case VWT_KEY_DOWN:
      editor_down();
      break;
    case VWT_KEY_ENTER:
      editor_cursor_col = 0;
      editor_down();
      break;
    case VWT_KEY_RIGHT:
      // Never past the shown columns: a loaded line can be longer.
      if (editor_cursor_col < editor_text_len(l) && editor_cursor_col < EDITOR_COLS) ++editor_cursor_col;
      break;
    case VWT_KEY_LEFT:
      if (editor_cursor_col > 0) {
        --editor_cursor_col;
      } else if (editor_cursor_line > 0) {
        --editor_cursor_line;
        const u8 len = editor_text_len(editor_line_at(editor_cursor_line));
        editor_cursor_col = len < EDITOR_COLS ? len : EDITOR_COLS;
      }
      break;
    case VWT_KEY_UP:
      if (editor_cursor_line > 0) --editor_cursor_line;
      break;
    case VWT_KEY_BACKSPACE:
      break;
    default:
      editor_insert(key);
      break;
  }
  editor_mark();
}

void editor_start() {
  block_pool_init(&editor_pool);
  editor_head = nullptr;
  editor_marked = false;
  editor_cursor_line = 0;
  editor_cursor_col = 0;
  editor_status_text.fill('\0');
  file_dialog_init(&editor_dialog, EDITOR_EV_FILE_CHOSEN);

  vwt_window_new(&editor_window, EDITOR_WIDTH, EDITOR_HEIGHT, "Editor");
  vwt_add_widget(&editor_window, &editor_open_button);
  vwt_add_widget(&editor_window, &editor_status_label);
  editor_window.focused = &editor_open_button.head;
  editor_line* prev = nullptr;
  for (u8 i = 0; i < EDITOR_LINES; ++i) {
    auto* l = static_cast<editor_line*>(block_pool_alloc(&editor_pool));
    l->next = nullptr;
    l->prev = prev;
    if (prev != nullptr) prev->next = l;
    else editor_head = l;
    prev = l;
    editor_line_labels[i] = vwt_label_record(0, static_cast<u8>(i + 1), EDITOR_COLS, 1, l->text);
    vwt_add_widget(&editor_window, &editor_line_labels[i]);
  }
  editor_mark();
  vwt_window_open(&editor_window);
}

void editor_quit() {
  file_dialog_close(&editor_dialog);
  vwt_window_close(&editor_window);
  program_quit(editor_instance);
}

void editor_event(u8 ev, ek_data data) {
  if (file_dialog_handle(&editor_dialog, ev, data)) return;
  if (ev == EDITOR_EV_FILE_CHOSEN && data == editor_dialog.name.data()) {
    // Loading changes the lines: the mark comes off first, or a file byte
    // that lands under the cursor would be flipped when it is taken off.
    editor_unmark();
    editor_load(editor_dialog.name.data());
    editor_mark();
    vwt_window_redraw(&editor_window);
  } else if (ev == EK_EV_START) {
    editor_start();
  } else if (ev == EK_EV_EXIT || (ev == VWT_EV_WINDOW_CLOSE && data == &editor_window)) {
    editor_quit();
  } else if (ev == VWT_EV_WIDGET_ACTIVATE && data == &editor_open_button) {
    file_dialog_open(&editor_dialog, "Open");
  } else if (ev == VWT_EV_KEYPRESS) {
    editor_key(vwt_data_key(data));
  }
}

}  // namespace

program_instance editor_instance = program_instance_record(ek_process_record("Editor", editor_event));
vwt_window editor_window;
vwt_button editor_open_button = vwt_button_record(0, 0, "Open");
std::array<char, EDITOR_STATUS_LEN + 1> editor_status_text;
vwt_label editor_status_label = vwt_label_record(0, 18, EDITOR_COLS, 1, editor_status_text.data());
std::array<vwt_label, EDITOR_LINES> editor_line_labels;
file_dialog editor_dialog;
u8 editor_cursor_line;
u8 editor_cursor_col;

const program_descriptor editor_program = {"A simple text editor", editor_init, &editor_icon, &editor_instance};

void editor_init(void* arg) { program_start_once(editor_instance, arg); }

editor_line* editor_line_at(u8 i) {
  editor_line* l = editor_head;
  for (u8 n = 0; n < i && l != nullptr; ++n) l = l->next;
  return l;
}

void editor_status(const char* text, const char* second) {
  const std::size_t n = strnlen(text, EDITOR_COLS + 1);
  if (n > EDITOR_COLS) return;
  editor_status_text.fill('\0');
  std::memcpy(editor_status_text.data(), text, n);
  const std::size_t m = strnlen(second, EDITOR_STATUS_LEN - n);
  std::memcpy(editor_status_text.data() + n, second, m);
  vwt_widget_redraw(&editor_status_label);
}

// Bytes go into the current line while it has room; a line feed, or a byte
// that finds the line full, ends the line and is not stored. Carriage
// returns are stored like any other byte. Reading stops when the sixteenth
// line has ended.
void editor_load(const char* name) {
  const fs_interface* fs = fs_lookup();
  const int fd = fs->open(name, FS_MODE_READ);
  if (fd < 0) {
    editor_status("Could not open file ", name);
    return;
  }
  editor_line* l = editor_head;
  u8 pos = 0;
  char piece[EDITOR_READ_PIECE];
  bool first = true;
  while (l != nullptr) {
    const int got = fs->read(fd, piece, EDITOR_READ_PIECE);
    // What opens but cannot be read (a folder, on hosts that open those)
    // is no file to the user: it is reported as one that did not open.
    if (got < 0 && first) {
      fs->close(fd);
      editor_status("Could not open file ", name);
      return;
    }
    first = false;
    if (got <= 0) break;
    const int n = got < EDITOR_READ_PIECE ? got : EDITOR_READ_PIECE;
    for (int i = 0; i < n && l != nullptr; ++i) {
      if (piece[i] == '\n' || pos == EDITOR_LINE_TEXT) {
        l->text[pos] = '\0';
        l = l->next;
        pos = 0;
      } else {
        l->text[pos++] = piece[i];
      }
    }
  }
  // The last line of a file without a final line feed ends here, or the
  // rest of what the line held before would show behind it.
  if (l != nullptr && pos != 0) l->text[pos] = '\0';
  fs->close(fd);
}
