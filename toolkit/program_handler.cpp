// The "Program handler" process: starts programs from its menu and from the
// desktop icons. It never exits: EK_EV_EXIT is ignored like every other
// event it does not know, since without it nothing could be started again.
#include "toolkit/program_handler.h"

#include <array>

#include "kernel/log.h"

namespace {

void program_handler_event(u8 ev, ek_data data);

ek_process program_handler_process = ek_process_record("Program handler", program_handler_event);
u8 program_handler_id = EK_ID_ALL;
// Slot i and the menu's item i always name the same program: both are
// filled in registration order, and both stop at 16.
std::array<const program_descriptor*, PROGRAM_MAX> program_slots;
std::array<const char*, PROGRAM_MAX> program_names;
u8 program_registered;
vwt_menu program_menu;

void program_start(const program_descriptor* p) {
  if (p != nullptr && p->init != nullptr) p->init(nullptr);
}

void program_handler_event(u8 ev, ek_data data) {
  if (ev == EK_EV_START) {
    // Added first, this is also the menu the menu key opens first.
    vwt_menu_add(&program_menu);
  } else if (ev == VWT_EV_WIDGET_ACTIVATE) {
    for (const program_descriptor* p : program_slots) {
      if (p != nullptr && p->icon != nullptr && data == &p->icon->head) {
        program_start(p);
        return;
      }
    }
  } else if (ev == VWT_EV_MENU_SELECT && data == &program_menu) {
    if (program_menu.active_item < PROGRAM_MAX) program_start(program_slots[program_menu.active_item]);
  }
}

bool program_same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// The top window the process owns, if it has one open.
vwt_window* program_window_of(u8 pid) {
  for (vwt_window* w = vwt_top_window(); w != nullptr; w = w->next) {
    if (w->owner == pid) return w;
  }
  return nullptr;
}

}  // namespace

void program_handler_init() {
  program_slots.fill(nullptr);
  program_names.fill(nullptr);
  program_registered = 0;
  program_handler_process = ek_process_record("Program handler", program_handler_event);
  program_handler_id = ek_launch(&program_handler_process);
  vwt_menu_new(&program_menu, "Velmora");
}

void program_start_once(program_instance& program, void* arg) {
  ek_arg_free(arg);
  if (program.pid == EK_ID_ALL) {
    program.pid = ek_launch(&program.process);
  } else if (vwt_window* w = program_window_of(program.pid); w != nullptr) {
    // Chosen again while it runs: the user wants to see it.
    vwt_window_open(w);
  }
}

void program_quit(program_instance& program) {
  ek_finish();
  program.pid = EK_ID_ALL;
}

void program_register(const program_descriptor* program, const char* name, u8 show_on_desktop) {
  if (program == nullptr) return;
  if (program_registered == PROGRAM_MAX) {
    log_line2("program handler: no room to register ", name != nullptr ? name : "(unnamed)");
    return;
  }
  if (program_instance* instance = program->instance; instance != nullptr) {
    instance->pid = EK_ID_ALL;
    if (instance->reset != nullptr) instance->reset();
  }
  program_slots[program_registered] = program;
  program_names[program_registered] = name;
  ++program_registered;
  (void)vwt_menu_add_item(&program_menu, name);
  if (show_on_desktop != 0 && program->icon != nullptr) vwt_desktop_add_icon(program->icon, program_handler_id);
}

bool program_load(const char* name, void* arg) {
  // Kept, the one argument buffer would stay taken for good: the next
  // program start that asks for it (a browser download) would get null.
  ek_arg_free(arg);
  if (name == nullptr) return false;
  for (u8 i = 0; i < program_registered; ++i) {
    if (program_names[i] != nullptr && program_same_name(program_names[i], name)) {
      program_start(program_slots[i]);
      return true;
    }
  }
  return false;
}

u8 program_handler_pid() { return program_handler_id; }
const vwt_menu* program_handler_menu() { return &program_menu; }
u8 program_count() { return program_registered; }
const program_descriptor* program_at(u8 slot) { return slot < PROGRAM_MAX ? program_slots[slot] : nullptr; }
