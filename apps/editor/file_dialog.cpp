// The file-selection dialog. Reading the directory is long work done one
// entry per EK_EV_CONTINUE that the owner's process posts to itself, so the
// desktop keeps running while a large directory is listed; the dialog's
// state rides along as the event's data.
#include "apps/editor/file_dialog.h"

#include <cstring>

namespace {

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

// ">" and "<" at the selection's row, its name into the name field.
void file_dialog_show_selection(file_dialog* d) {
  d->left_marks[d->selection] = '>';
  d->right_marks[d->selection] = '<';
  std::memcpy(d->name.data(), d->names.data() + d->selection * FILE_DIALOG_NAME_LEN, FILE_DIALOG_NAME_LEN);
  d->name[FILE_DIALOG_NAME_LEN] = '\0';
  vwt_widget_redraw(&d->name_entry);
  vwt_widget_redraw(&d->left_label);
  vwt_widget_redraw(&d->right_label);
}

void file_dialog_read_step(file_dialog* d) {
  const fs_interface* fs = fs_lookup();
  if (d->reading && fs->readdir(&d->dir, &d->entry) == 0 && d->count < FILE_DIALOG_NAMES) {
    // The entry's name is cut to the list's names; one that fills the
    // record without its zero is not read past it.
    const std::size_t n = strnlen(d->entry.name, FILE_DIALOG_NAME_LEN);
    std::memcpy(d->names.data() + d->count * FILE_DIALOG_NAME_LEN, d->entry.name, n);
    ++d->count;
    vwt_widget_redraw(&d->list_label);
    file_dialog_queue_step(d);
    return;
  }
  d->selection = 0;
  file_dialog_stop_reading(d);
}

}  // namespace

void file_dialog_init(file_dialog* d, u8 event) {
  d->event = event;
  d->open = false;
  d->reading = false;
  d->step_queued = false;
}

void file_dialog_open(file_dialog* d, const char* title) {
  vwt_dialog_new(&d->window, FILE_DIALOG_WIDTH, FILE_DIALOG_HEIGHT);
  d->left_label = vwt_label_record(0, 1, 1, FILE_DIALOG_ROWS, d->left_marks.data());
  d->list_label = vwt_label_record(1, 1, FILE_DIALOG_NAME_LEN, FILE_DIALOG_ROWS, d->names.data());
  d->right_label = vwt_label_record(FILE_DIALOG_NAME_LEN + 1, 1, 1, FILE_DIALOG_ROWS, d->right_marks.data());
  d->name_entry = vwt_textentry_record(1, 16, FILE_DIALOG_NAME_LEN, 1, d->name.data(), FILE_DIALOG_NAME_LEN);
  d->choose_button = vwt_button_record(1, 18, title);
  vwt_add_widget(&d->window, &d->left_label);
  vwt_add_widget(&d->window, &d->list_label);
  vwt_add_widget(&d->window, &d->right_label);
  vwt_add_widget(&d->window, &d->name_entry);
  vwt_add_widget(&d->window, &d->choose_button);
  vwt_dialog_open(&d->window);

  // A dialog opened again while its last listing still ran starts afresh.
  file_dialog_stop_reading(d);
  d->open = true;
  d->name.fill('\0');
  d->left_marks.fill(' ');
  d->right_marks.fill(' ');
  d->names.fill('\0');
  d->selection = 0;
  d->count = 0;
  file_dialog_show_selection(d);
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
  if (ev == VWT_EV_WIDGET_ACTIVATE && data == &d->choose_button) {
    file_dialog_close(d);
    if (ek_current != nullptr) (void)ek_queue_event(ek_current->id, d->event, d->name.data());
    return true;
  }
  if (ev == VWT_EV_KEYPRESS) {
    const u8 key = vwt_data_key(data);
    if (key == VWT_KEY_UP || key == VWT_KEY_DOWN) {
      d->left_marks[d->selection] = ' ';
      d->right_marks[d->selection] = ' ';
      if (key == VWT_KEY_UP && d->selection > 0) --d->selection;
      if (key == VWT_KEY_DOWN && d->selection < FILE_DIALOG_ROWS - 1) ++d->selection;
      file_dialog_show_selection(d);
    }
    // Every other key is taken too and does nothing: while the dialog is
    // open its owner's window is hidden behind it and must not change.
    return true;
  }
  return false;
}
