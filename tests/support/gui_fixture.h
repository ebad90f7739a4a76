// The kernel, the memory console and the toolkit, brought up the way boot
// does it, for screen tests: reset, step the kernel, type keys, read rows.
//
// A test that needs windows of its own starts a gui_app: a kernel process
// that runs the test's setup on its start event (so the windows it makes are
// owned by it, as a program's are) and records every event it hears.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/con_mem.h"
#include "kernel/ek.h"
#include "toolkit/vwt.h"

// Kernel, console (memory back-end of width x height) and toolkit from
// scratch, then one run step so the first full redraw is on the grid.
void gui_reset(int width = 80, int height = 25);
// n kernel run steps (each polls the toolkit once and delivers one event).
void gui_step(int n = 1);
// Queues the keys, then steps until every key is read and the event queue
// is empty (at most 64 steps), so keys and the events they cause have all
// been handled.
void gui_keys(const std::vector<u8>& keys);
void gui_type(const char* text);
// Row y of the screen as UTF-8 text (a wide glyph's right half left out).
std::string gui_row(int y);
// Columns x .. x + n - 1 of row y, the same way.
std::string gui_text(int x, int y, int n);

struct gui_event {
  u8 ev;
  ek_data data;
};

// Launches the test program; on_start runs inside its start event. Returns
// its process id. One gui_app at a time.
u8 gui_app_start(std::function<void()> on_start);
// Events heard by the test program since its start (its start event excluded).
std::vector<gui_event>& gui_app_events();
// How many of them are ev with data.
int gui_app_count(u8 ev, const void* data);
// Runs f inside the test program's handler, as a program's own code runs.
void gui_app_call(const std::function<void()>& f);
