// Terminal back-end on ncurses (first cut: cells, keys and restore).
#include "console/con_ncurses.h"

#include <csignal>
#include <curses.h>

namespace {

// Written inside a signal handler and read outside it, so it has the type the language lets a
// handler store to.
volatile std::sig_atomic_t nc_quit;

void nc_on_signal(int) { nc_quit = 1; }

void nc_init() {
  initscr();
  // Unlike raw mode, this leaves Ctrl+C raising SIGINT, which nc_on_signal turns into a quit
  // request.
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // getch then returns ERR at once when no key waits, so nc_key_pending never blocks.
  nodelay(stdscr, TRUE);
  curs_set(0);
  std::signal(SIGINT, nc_on_signal);
  std::signal(SIGTERM, nc_on_signal);
  std::signal(SIGHUP, nc_on_signal);
}

void nc_restore() {
  curs_set(1);
  endwin();
}

// getmaxyx is a macro that assigns to its arguments, rows first.
void nc_size(int* w, int* h) { getmaxyx(stdscr, *h, *w); }

void nc_put(int x, int y, u8 glyph, u8) {
  chtype ch = glyph == CON_GLYPH_PLACEHOLDER ? ACS_CKBOARD : static_cast<chtype>(glyph);
  mvaddch(y, x, ch);
}

// One key read ahead; ERR means the slot is empty.
int nc_pending_key = ERR;

int nc_key_pending() {
  if (nc_pending_key == ERR) nc_pending_key = getch();
  return nc_pending_key != ERR ? 1 : 0;
}

// Takes only what nc_key_pending stored: with the slot empty, ERR (-1) reaches the default case
// and gives 0.
u8 nc_get_key() {
  int k = nc_pending_key;
  nc_pending_key = ERR;
  switch (k) {
    case KEY_UP: return VWT_KEY_UP;
    case KEY_DOWN: return VWT_KEY_DOWN;
    case KEY_LEFT: return VWT_KEY_LEFT;
    case KEY_RIGHT: return VWT_KEY_RIGHT;
    case KEY_BTAB: return VWT_KEY_NEXT_WINDOW;
    case KEY_F(10): return VWT_KEY_MENU;
    case KEY_ENTER: case '\n': case '\r': return VWT_KEY_ENTER;
    case KEY_BACKSPACE: case 127: return VWT_KEY_BACKSPACE;
    default: return k >= 0 && k < 256 ? static_cast<u8>(k) : 0;
  }
}

void nc_flush() { refresh(); }
int nc_quit_requested() { return nc_quit; }
int nc_wait_handle() { return 0; }

}  // namespace

const con_backend con_ncurses_backend = {nc_init,     nc_restore, nc_size,          nc_put,        nc_key_pending,
                                         nc_get_key,  nc_flush,   nc_quit_requested, nc_wait_handle};
