// Text editor: the window over editor_text. Map:
//   editor_key      one key: a move, an edit, Ctrl+S
//   editor_follow   the view scrolled so that the cursor is inside it
//   editor_show     the shown rows, the cursor cell and the position row
//                   built from the text, then the window redrawn
//   editor_save     the text to a file, replacing the old one only once
//                   the new one is whole
//   editor_ask      closing or opening over unsaved changes asks first
//
// The rows are labels over buffers built here, so what the text holds
// never reaches the screen as itself: a control byte, a NUL or a broken
// sequence shows as U+FFFD, a tab as a space. The cursor is a reversed
// label over the character under it; it is added first, so a window's
// redraw draws it last, over its row.
#include "apps/editor/editor.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "fs/fs.h"
#include "kernel/text.h"
#include "kernel/utf8.h"

namespace {

void editor_event(u8 ev, ek_data data);

vwt_icon editor_icon = vwt_icon_record("Editor", "txteditor");

// The file dialog posts this to the editor with the chosen name.
constexpr u8 EDITOR_EV_FILE_CHOSEN = 0;
constexpr u8 EDITOR_KEY_SAVE = 19;  // Ctrl+S
constexpr char EDITOR_SHOWN_BAD[] = "\xEF\xBF\xBD";  // U+FFFD

// What stands for a byte that is no character to show: a tab is a space
// (one cell, as the cursor counts it), anything else U+FFFD.
std::string_view editor_stand_in(const editor_line* l, u16 at) {
  if (l->text[at] == '\t') return " ";
  return std::string_view(EDITOR_SHOWN_BAD, sizeof EDITOR_SHOWN_BAD - 1);
}

// What the dialog's choice is for.
enum : u8 { EDITOR_CHOOSE_OPEN, EDITOR_CHOOSE_SAVE_AS };
u8 editor_choosing;
// What the question about unsaved changes was asked for: done once the
// text is saved, or at once when the changes are discarded.
enum : u8 { EDITOR_THEN_NOTHING, EDITOR_THEN_QUIT, EDITOR_THEN_OPEN };
u8 editor_after;
// The cell column Up and Down aim at, kept over a run of them so that a
// short line passed on the way does not pull the cursor left for good.
u16 editor_goal;
bool editor_goal_set;

std::array<std::array<char, EDITOR_ROW_BYTES>, EDITOR_ROWS> editor_rows;
std::array<vwt_label, EDITOR_ROWS> editor_row_labels;
std::array<char, UTF8_MAX_LEN + 1> editor_cursor_text;
vwt_label editor_info_label;
vwt_label editor_ask_label;

u16 editor_cursor_cell() { return editor_cells(editor_txt.line, editor_txt.byte); }

// Appends bytes to a shown row while they fit with its terminator.
struct editor_row_out {
  char* out;
  u16 len;
  bool add(const char* bytes, std::size_t n) {
    if (len + n + 1 > EDITOR_ROW_BYTES) return false;
    std::memcpy(out + len, bytes, n);
    len = static_cast<u16>(len + n);
    out[len] = '\0';
    return true;
  }
};

// The cells left .. left + EDITOR_COLS - 1 of the line. A wide character
// cut by either edge shows as spaces for its cells inside.
void editor_build_row(const editor_line* l, char* out) {
  editor_row_out row{out, 0};
  out[0] = '\0';
  if (l == nullptr) return;
  const u16 right = static_cast<u16>(editor_left + EDITOR_COLS);
  u16 cell = 0;
  for (u16 pos = 0; pos < l->len && cell < right;) {
    const editor_char c = editor_char_at(l, pos);
    const u16 end = static_cast<u16>(cell + c.cells);
    if (end > editor_left || (c.cells == 0 && cell > editor_left)) {
      if (cell < editor_left || end > right) {
        for (u16 i = cell < editor_left ? editor_left : cell; i < end && i < right; ++i) (void)row.add(" ", 1);
      } else if (c.shown) {
        (void)row.add(l->text + pos, c.bytes);
      } else {
        const std::string_view s = editor_stand_in(l, pos);
        (void)row.add(s.data(), s.size());
      }
    }
    cell = end;
    pos = static_cast<u16>(pos + c.bytes);
  }
}

// Lines shown from editor_top, and the cursor's line among them.
void editor_follow() {
  const editor_text& t = editor_txt;
  if (t.index < editor_top) editor_top = t.index;
  if (t.index >= editor_top + EDITOR_ROWS) editor_top = static_cast<u16>(t.index - EDITOR_ROWS + 1);
  const u16 cell = editor_cursor_cell();
  const editor_char c = editor_char_at(t.line, t.byte);
  const u16 width = c.cells > 1 ? c.cells : 1;
  // Back to the left, as much of the line before the cursor as fits shows.
  if (cell < editor_left) editor_left = cell >= EDITOR_COLS ? static_cast<u16>(cell - EDITOR_COLS + 1) : 0;
  if (cell + width > editor_left + EDITOR_COLS) editor_left = static_cast<u16>(cell + width - EDITOR_COLS);
}

void editor_show() {
  editor_follow();
  const editor_line* l = editor_text_line(editor_top);
  for (u8 r = 0; r < EDITOR_ROWS; ++r) {
    editor_build_row(l, editor_rows[r].data());
    if (l != nullptr) l = l->next;
  }
  const editor_text& t = editor_txt;
  const editor_char c = editor_char_at(t.line, t.byte);
  editor_cursor_text.fill('\0');
  if (t.byte >= t.line->len) {
    editor_cursor_text[0] = ' ';
  } else if (c.shown && c.cells > 0) {
    std::memcpy(editor_cursor_text.data(), t.line->text + t.byte, c.bytes);
  } else {
    const std::string_view s = editor_stand_in(t.line, t.byte);
    std::memcpy(editor_cursor_text.data(), s.data(), s.size());
  }
  editor_cursor_label.head.x = static_cast<u8>(editor_cursor_cell() - editor_left);
  editor_cursor_label.head.y = static_cast<u8>(1 + t.index - editor_top);
  editor_cursor_label.head.width = c.cells > 1 ? c.cells : 1;
  // Cut to the row on purpose: the line and column come first.
  if (std::snprintf(editor_info_text.data(), editor_info_text.size(), "Ln %u/%u Col %u%s", t.index + 1u, t.count,
                    editor_cursor_cell() + 1u, t.modified ? " (modified)" : "") < 0) {
    editor_info_text[0] = '\0';
  }
  vwt_window_redraw(&editor_window);
}

// A typed character comes as its UTF-8 bytes, one key each (complete and
// valid, the console says); it goes in once whole.
std::array<char, UTF8_MAX_LEN> editor_typing;
u8 editor_typing_len;
u8 editor_typing_want;

editor_result editor_typed(u8 key) {
  if (key >= 0x20 && key <= 0x7E) {
    editor_typing_len = 0;
    const char c = static_cast<char>(key);
    return editor_text_insert(std::span<const char>(&c, 1));
  }
  if (key < 0x80) return EDITOR_NOTHING;
  const bool lead = key >= 0xC2 && key <= 0xF4;
  if (lead) {
    editor_typing_len = 0;
    editor_typing_want = key >= 0xF0 ? 4 : key >= 0xE0 ? 3 : 2;
  } else if (editor_typing_len == 0 || key > 0xBF) {
    return EDITOR_NOTHING;  // a continuation byte without its lead
  }
  editor_typing[editor_typing_len++] = static_cast<char>(key);
  if (editor_typing_len < editor_typing_want) return EDITOR_NOTHING;
  const std::span<const char> typed(editor_typing.data(), editor_typing_len);
  editor_typing_len = 0;
  return editor_text_insert(typed);
}

// One key in the text. A move ends the run of Up and Down unless it is one.
void editor_key(u8 key) {
  editor_result r = EDITOR_OK;
  const bool vertical = key == VWT_KEY_UP || key == VWT_KEY_DOWN || key == VWT_KEY_PGUP || key == VWT_KEY_PGDN;
  if (vertical && !editor_goal_set) {
    editor_goal = editor_cursor_cell();
    editor_goal_set = true;
  }
  if (!vertical) editor_goal_set = false;
  editor_status_text.fill('\0');
  switch (key) {
    case VWT_KEY_LEFT:
      editor_text_left();
      break;
    case VWT_KEY_RIGHT:
      editor_text_right();
      break;
    case VWT_KEY_UP:
      editor_text_vertical(-1, editor_goal);
      break;
    case VWT_KEY_DOWN:
      editor_text_vertical(1, editor_goal);
      break;
    case VWT_KEY_PGUP:
      editor_top = editor_top > EDITOR_PAGE ? static_cast<u16>(editor_top - EDITOR_PAGE) : 0;
      editor_text_vertical(-EDITOR_PAGE, editor_goal);
      break;
    case VWT_KEY_PGDN: {
      const u16 last_top = editor_txt.count > EDITOR_ROWS ? static_cast<u16>(editor_txt.count - EDITOR_ROWS) : 0;
      editor_top = editor_top + EDITOR_PAGE < last_top ? static_cast<u16>(editor_top + EDITOR_PAGE) : last_top;
      editor_text_vertical(EDITOR_PAGE, editor_goal);
      break;
    }
    case VWT_KEY_HOME:
      editor_text_home();
      break;
    case VWT_KEY_END:
      editor_text_end();
      break;
    case VWT_KEY_ENTER:
      r = editor_text_split();
      break;
    case VWT_KEY_BACKSPACE:
      r = editor_text_backspace();
      break;
    case VWT_KEY_DELETE:
      r = editor_text_delete();
      break;
    case EDITOR_KEY_SAVE:
      break;
    default:
      r = editor_typed(key);
      break;
  }
  if (r == EDITOR_FULL) {
    editor_status(editor_txt.count >= EDITOR_MAX_LINES ? "No room for another line" : "The line is full", "");
  }
}

// Open lists the folder for a name to be chosen; Save as has the field
// ready for one to be typed, the text's own name in it.
void editor_open_dialog(u8 purpose, const char* title) {
  editor_choosing = purpose;
  file_dialog_open(&editor_dialog, title, purpose == EDITOR_CHOOSE_SAVE_AS ? editor_file_name.data() : nullptr);
}

void editor_quit() {
  file_dialog_close(&editor_dialog);
  if (vwt_current_dialog() == &editor_ask_dialog) vwt_dialog_close();
  vwt_window_close(&editor_window);
  program_quit(editor_instance);
}

// Closing, or opening another file, over unsaved changes asks first.
void editor_ask(u8 then) {
  editor_after = then;
  vwt_dialog_open(&editor_ask_dialog);
}

void editor_proceed() {
  const u8 then = editor_after;
  editor_after = EDITOR_THEN_NOTHING;
  if (then == EDITOR_THEN_QUIT) editor_quit();
  if (then == EDITOR_THEN_OPEN) editor_open_dialog(EDITOR_CHOOSE_OPEN, "Open");
}

// Save to the file the text came from; a new text is named first.
void editor_save_here() {
  if (editor_file_name[0] == '\0') {
    editor_open_dialog(EDITOR_CHOOSE_SAVE_AS, "Save as");
    return;
  }
  if (editor_save(editor_file_name.data())) editor_proceed();
  else editor_after = EDITOR_THEN_NOTHING;
}

void editor_chosen(const char* name) {
  if (!editor_name_ok(name)) {
    editor_status("Not a name here: ", name);
    editor_after = EDITOR_THEN_NOTHING;
    return;
  }
  if (editor_choosing == EDITOR_CHOOSE_OPEN) {
    editor_load(name);
    return;
  }
  if (editor_save(name)) {
    std::snprintf(editor_file_name.data(), editor_file_name.size(), "%s", name);
    editor_proceed();
  }
  editor_after = EDITOR_THEN_NOTHING;
}

void editor_build_window() {
  vwt_window_new(&editor_window, EDITOR_WIDTH, EDITOR_HEIGHT, "Editor");
  // First in the passive list's order of adding, so drawn last.
  editor_cursor_label = vwt_label_record(0, 1, 1, 1, editor_cursor_text.data(), editor_cursor_text.size());
  editor_cursor_label.reverse = true;
  vwt_add_widget(&editor_window, &editor_cursor_label);
  vwt_add_widget(&editor_window, &editor_open_button);
  vwt_add_widget(&editor_window, &editor_save_button);
  vwt_add_widget(&editor_window, &editor_save_as_button);
  vwt_add_widget(&editor_window, &editor_status_label);
  editor_info_label = vwt_label_record(0, 17, EDITOR_INFO_LEN, 1, editor_info_text.data());
  vwt_add_widget(&editor_window, &editor_info_label);
  for (u8 i = 0; i < EDITOR_ROWS; ++i) {
    editor_row_labels[i] =
        vwt_label_record(0, static_cast<u8>(i + 1), EDITOR_COLS, 1, editor_rows[i].data(), EDITOR_ROW_BYTES);
    vwt_add_widget(&editor_window, &editor_row_labels[i]);
  }
  editor_window.focused = &editor_open_button.head;

  vwt_dialog_new(&editor_ask_dialog, 30, 5);
  editor_ask_label = vwt_label_record(1, 1, 28, 1, "The text has unsaved changes");
  vwt_add_widget(&editor_ask_dialog, &editor_ask_label);
  vwt_add_widget(&editor_ask_dialog, &editor_ask_save_button);
  vwt_add_widget(&editor_ask_dialog, &editor_ask_discard_button);
  vwt_add_widget(&editor_ask_dialog, &editor_ask_cancel_button);
  editor_ask_dialog.focused = &editor_ask_cancel_button.head;
}

void editor_start() {
  editor_text_reset();
  editor_top = 0;
  editor_left = 0;
  editor_goal_set = false;
  editor_after = EDITOR_THEN_NOTHING;
  editor_status_text.fill('\0');
  editor_file_name.fill('\0');
  file_dialog_init(&editor_dialog, EDITOR_EV_FILE_CHOSEN);
  editor_build_window();
  vwt_window_open(&editor_window);
  editor_show();
}

void editor_on_widget(const void* w) {
  // A save asked for by the question and then given up (its dialog closed
  // unchosen) does not close or open anything at a later save.
  if (w == &editor_open_button || w == &editor_save_button || w == &editor_save_as_button) {
    editor_after = EDITOR_THEN_NOTHING;
  }
  if (w == &editor_open_button) {
    if (editor_txt.modified) editor_ask(EDITOR_THEN_OPEN);
    else editor_open_dialog(EDITOR_CHOOSE_OPEN, "Open");
  } else if (w == &editor_save_button) {
    editor_save_here();
  } else if (w == &editor_save_as_button) {
    editor_open_dialog(EDITOR_CHOOSE_SAVE_AS, "Save as");
  } else if (w == &editor_ask_save_button) {
    vwt_dialog_close();
    editor_save_here();
  } else if (w == &editor_ask_discard_button) {
    vwt_dialog_close();
    editor_proceed();
  } else if (w == &editor_ask_cancel_button) {
    vwt_dialog_close();
    editor_after = EDITOR_THEN_NOTHING;
  }
}

void editor_event(u8 ev, ek_data data) {
  if (file_dialog_handle(&editor_dialog, ev, data)) return;
  if (ev == EDITOR_EV_FILE_CHOSEN && data == editor_dialog.name.data()) {
    editor_chosen(editor_dialog.name.data());
    if (editor_instance.pid != EK_ID_ALL) editor_show();
  } else if (ev == EK_EV_START) {
    editor_start();
  } else if (ev == EK_EV_EXIT) {
    editor_quit();
  } else if (ev == VWT_EV_WINDOW_CLOSE && data == &editor_window) {
    if (!editor_txt.modified) {
      editor_quit();
      return;
    }
    // The toolkit closed the window already: it comes back under the question.
    vwt_window_open(&editor_window);
    editor_ask(EDITOR_THEN_QUIT);
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    editor_on_widget(data);
    if (editor_instance.pid != EK_ID_ALL) editor_show();
  } else if (ev == VWT_EV_KEYPRESS && vwt_current_dialog() == nullptr) {
    const u8 key = vwt_data_key(data);
    editor_key(key);
    if (key == EDITOR_KEY_SAVE) editor_save_here();
    if (editor_instance.pid != EK_ID_ALL) editor_show();
  }
}

// The file being written: a new one beside the old, which it replaces only
// once whole.
fs_save editor_saving;

bool editor_emit(std::span<const char> piece, void* ctx) {
  return fs_save_write(static_cast<fs_save*>(ctx), piece.data(), static_cast<int>(piece.size()));
}

}  // namespace

program_instance editor_instance = program_instance_record(ek_process_record("Editor", editor_event));
vwt_window editor_window;
vwt_window editor_ask_dialog;
vwt_button editor_open_button = vwt_button_record(0, 0, "Open");
vwt_button editor_save_button = vwt_button_record(7, 0, "Save");
vwt_button editor_save_as_button = vwt_button_record(14, 0, "Save as");
vwt_button editor_ask_save_button = vwt_button_record(1, 3, "Save");
vwt_button editor_ask_discard_button = vwt_button_record(9, 3, "Discard");
vwt_button editor_ask_cancel_button = vwt_button_record(20, 3, "Cancel");
std::array<char, EDITOR_STATUS_LEN + 1> editor_status_text;
std::array<char, EDITOR_INFO_LEN + 1> editor_info_text;
std::array<char, FILE_DIALOG_NAME_BYTES + 1> editor_file_name;
vwt_label editor_status_label =
    vwt_label_record(0, 18, EDITOR_COLS, 1, editor_status_text.data(), EDITOR_STATUS_LEN + 1);
vwt_label editor_cursor_label;
file_dialog editor_dialog;
u16 editor_top;
u16 editor_left;

const program_descriptor editor_program = {"A simple text editor", editor_init, &editor_icon, &editor_instance};

void editor_init(void* arg) { program_start_once(editor_instance, arg); }

void editor_status(const char* text, const char* second) {
  const std::size_t n = strnlen(text, EDITOR_COLS + 1);
  if (n > EDITOR_COLS) return;
  editor_status_text.fill('\0');
  std::memcpy(editor_status_text.data(), text, n);
  // Cut before a character that does not fit whole (a long name in UTF-8).
  (void)text_copy(std::span<char>(editor_status_text).subspan(n), second);
  vwt_widget_redraw(&editor_status_label);
}

// The service's rule, at most the name field's characters, and no ".."
// anywhere: "a..b" is harmless to the host, but a name that looks like a
// way up is refused all the same.
bool editor_name_ok(const char* name) {
  const std::size_t n = strnlen(name, editor_file_name.size());
  return n < editor_file_name.size() && vwt_chars_prefix(name, FILE_DIALOG_NAME_LEN) == n && fs_name_ok(name) &&
         std::strstr(name, "..") == nullptr;
}

void editor_load(const char* name) {
  switch (editor_text_load(name)) {
    case EDITOR_OK:
      std::snprintf(editor_file_name.data(), editor_file_name.size(), "%s", name);
      editor_top = 0;
      editor_left = 0;
      editor_goal_set = false;
      break;
    case EDITOR_TOO_LARGE:
      editor_status("Too large to edit: ", name);
      break;
    case EDITOR_NOT_FILE:
      editor_status("Not a regular file: ", name);
      break;
    default:
      editor_status("Could not open file ", name);
      break;
  }
}

bool editor_save(const char* name) {
  const bool begun = fs_save_begin(&editor_saving, name) == 0;
  const bool written = begun && editor_text_write(editor_emit, &editor_saving);
  if (begun && !written) fs_save_abort(&editor_saving);
  if (!written || fs_save_commit(&editor_saving) != 0) {
    editor_status("Could not save ", name);
    return false;
  }
  editor_txt.modified = false;
  editor_status("Saved ", name);
  return true;
}
