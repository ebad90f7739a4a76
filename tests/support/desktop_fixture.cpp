/*
 * Boots the system on the memory screen and drives it by queued keys: a menu name becomes an
 * index, the index becomes a number of Down presses, and the results are read back from the
 * process list and the screen cells.
 */
#include "support/desktop_fixture.h"

#include <cstring>

#include "boot.h"
#include "console/con_mem.h"
#include "support/gui_fixture.h"
#include "toolkit/program_handler.h"

void desktop_boot(int width, int height) {
  con_mem_reset(width, height);
  boot_system(boot_options{&con_mem_backend, {}});
  desktop_settle();
}

void desktop_settle() {
  for (int i = 0; i < 256 && ek_queued_count() != 0; ++i) gui_step(1);
  gui_step(1);
}

int desktop_menu_index(const char* name) {
  const vwt_menu* m = program_handler_menu();
  for (int i = 0; i < m->item_count; ++i) {
    if (std::strcmp(m->items[i].text, name) == 0) return i;
  }
  return -1;
}

void desktop_choose(const char* name) {
  int index = desktop_menu_index(name);
  if (index < 0) return;
  con_mem_push_key(VWT_KEY_MENU);
  // Index 2 means two Down presses, so the menu must open with entry 0 selected.
  for (int i = 0; i < index; ++i) con_mem_push_key(VWT_KEY_DOWN);
  gui_keys({VWT_KEY_ENTER});
}

int desktop_count_processes(const char* name) {
  int n = 0;
  for (ek_process* p = ek_process_list; p != nullptr; p = p->next) {
    if (p->name != nullptr && std::strcmp(p->name, name) == 0) ++n;
  }
  return n;
}

std::string desktop_window_row(const vwt_window* w, int row) {
  return gui_text(w->x + 1, w->y + 2 + row, w->width);
}
