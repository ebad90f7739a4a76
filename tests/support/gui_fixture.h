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
// Text without its trailing spaces, as a row reads to a person.
std::string gui_rtrim(std::string text);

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

// Windows and widgets found by what they show, so that a test drives a
// program through its screen rather than through records its header
// would have to export. A widget's text is a label's first row, a
// button's or a link's text, an entry's first row or an icon's title,
// without trailing spaces.
std::string gui_widget_text(const vwt_widget* w);
// The open window with this title, topmost first; null when none is open.
vwt_window* gui_window_titled(const char* title);
// The first widget of w (the active ones in Tab order, then the passive
// ones) of this kind (0: any) whose text is text; null when there is none.
vwt_widget* gui_find(const vwt_window* w, u8 kind, const std::string& text);
// Moves the focus of the top window w to target with Tab, as a user
// would; false when Tab never reaches it.
bool gui_focus(const vwt_window* w, const vwt_widget* target);
// Focuses the button of w showing text and presses Enter on it; false
// when w has no such button or Tab does not reach it.
bool gui_press(const vwt_window* w, const std::string& text);
