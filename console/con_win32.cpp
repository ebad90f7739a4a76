// Console back-end on the Win32 console.
//
// Taking over: the visible window's size and place in the buffer, the
// colour attribute, title, output mode and cursor are saved; the title
// becomes "Velmora", the output mode processed output only (no wrapping at
// the end of a line), the cursor hidden, and a control handler is installed.
// Giving back: the window cleared in the saved attribute, the cursor at its
// top-left corner, then the saved attribute, title, mode and cursor.
//
// Drawing: cells are kept in a grid of what is wanted and a grid of what
// the console shows; a flush writes each row's changed span with one
// WriteConsoleOutputW call, so a redraw costs a call per row, not per cell.
// Cells go where the visible window is in the buffer, wherever the user has
// scrolled it; when it moves, every row is written again.
//
// Keys: the console's input records are read directly (ReadConsoleInputW)
// and turned into the runtime's codes and then into key codes
// (con_wincon.h). The runtime's own key reading is not used: its key test
// leaves key-up and other records in the input buffer, which keeps the
// input handle signalled and the main loop's wait from ever sleeping, and
// under wine it does not see the cursor keys, F10 or Esc at all. Every
// record is read here, so the handle is signalled only while input waits.
//
// Control events (Ctrl+C, Ctrl+Break, the window closed, logoff, shutdown)
// arrive on a thread of the host's: the handler only sets the quit flag and
// wakes the main loop, which gives the console back and exits with status 0.
// For the last three the host ends the process as soon as the handler
// returns, so there it waits for the main loop's exit instead.
#include "console/con_win32.h"

#include <array>
#include <atomic>
#include <cstring>

#include "console/con_wincon.h"
#include "platform/platform.h"
#include "platform/platform_win32.h"

namespace {

struct win_coord {
  short x;
  short y;
};
struct win_small_rect {
  short left;
  short top;
  short right;
  short bottom;
};
struct win_screen_info {
  win_coord size;
  win_coord cursor;
  win_word attributes;
  win_small_rect window;
  win_coord max_window;
};
static_assert(sizeof(win_screen_info) == 22, "CONSOLE_SCREEN_BUFFER_INFO");
struct win_cursor_info {
  win_dword size;
  win_bool visible;
};
struct win_key_record {
  win_bool key_down;
  win_word repeat;
  win_word vkey;
  win_word scan;
  win_word ch;  // the UTF-16 character of the W calls
  win_dword control;
};
struct win_input_record {
  win_word type;
  union {
    win_key_record key;
    unsigned char other[16];
  } event;
};
static_assert(sizeof(win_input_record) == 20, "INPUT_RECORD");
using win_control_handler = win_bool(__stdcall*)(win_dword event);

WIN_API win_bool __stdcall GetConsoleScreenBufferInfo(win_handle out, win_screen_info* info);
WIN_API win_dword __stdcall GetConsoleTitleA(char* title, win_dword size);
WIN_API win_bool __stdcall SetConsoleTitleA(const char* title);
WIN_API win_bool __stdcall SetConsoleMode(win_handle console, win_dword mode);
WIN_API win_bool __stdcall GetConsoleCursorInfo(win_handle out, win_cursor_info* info);
WIN_API win_bool __stdcall SetConsoleCursorInfo(win_handle out, const win_cursor_info* info);
WIN_API win_bool __stdcall SetConsoleCtrlHandler(win_control_handler handler, win_bool add);
WIN_API win_bool __stdcall SetConsoleCursorPosition(win_handle out, win_coord at);
WIN_API win_bool __stdcall SetConsoleTextAttribute(win_handle out, win_word attr);
WIN_API win_bool __stdcall WriteConsoleOutputW(win_handle out, const con_win_cell* cells, win_coord size,
                                               win_coord from, win_small_rect* region);
WIN_API win_dword __stdcall WaitForSingleObject(win_handle h, win_dword ms);
WIN_API win_bool __stdcall GetNumberOfConsoleInputEvents(win_handle in, win_dword* count);
WIN_API win_bool __stdcall ReadConsoleInputW(win_handle in, win_input_record* records, win_dword count,
                                             win_dword* read);

constexpr win_dword CW_PROCESSED_OUTPUT = 1;  // and nothing else: no wrapping at the end of a line
constexpr win_word CW_KEY_EVENT = 1;
constexpr win_dword CW_CTRL_CLOSE = 2;
constexpr win_dword CW_CTRL_LOGOFF = 5;
constexpr win_dword CW_CTRL_SHUTDOWN = 6;
// The host gives a closing console's handler 5 s before ending the process.
constexpr int CW_CLOSE_WAIT_STEPS = 45;
constexpr win_dword CW_CLOSE_WAIT_STEP_MS = 100;
constexpr std::size_t CW_TITLE_SIZE = 1024;
constexpr int CW_MAX = 255;  // the driver's sizes are one byte each
// What the toolkit is told when there is no console to draw on.
constexpr int CW_HEADLESS_W = 80;
constexpr int CW_HEADLESS_H = 25;
// Input records taken per look, and looks per key_pending call while the
// records give no key: a flood of mouse or key-up records cannot keep one
// poll step going.
constexpr win_dword CW_RECORDS = 16;
constexpr int CW_MAX_LOOKS = 4;
// A held key reports its repeats in one record; more than this many in one
// record are not typed.
constexpr u16 CW_MAX_REPEAT = 4;
// Each key gives at most four bytes (a character's UTF-8).
constexpr std::size_t CW_KEYS = CW_RECORDS * CW_MAX_REPEAT * 4;
// How often the console is asked for keys and for its size at most: each
// look is a round trip to the console host, and the main loop asks on every
// pass, a thousand times a second and more. A key waits at most this long
// (no one types that fast); a resize is drawn within a twentieth of a
// second.
constexpr u32 CW_KEY_LOOK_MS = 5;
constexpr u32 CW_SIZE_LOOK_MS = 50;
// A cell the console cannot be showing, so that the next flush writes it.
constexpr con_win_cell CW_UNKNOWN = {0xFFFF, 0xFFFF};

std::atomic<int> cw_quit;

win_handle cw_out;
win_handle cw_in;
bool cw_console;  // the output is a console we took over
bool cw_input;    // the input is a console

win_word cw_saved_attr;
std::array<char, CW_TITLE_SIZE> cw_saved_title;
win_dword cw_saved_mode;
win_cursor_info cw_saved_cursor;

int cw_width = CW_HEADLESS_W;
int cw_height = CW_HEADLESS_H;
int cw_left;
int cw_top;

std::array<con_win_cell, CW_MAX * CW_MAX> cw_want;
std::array<con_win_cell, CW_MAX * CW_MAX> cw_shown;
// Per row: the span [lo, hi) of cells to write; empty when lo >= hi.
std::array<u8, CW_MAX> cw_dirty_lo;
std::array<u16, CW_MAX> cw_dirty_hi;

con_win_key_state cw_key_state;
std::array<u8, CW_KEYS> cw_keys;
std::size_t cw_key_head;
std::size_t cw_key_count;
bool cw_looked_empty;
u32 cw_last_look_ms;
bool cw_size_known;
u32 cw_size_look_ms;

bool cw_same(con_win_cell a, con_win_cell b) { return a.ch == b.ch && a.attr == b.attr; }

void cw_mark(int x, int y) {
  if (cw_dirty_lo[y] >= cw_dirty_hi[y]) {
    cw_dirty_lo[y] = static_cast<u8>(x);
    cw_dirty_hi[y] = static_cast<u16>(x + 1);
    return;
  }
  if (x < cw_dirty_lo[y]) cw_dirty_lo[y] = static_cast<u8>(x);
  if (x + 1 > cw_dirty_hi[y]) cw_dirty_hi[y] = static_cast<u16>(x + 1);
}

// The console's picture is unknown (taken over, resized, scrolled): every
// wanted cell is written at the next flush.
void cw_forget_shown() {
  cw_shown.fill(CW_UNKNOWN);
  const int w = cw_width < CW_MAX ? cw_width : CW_MAX;
  for (int y = 0; y < CW_MAX; ++y) {
    cw_dirty_lo[y] = 0;
    cw_dirty_hi[y] = static_cast<u16>(w);
  }
}

// Reads the visible window. False without a console.
bool cw_read_window() {
  win_screen_info info{};
  if (!cw_console || GetConsoleScreenBufferInfo(cw_out, &info) == 0) return false;
  const int w = info.window.right - info.window.left + 1;
  const int h = info.window.bottom - info.window.top + 1;
  const bool moved = w != cw_width || h != cw_height || info.window.left != cw_left || info.window.top != cw_top;
  cw_width = w > 0 ? w : 0;
  cw_height = h > 0 ? h : 0;
  cw_left = info.window.left;
  cw_top = info.window.top;
  if (moved) cw_forget_shown();
  return true;
}

win_bool __stdcall cw_on_control(win_dword event) {
  cw_quit.store(1);
  plat_wake();
  if (event == CW_CTRL_CLOSE || event == CW_CTRL_LOGOFF || event == CW_CTRL_SHUTDOWN) {
    for (int i = 0; i < CW_CLOSE_WAIT_STEPS; ++i) Sleep(CW_CLOSE_WAIT_STEP_MS);
  }
  return 1;
}

void cw_init() {
  cw_quit.store(0);
  cw_out = GetStdHandle(WIN_STD_OUTPUT_HANDLE);
  cw_in = GetStdHandle(WIN_STD_INPUT_HANDLE);
  win_dword in_mode = 0;
  cw_input = win_handle_ok(cw_in) && GetConsoleMode(cw_in, &in_mode) != 0;
  cw_key_state = con_win_key_state{};
  cw_key_count = 0;
  cw_looked_empty = false;
  cw_size_known = false;
  (void)SetConsoleCtrlHandler(cw_on_control, 1);

  win_screen_info info{};
  cw_console = win_handle_ok(cw_out) && GetConsoleScreenBufferInfo(cw_out, &info) != 0;
  if (!cw_console) {
    cw_width = CW_HEADLESS_W;
    cw_height = CW_HEADLESS_H;
    return;
  }
  cw_saved_attr = static_cast<win_word>(info.attributes & 0xFF);
  cw_saved_title.fill(0);
  (void)GetConsoleTitleA(cw_saved_title.data(), static_cast<win_dword>(cw_saved_title.size() - 1));
  if (GetConsoleMode(cw_out, &cw_saved_mode) == 0) cw_saved_mode = CW_PROCESSED_OUTPUT | 2;
  if (GetConsoleCursorInfo(cw_out, &cw_saved_cursor) == 0) cw_saved_cursor = win_cursor_info{25, 1};
  cw_width = -1;  // so that the first read takes the window as moved
  (void)cw_read_window();
  cw_want.fill(con_win_cell_of(' ', 0x07));

  (void)SetConsoleTitleA("Velmora");
  (void)SetConsoleMode(cw_out, CW_PROCESSED_OUTPUT);
  const win_cursor_info hidden{1, 0};
  (void)SetConsoleCursorInfo(cw_out, &hidden);
}

void cw_write_row(int y, int lo, int hi) {
  const win_coord size{static_cast<short>(hi - lo), 1};
  const win_coord from{0, 0};
  win_small_rect region{static_cast<short>(cw_left + lo), static_cast<short>(cw_top + y),
                        static_cast<short>(cw_left + hi - 1), static_cast<short>(cw_top + y)};
  (void)WriteConsoleOutputW(cw_out, &cw_want[static_cast<std::size_t>(y) * CW_MAX + lo], size, from, &region);
}

void cw_restore() {
  if (!cw_console) return;
  const int w = cw_width < CW_MAX ? cw_width : CW_MAX;
  const int h = cw_height < CW_MAX ? cw_height : CW_MAX;
  const con_win_cell blank{' ', cw_saved_attr};
  for (int y = 0; y < h; ++y) {
    std::fill_n(&cw_want[static_cast<std::size_t>(y) * CW_MAX], w, blank);
    if (w > 0) cw_write_row(y, 0, w);
  }
  (void)SetConsoleCursorPosition(cw_out, win_coord{static_cast<short>(cw_left), static_cast<short>(cw_top)});
  (void)SetConsoleTextAttribute(cw_out, cw_saved_attr);
  (void)SetConsoleTitleA(cw_saved_title.data());
  (void)SetConsoleMode(cw_out, cw_saved_mode);
  (void)SetConsoleCursorInfo(cw_out, &cw_saved_cursor);
  // A second restore (a fatal error on the way out) finds nothing to do.
  cw_console = false;
}

void cw_size(int* w, int* h) {
  // The main loop asks on every pass; each look is a round trip to the
  // console host (under wine, two through its server).
  const u32 now = plat_clock_ms();
  if (!cw_size_known || now - cw_size_look_ms >= CW_SIZE_LOOK_MS) {
    (void)cw_read_window();
    cw_size_known = true;
    cw_size_look_ms = now;
  }
  *w = cw_width;
  *h = cw_height;
}

void cw_put(int x, int y, u32 glyph, u8 attr) {
  if (!cw_console || x < 0 || y < 0 || x >= CW_MAX || y >= CW_MAX) return;
  const std::size_t i = static_cast<std::size_t>(y) * CW_MAX + static_cast<std::size_t>(x);
  // The driver puts a tail right after its head, one cell to the left.
  cw_want[i] = glyph == CON_GLYPH_TAIL && x > 0 ? con_win_tail_of(cw_want[i - 1]) : con_win_cell_of(glyph, attr);
  if (!cw_same(cw_want[i], cw_shown[i])) cw_mark(x, y);
}

void cw_flush() {
  if (!cw_console) return;
  const int w = cw_width < CW_MAX ? cw_width : CW_MAX;
  const int h = cw_height < CW_MAX ? cw_height : CW_MAX;
  for (int y = 0; y < h; ++y) {
    const int lo = cw_dirty_lo[y];
    const int hi = cw_dirty_hi[y] < w ? cw_dirty_hi[y] : w;
    cw_dirty_lo[y] = 0;
    cw_dirty_hi[y] = 0;
    if (lo >= hi) continue;
    cw_write_row(y, lo, hi);
    const std::size_t row = static_cast<std::size_t>(y) * CW_MAX;
    std::memcpy(&cw_shown[row + lo], &cw_want[row + lo], static_cast<std::size_t>(hi - lo) * sizeof(con_win_cell));
  }
}

void cw_push_key(int key) {
  if (key == CON_WIN_KEY_DROP || cw_key_count == cw_keys.size()) return;
  cw_keys[(cw_key_head + cw_key_count) % cw_keys.size()] = static_cast<u8>(key);
  ++cw_key_count;
}

void cw_take(const win_key_record& k) {
  if (k.key_down == 0) return;
  const u16 repeat = k.repeat == 0 ? 1 : (k.repeat > CW_MAX_REPEAT ? CW_MAX_REPEAT : k.repeat);
  for (u16 r = 0; r < repeat; ++r) {
    std::array<u8, 4> bytes{};
    const std::size_t n = con_win_key_take(cw_key_state, con_win_key_event{k.vkey, k.ch, k.control}, bytes.data());
    for (std::size_t i = 0; i < n; ++i) cw_push_key(bytes[i]);
  }
}

int cw_key_pending() {
  if (cw_key_count != 0) return 1;
  if (!cw_input) return 0;
  // The toolkit asks on every run step, which under network load is tens
  // of thousands of times a second; no one types faster than a look per
  // millisecond.
  const u32 now = plat_clock_ms();
  if (cw_looked_empty && now - cw_last_look_ms < CW_KEY_LOOK_MS) return 0;
  // The input handle is signalled exactly while records wait; asking it is
  // one call, where counting the records is a round trip to the console.
  for (int look = 0; look < CW_MAX_LOOKS && cw_key_count == 0 && WaitForSingleObject(cw_in, 0) == 0; ++look) {
    win_dword waiting = 0;
    if (GetNumberOfConsoleInputEvents(cw_in, &waiting) == 0 || waiting == 0) break;
    std::array<win_input_record, CW_RECORDS> records{};
    win_dword got = 0;
    const win_dword ask = waiting < CW_RECORDS ? waiting : CW_RECORDS;
    if (ReadConsoleInputW(cw_in, records.data(), ask, &got) == 0) break;
    for (win_dword i = 0; i < got && i < ask; ++i) {
      if (records[i].type == CW_KEY_EVENT) cw_take(records[i].event.key);
    }
  }
  cw_looked_empty = cw_key_count == 0;
  cw_last_look_ms = now;
  return cw_key_count != 0 ? 1 : 0;
}

u8 cw_get_key() {
  if (cw_key_pending() == 0) return 0;
  const u8 k = cw_keys[cw_key_head];
  cw_key_head = (cw_key_head + 1) % cw_keys.size();
  --cw_key_count;
  return k;
}

int cw_quit_requested() { return cw_quit.load() != 0 ? 1 : 0; }

plat_wait_handle cw_wait_handle() {
  return cw_input ? plat_wait_handle{reinterpret_cast<std::intptr_t>(cw_in)} : PLAT_NO_WAIT;
}

// The console holds UTF-16 cells; whether the font has a glyph is not
// known, so every character is drawn as itself.
int cw_unicode() { return 1; }

}  // namespace

const con_backend con_win32_backend = {cw_init,    cw_restore, cw_size,           cw_put,         cw_key_pending,
                                       cw_get_key, cw_flush,   cw_quit_requested, cw_wait_handle, cw_unicode};
