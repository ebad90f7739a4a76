// Velmora booted on the memory console the way main does it, for tests of
// the desktop and its programs. Every boot is a fresh start of the system:
// registering the programs forgets their ids and state from the last one.
#pragma once

#include <string>

#include "kernel/ek.h"
#include "toolkit/vwt.h"

void desktop_boot(int width = 80, int height = 25);
// Steps until no event waits (bounded), then one more for the redraws.
void desktop_settle();
// Index of the entry in the "Velmora" menu, or -1.
int desktop_menu_index(const char* name);
// Chooses the entry from the "Velmora" menu with the keys: F10, Down to
// it, Enter.
void desktop_choose(const char* name);
// Running processes with this name.
int desktop_count_processes(const char* name);
// A window's content row as text: cells x + 1 .. x + width of screen row
// y + 2 + row.
std::string desktop_window_row(const vwt_window* w, int row);
