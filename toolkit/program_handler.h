// The program handler: the registry of installed desktop programs, offered
// in its "Velmora" menu and as desktop icons, and started on demand.
//
// Programs are registered once at boot, after vwt_init and
// program_handler_init; the registry never changes afterwards.
#pragma once

#include "kernel/ek.h"
#include "toolkit/vwt.h"

// The program's entry: releases the argument with ek_arg_free and launches
// the program's process unless it runs already.
using program_init_fn = void (*)(void* arg);

// One static record per program, owned by the program's module.
struct program_descriptor {
  const char* description;  // one line; nothing in the system shows it
  program_init_fn init;
  vwt_icon* icon;           // title = the program's name; target filled in at registration
};

// Slots of the registry, and so of the "Velmora" menu, whose item i names
// the program in slot i.
inline constexpr u8 PROGRAM_MAX = 16;
static_assert(PROGRAM_MAX <= VWT_MENU_ITEMS);

// Launches the "Program handler" process and makes its "Velmora" menu. The
// menu reaches the bar when the process handles its start event.
void program_handler_init();

// Appends the program to the registry and the menu, and puts its icon on the
// desktop when show_on_desktop is non-zero. Registrations beyond the 16th
// are refused (and logged).
void program_register(const program_descriptor* program, const char* name, u8 show_on_desktop);

// A request to load and start a program from a file. This system has no
// loadable program files, so it does nothing; the argument stays with the
// caller.
void program_load(const char* file_name, void* arg);

// Read-only views for tests.
u8 program_handler_pid();
const vwt_menu* program_handler_menu();
u8 program_count();
