// The program handler: the registry of installed desktop programs, offered
// in its "Velmora" menu and as desktop icons, and started on demand.
//
// Programs are registered once at boot, after vwt_init and
// program_handler_init, from the table in boot.cpp; the registry never
// changes afterwards.
//
// Every desktop program has the same shape (apps/sample is a complete one
// to copy):
// - a program_instance: its process record and the id it runs under;
// - an init function, its descriptor's entry, that calls program_start_once,
//   so a second start of a running program does nothing;
// - an event handler that builds its window from static records on
//   EK_EV_START, knows toolkit events by comparing their data with its own
//   records, and quits by closing its window and calling program_quit;
// - a program_descriptor naming the three, and one line in boot.cpp's table.
#pragma once

#include "kernel/ek.h"
#include "toolkit/vwt.h"

// The program's entry: releases the argument with ek_arg_free and launches
// the program's process unless it runs already.
using program_init_fn = void (*)(void* arg);
// Puts what a program keeps between its runs back to a fresh system's.
using program_reset_fn = void (*)();

// One static record per program: the process and its remembered id. The id
// is the program's own idea of whether it runs; the kernel never clears it.
struct program_instance {
  ek_process process;
  u8 pid;                  // EK_ID_ALL while not running
  program_reset_fn reset;  // called at registration; null when nothing outlives a run
};

constexpr program_instance program_instance_record(const ek_process& process, program_reset_fn reset = nullptr) {
  return program_instance{process, EK_ID_ALL, reset};
}

// Releases arg and launches the program's process only while its remembered
// id is EK_ID_ALL, remembering the new one. A full id table leaves it
// EK_ID_ALL, so a later start tries again. A program that runs already has
// its top window brought to the front.
void program_start_once(program_instance& program, void* arg);

// Ends the program's process and forgets its id, so it can be started
// again. Called from the program's own event handler (ek_finish ends the
// process whose handler runs); closing its window is the program's part.
void program_quit(program_instance& program);

// One static record per program, owned by the program's module.
struct program_descriptor {
  const char* description;  // one line; nothing in the system shows it
  program_init_fn init;
  vwt_icon* icon;           // title = the program's name; target filled in at registration
  program_instance* instance;  // reset at registration; null for a program that keeps none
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
// are refused (and logged). The program starts out not running: the kernel
// has just been initialised, so an id remembered from an earlier boot (tests
// boot many times in one run) would name some other process or none, and
// the program could never be started again.
void program_register(const program_descriptor* program, const char* name, u8 show_on_desktop);

// Starts the registered program of that name (its menu name, in any case),
// or brings its window to the front when it runs already; false when no
// program has the name. This system has no loadable program files, so a
// file name starts nothing. The argument is released either way, as a
// started program would have done, since the kernel has only the one
// argument buffer.
bool program_load(const char* name, void* arg);

// Read-only views for tests.
u8 program_handler_pid();
const vwt_menu* program_handler_menu();
u8 program_count();
// The program registered in slot i, null for an empty slot or i >= PROGRAM_MAX.
const program_descriptor* program_at(u8 slot);
