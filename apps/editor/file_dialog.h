// The file-selection dialog: the names of the current directory in sorted
// order, read one entry per EK_EV_CONTINUE, a selection moved with the
// cursor keys and Page Up/Down (the list scrolls to keep it in sight), Enter
// on it to choose it, and a name field that can be typed into instead;
// Cancel closes it with nothing chosen. The
// choice reaches the dialog's owner as the event number its state names,
// with the name field as data.
//
// The owner offers every event of its process to file_dialog_handle first
// and acts on it only when the dialog did not take it.
#pragma once

#include <array>

#include "fs/fs.h"
#include "kernel/ek.h"
#include "toolkit/vwt.h"

inline constexpr u16 FILE_DIALOG_NAMES = 256;                 // names listed; the rest of a folder is not read
inline constexpr u8 FILE_DIALOG_NAME_LEN = FS_NAME_SIZE - 1;  // characters of a name, as the service gives them
inline constexpr u8 FILE_DIALOG_NAME_BYTES = vwt_chars_bytes(FILE_DIALOG_NAME_LEN);
inline constexpr u8 FILE_DIALOG_SHOWN = 17;                   // cells of a name in the list and the field
inline constexpr u8 FILE_DIALOG_ROWS = 14;                    // names shown at once
inline constexpr u8 FILE_DIALOG_WIDTH = 20;
inline constexpr u8 FILE_DIALOG_HEIGHT = 19;
inline constexpr u8 FILE_DIALOG_ROW_BYTES = FILE_DIALOG_SHOWN * 4 + 1;
static_assert(FILE_DIALOG_ROWS <= FILE_DIALOG_NAMES);
static_assert(FILE_DIALOG_SHOWN + 2 < FILE_DIALOG_WIDTH, "the list and both marker columns fit the dialog");
// The title's button ("Save as" the longest) and Cancel share the last row.
static_assert(1 + 9 + 1 + 8 <= FILE_DIALOG_WIDTH);

struct file_dialog {
  u8 event;  // posted to the owner when a name is chosen
  bool open;
  std::array<std::array<char, FS_NAME_SIZE>, FILE_DIALOG_NAMES> names;  // sorted, byte order
  u16 count;
  u16 selection;  // 0 .. count - 1 (0 while empty)
  u16 top;        // the first name shown
  std::array<char, FILE_DIALOG_NAME_BYTES + 1> name;  // the name field's buffer
  std::array<char, FILE_DIALOG_ROWS> left_marks;    // ">" at the selection's row
  std::array<char, FILE_DIALOG_ROWS> right_marks;   // "<" at the selection's row
  std::array<std::array<char, FILE_DIALOG_ROW_BYTES>, FILE_DIALOG_ROWS> shown;  // the rows as drawn
  bool reading;      // the directory is open and being read
  bool step_queued;  // an EK_EV_CONTINUE for this dialog waits in the queue
  fs_dir dir;
  fs_dirent entry;

  // The dialog's records; built again on every open.
  vwt_window window;
  vwt_label left_label;
  std::array<vwt_label, FILE_DIALOG_ROWS> row_labels;
  vwt_label right_label;
  vwt_textentry name_entry;
  vwt_button choose_button;  // shows the title
  vwt_button cancel_button;
};

// A closed dialog that posts event to its owner, for the owner's start:
// the steps a dialog of an ended process had queued were dropped with it.
void file_dialog_init(file_dialog* d, u8 event);
// Opens the dialog with a button titled title (a text that outlives the
// dialog) and starts reading the current directory. With a name, the name
// field holds it and has the focus (a name to be typed); without, the keys
// go to the list.
void file_dialog_open(file_dialog* d, const char* title, const char* name = nullptr);
// Closes the dialog and lets the directory go if it is still being read; a
// closed dialog is left alone. Its owner calls it when it quits, so that no
// dialog stays on the screen for a process that has ended.
void file_dialog_close(file_dialog* d);
// True when the dialog used the event (also for every key while it is
// open, so the owner's window does not change behind it).
[[nodiscard]] bool file_dialog_handle(file_dialog* d, u8 ev, ek_data data);
