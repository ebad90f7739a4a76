// The file-selection dialog. Reading the directory is long work done one
// entry per EK_EV_CONTINUE that the owner's process posts to itself, so the
// desktop keeps running while a large directory is listed; the dialog's
// state rides along as the event's data. Each name read goes to its sorted
// place at once, so the list is in order at every step.
#include "apps/editor/file_dialog.h"

#include <cstring>
#include <string_view>

#include "console/con.h"
#include "kernel/text.h"
#include "kernel/utf8.h"

namespace {

constexpr char FILE_DIALOG_SHOWN_BAD[] = "\xEF\xBF\xBD";  // U+FFFD

// One step queued at a time: a dialog closed and opened again while a step
// of its last listing still waits picks that step up rather than running a
// second chain of steps beside it.
void file_dialog_queue_step(file_dialog* d) {
  if (d->step_queued || ek_current == nullptr) return;
  d->step_queued = ek_queue_event(ek_current->id, EK_EV_CONTINUE, d) == 0;
}

void file_dialog_stop_reading(file_dialog* d) {
  if (!d->reading) return;
  d->reading = false;
  fs_lookup()->closedir(&d->dir);
}

// A name as the list shows it: what fits in FILE_DIALOG_SHOWN cells, a
// control byte or a broken sequence as U+FFFD (a folder's names are
// anyone's, and never reach the terminal as control bytes).
void file_dialog_fit(const char* name, char* out) {
  const std::size_t n = strnlen(name, FS_NAME_SIZE);
  std::size_t len = 0;
  std::size_t cells = 0;
  for (std::size_t pos = 0; pos < n;) {
    std::size_t took = 0;
    const std::uint32_t cp = utf8_decode(std::span<const char>(name + pos, n - pos), took);
    if (took == 0) took = 1;
    const int w = utf8_width(cp) < 0 ? -1 : con_char_cells(cp);
    const bool shown = w >= 0 && !(cp == UTF8_BAD && took == 1);
    const std::size_t c = shown ? static_cast<std::size_t>(w) : 1;
    const std::size_t bytes = shown ? took : sizeof FILE_DIALOG_SHOWN_BAD - 1;
    if (cells + c > FILE_DIALOG_SHOWN || len + bytes >= FILE_DIALOG_ROW_BYTES) break;
    std::memcpy(out + len, shown ? name + pos : FILE_DIALOG_SHOWN_BAD, bytes);
    len += bytes;
    cells += c;
    pos += took;
  }
  out[len] = '\0';
}

// The shown rows from top, the markers at the selection's row, and the
// selected name in the name field when asked.
void file_dialog_show(file_dialog* d, bool take_name) {
  if (d->selection < d->top) d->top = d->selection;
  if (d->selection >= d->top + FILE_DIALOG_ROWS) d->top = static_cast<u16>(d->selection - FILE_DIALOG_ROWS + 1);
  d->left_marks.fill(' ');
  d->right_marks.fill(' ');
  for (u8 r = 0; r < FILE_DIALOG_ROWS; ++r) {
    const u16 i = static_cast<u16>(d->top + r);
    if (i < d->count) file_dialog_fit(d->names[i].data(), d->shown[r].data());
    else d->shown[r][0] = '\0';
  }
  if (d->count > 0) {
    d->left_marks[d->selection - d->top] = '>';
    d->right_marks[d->selection - d->top] = '<';
  }
  if (take_name && d->count > 0) {
    const char* listed = d->names[d->selection].data();
    (void)text_copy(d->name, std::string_view(listed, strnlen(listed, FS_NAME_SIZE)));
    d->name_entry.xpos = 0;
  }
  vwt_window_redraw(&d->window);
}

// The entry's name into its sorted place; "." and ".." are no files to
// open or save.
void file_dialog_add(file_dialog* d, const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  u16 at = d->count;
  while (at > 0 && std::strncmp(d->names[at - 1].data(), name, FS_NAME_SIZE) > 0) --at;
  std::memmove(d->names[at + 1].data(), d->names[at].data(), (d->count - at) * sizeof d->names[0]);
  std::memcpy(d->names[at].data(), name, FS_NAME_SIZE);
  d->names[at][FS_NAME_SIZE - 1] = '\0';
  ++d->count;
}

void file_dialog_read_step(file_dialog* d) {
  const fs_interface* fs = fs_lookup();
  if (d->reading && d->count < FILE_DIALOG_NAMES && fs->readdir(&d->dir, &d->entry) == 0) {
    d->entry.name[FS_NAME_SIZE - 1] = '\0';
    file_dialog_add(d, d->entry.name);
    file_dialog_show(d, false);
    file_dialog_queue_step(d);
    return;
  }
  file_dialog_stop_reading(d);
}

void file_dialog_choose(file_dialog* d) {
  file_dialog_close(d);
  if (ek_current != nullptr) (void)ek_queue_event(ek_current->id, d->event, d->name.data());
}

void file_dialog_move(file_dialog* d, int by) {
  if (d->count == 0) return;
  int s = d->selection + by;
  if (s < 0) s = 0;
  if (s >= d->count) s = d->count - 1;
  d->selection = static_cast<u16>(s);
  file_dialog_show(d, true);
}

}  // namespace

void file_dialog_init(file_dialog* d, u8 event) {
  d->event = event;
  d->open = false;
  d->reading = false;
  d->step_queued = false;
}

void file_dialog_open(file_dialog* d, const char* title, const char* name) {
  vwt_dialog_new(&d->window, FILE_DIALOG_WIDTH, FILE_DIALOG_HEIGHT);
  d->left_label = vwt_label_record(0, 1, 1, FILE_DIALOG_ROWS, d->left_marks.data());
  d->right_label = vwt_label_record(FILE_DIALOG_SHOWN + 1, 1, 1, FILE_DIALOG_ROWS, d->right_marks.data());
  d->name_entry = vwt_textentry_record(1, 16, FILE_DIALOG_SHOWN, 1, d->name.data(), FILE_DIALOG_NAME_BYTES, nullptr,
                                       FILE_DIALOG_NAME_LEN);
  d->choose_button = vwt_button_record(1, 18, title);
  d->cancel_button = vwt_button_record(FILE_DIALOG_WIDTH - 9, 18, "Cancel");
  vwt_add_widget(&d->window, &d->left_label);
  for (u8 r = 0; r < FILE_DIALOG_ROWS; ++r) {
    d->row_labels[r] =
        vwt_label_record(1, static_cast<u8>(1 + r), FILE_DIALOG_SHOWN, 1, d->shown[r].data(), FILE_DIALOG_ROW_BYTES);
    vwt_add_widget(&d->window, &d->row_labels[r]);
  }
  vwt_add_widget(&d->window, &d->right_label);
  vwt_add_widget(&d->window, &d->name_entry);
  vwt_add_widget(&d->window, &d->choose_button);
  vwt_add_widget(&d->window, &d->cancel_button);
  vwt_dialog_open(&d->window);

  // A dialog opened again while its last listing still ran starts afresh.
  file_dialog_stop_reading(d);
  d->open = true;
  d->name.fill('\0');
  if (name != nullptr) {
    (void)text_copy(d->name, std::string_view(name, vwt_chars_prefix(name, FILE_DIALOG_NAME_LEN)));
    d->window.focused = &d->name_entry.head;
  }
  d->selection = 0;
  d->top = 0;
  d->count = 0;
  file_dialog_show(d, false);
  d->reading = fs_lookup()->opendir(&d->dir, ".") == 0;
  file_dialog_queue_step(d);
}

void file_dialog_close(file_dialog* d) {
  if (!d->open) return;
  d->open = false;
  file_dialog_stop_reading(d);
  vwt_dialog_close();
}

bool file_dialog_handle(file_dialog* d, u8 ev, ek_data data) {
  if (ev == EK_EV_CONTINUE && data == d) {
    // A step still queued when the dialog closed is taken and dropped here.
    d->step_queued = false;
    if (d->open) file_dialog_read_step(d);
    return true;
  }
  if (!d->open) return false;
  if (ev == VWT_EV_WIDGET_ACTIVATE && (data == &d->choose_button || data == &d->name_entry)) {
    file_dialog_choose(d);
    return true;
  }
  if (ev == VWT_EV_WIDGET_ACTIVATE && data == &d->cancel_button) {
    file_dialog_close(d);
    return true;
  }
  if (ev == VWT_EV_KEYPRESS) {
    switch (vwt_data_key(data)) {
      case VWT_KEY_UP:
        file_dialog_move(d, -1);
        break;
      case VWT_KEY_DOWN:
        file_dialog_move(d, 1);
        break;
      case VWT_KEY_PGUP:
        file_dialog_move(d, -FILE_DIALOG_ROWS);
        break;
      case VWT_KEY_PGDN:
        file_dialog_move(d, FILE_DIALOG_ROWS);
        break;
      case VWT_KEY_ENTER:
        // Enter on the list opens the name under the selection.
        if (d->count > 0) {
          file_dialog_show(d, true);
          file_dialog_choose(d);
        }
        break;
      default:
        // Every other key is taken too and does nothing: while the dialog
        // is open its owner's window is hidden behind it and must not change.
        break;
    }
    return true;
  }
  return false;
}
