// Terminal back-end on ncurses (its wide-character form, ncursesw).
//
// Taking over: the interrupt signals (Ctrl+C, SIGQUIT, SIGTERM, SIGHUP) and
// SIGWINCH get handlers of ours before curses starts, so curses installs none
// of its own for them; the handlers only set flags. The terminal's own uses
// of keys are taken away from it, so that programs get them as keys: XON/XOFF
// flow control (Ctrl+S would freeze the whole system, the network with it,
// until Ctrl+Q), suspend (Ctrl+Z), quit (Ctrl+\) and the extended keys
// (Ctrl+V, Ctrl+O). Ctrl+C stays the terminal's interrupt, which ends the
// system as before. The character set is the locale's (LC_CTYPE only: the
// numbers the system prints must not change with the user's language);
// characters beyond ASCII are drawn only where it is UTF-8, and only when
// the C library agrees with us on their width. Keys are read from a
// 1x1 pad, because wgetch on any other window refreshes it first, and the
// screen must reach the terminal only in nc_flush (once per GUI poll step).
// Giving back: colours, cursor, tty modes (endwin), the earlier screen where
// the terminal has an alternate screen (a cleared one otherwise), the title.
// A lost input (end of file, an error, a hang-up that no SIGHUP reported)
// asks for the same ending as Ctrl+C: curses reads it as "no key", and the
// main loop's wait on it would return at once for ever.
#include "console/con_ncurses.h"
#include "platform/platform.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <array>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include "console/con_term.h"
#include "kernel/utf8.h"

namespace {

// Long enough for a terminal's escape sequence to arrive in one piece, short
// enough that a lone Esc does not hold up the main loop noticeably.
constexpr int NC_ESC_DELAY_MS = 25;
// Keys examined per key_pending call when all of them are dropped, so a
// flood of unknown sequences cannot keep one poll step going.
constexpr int NC_MAX_DROPS = 64;
// Looks in a row at an input that was readable yet gave curses no key,
// after which it is taken as ended. One such look can be a key that arrived
// just after curses' read; it is read at the next look.
constexpr int NC_EOF_LOOKS = 3;
// What the toolkit is told when there is no terminal to draw on.
constexpr int NC_HEADLESS_W = 80;
constexpr int NC_HEADLESS_H = 25;

volatile std::sig_atomic_t nc_quit;
volatile std::sig_atomic_t nc_winch;

SCREEN* nc_screen;      // null: no terminal, everything shows nothing
WINDOW* nc_keys;        // the pad keys are read from
con_depth nc_depth;
int nc_saved_cursor = ERR;
bool nc_title;          // we pushed the title and must pop it
con_key_state nc_key_state;
// Keys read ahead by nc_key_pending: one key code, or the UTF-8 bytes of a
// typed character, handed out one by one.
std::array<u8, UTF8_MAX_LEN> nc_ahead;
std::size_t nc_ahead_at;
std::size_t nc_ahead_n;
bool nc_utf8;          // the terminal's character set is UTF-8
bool nc_tail_narrow;   // the wide glyph just put was drawn as a stand-in
bool nc_looked_empty;             // the last look found no key, at:
u32 nc_last_look_ms;
bool nc_input_lost;
int nc_eof_looks;

void nc_on_quit(int) {
  nc_quit = 1;
  plat_wake();
}
void nc_on_winch(int) {
  nc_winch = 1;
  plat_wake();
}

void nc_catch(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the signal must end the main loop's wait at once.
  sa.sa_flags = 0;
  (void)sigaction(sig, &sa, nullptr);
}

void nc_write(const char* text) {
  (void)std::fputs(text, stdout);
  (void)std::fflush(stdout);
}

// Curses attributes by console attribute, worked out once: a cell is
// written for every character the toolkit draws, thousands per second while
// a window's log scrolls.
chtype nc_attrs[256];

void nc_init_attrs() {
  for (int a = 0; a < 256; ++a) {
    con_style s = con_style_of(static_cast<u8>(a), nc_depth);
    chtype c = 0;
    if (nc_depth != CON_DEPTH_MONO) c |= COLOR_PAIR(s.pair);
    if (s.bold != 0) c |= A_BOLD;
    if (s.reverse != 0) c |= A_REVERSE;
    if (s.underline != 0) c |= A_UNDERLINE;
    nc_attrs[a] = c;
  }
}

void nc_init_colors() {
  nc_depth = CON_DEPTH_MONO;
  if (has_colors() == FALSE || start_color() == ERR) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 256) {
    nc_depth = CON_DEPTH_16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    nc_depth = CON_DEPTH_8;
  } else {
    return;
  }
  // Pair 0 cannot be changed with init_pair; its colours are set here to
  // the ones con_style_of expects of it (light grey on black).
  (void)assume_default_colors(COLOR_WHITE, COLOR_BLACK);
  for (int a = 0; a < 256; ++a) {
    con_style s = con_style_of(static_cast<u8>(a), nc_depth);
    if (s.pair != 0) (void)init_pair(s.pair, s.fg, s.bg);
  }
}

// The terminal's flow control and every signal key but Ctrl+C off (the
// header says why). Curses is told this is its program mode, so it comes
// back after curses gives the terminal up and takes it again; endwin puts
// back the modes saved when curses started.
void nc_free_keys() {
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  t.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
  const cc_t off = static_cast<cc_t>(_POSIX_VDISABLE);
  t.c_cc[VSUSP] = off;
  t.c_cc[VQUIT] = off;
  t.c_cc[VSTART] = off;
  t.c_cc[VSTOP] = off;
#ifdef VDSUSP
  t.c_cc[VDSUSP] = off;
#endif
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &t);
  (void)def_prog_mode();
}

void nc_init() {
  nc_quit = 0;
  nc_winch = 0;
  nc_input_lost = false;
  nc_eof_looks = 0;
  nc_catch(SIGINT, nc_on_quit);
  nc_catch(SIGQUIT, nc_on_quit);
  nc_catch(SIGTERM, nc_on_quit);
  nc_catch(SIGHUP, nc_on_quit);
  nc_catch(SIGWINCH, nc_on_winch);

  // newterm, unlike initscr, returns instead of exiting when the terminal
  // is unknown; the system then runs without showing anything.
  // Before newterm: curses reads the character set when it starts.
  (void)std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  nc_utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);

  nc_screen = newterm(nullptr, stdout, stdin);
  if (nc_screen == nullptr) return;
  (void)set_escdelay(NC_ESC_DELAY_MS);
  (void)cbreak();  // not raw: Ctrl+C must stay a signal
  (void)noecho();
  (void)nonl();
  (void)intrflush(stdscr, FALSE);
  // After every curses call that sets the terminal's modes from its own copy.
  nc_free_keys();
  (void)scrollok(stdscr, FALSE);
  (void)idlok(stdscr, FALSE);
  (void)leaveok(stdscr, TRUE);
  nc_keys = newpad(1, 1);
  if (nc_keys != nullptr) {
    (void)keypad(nc_keys, TRUE);
    (void)nodelay(nc_keys, TRUE);
  }
  nc_saved_cursor = curs_set(0);
  nc_init_colors();
  nc_init_attrs();
  nc_key_state = con_key_state{};
  nc_ahead_n = 0;
  nc_ahead_at = 0;

  // xterm's title stack: push the earlier title, set ours, pop at the end.
  // Elsewhere the title is left alone, since it could not be given back.
  nc_title = isatty(STDOUT_FILENO) != 0 && con_term_takes_title(std::getenv("TERM"));
  if (nc_title) nc_write("\033[22;0t\033]0;Velmora\007");

  // Taking the terminal over shows a cleared screen at once, before the
  // toolkit's first drawing.
  (void)wrefresh(stdscr);
}

void nc_restore() {
  if (nc_screen == nullptr) return;
  if (nc_saved_cursor != ERR) (void)curs_set(nc_saved_cursor);
  (void)endwin();
  // Without an alternate screen the terminal would keep our last picture
  // with the cursor at the bottom: clear it in the terminal's own colours,
  // cursor at the top-left corner.
  const char* rmcup = tigetstr("rmcup");
  bool alternate = rmcup != nullptr && rmcup != reinterpret_cast<char*>(-1) && *rmcup != '\0';
  const char* home_clear = tigetstr("clear");
  if (!alternate && home_clear != nullptr && home_clear != reinterpret_cast<char*>(-1)) (void)putp(home_clear);
  (void)std::fflush(stdout);
  if (nc_title) nc_write("\033[23;0t");
  nc_title = false;
  // A second restore (a fatal error on the way out) finds nothing to do.
  nc_screen = nullptr;
}

void nc_size(int* w, int* h) {
  if (nc_screen == nullptr) {
    *w = NC_HEADLESS_W;
    *h = NC_HEADLESS_H;
    return;
  }
  // Our SIGWINCH handler replaces curses' own, so curses learns the new
  // size here: without this, getmaxyx would report the old one until the
  // next key.
  if (nc_winch != 0) {
    nc_winch = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      (void)resizeterm(ws.ws_row, ws.ws_col);
    }
  }
  getmaxyx(stdscr, *h, *w);
}

// A character beyond ASCII, drawn only where curses will give it exactly
// the cells we laid it out in.
bool nc_put_wide_char(int x, int y, u32 glyph, u8 attr) {
  if (!nc_utf8 || glyph > 0x10FFFF || wcwidth(static_cast<wchar_t>(glyph)) != utf8_width(glyph)) return false;
  const wchar_t text[2] = {static_cast<wchar_t>(glyph), L'\0'};
  cchar_t cc{};
  const chtype a = nc_attrs[attr];
  if (setcchar(&cc, text, a & (A_ATTRIBUTES & ~A_COLOR), static_cast<short>(PAIR_NUMBER(a)), nullptr) == ERR) {
    return false;
  }
  // Like mvwaddchnstr below: the cursor does not move on.
  return mvwadd_wchnstr(stdscr, y, x, &cc, 1) != ERR;
}

void nc_put(int x, int y, u32 glyph, u8 attr) {
  if (nc_screen == nullptr) return;
  if (glyph == CON_GLYPH_TAIL) {
    // Curses took the right half with the glyph itself, unless that was
    // drawn as a stand-in of one cell.
    if (!nc_tail_narrow) return;
    glyph = '?';
  } else if (glyph >= 0x80) {
    const bool wide = utf8_width(glyph) == 2;
    if (nc_put_wide_char(x, y, glyph, attr)) {
      nc_tail_narrow = false;
      return;
    }
    nc_tail_narrow = wide;
    glyph = '?';
  }
  const chtype ch = (glyph >= 0x20 && glyph < 0x7F ? static_cast<chtype>(glyph) : ACS_CKBOARD) | nc_attrs[attr];
  // Stored as it is: unlike waddch, this neither interprets the character
  // (it is always printable here) nor moves the cursor on, so the
  // bottom-right cell is no special case and nothing scrolls.
  (void)mvwaddchnstr(stdscr, y, x, &ch, 1);
}

// After a look that found no key: is the input still there? A pipe whose
// writer has gone and a terminal that hung up say so at once; a file or
// /dev/null at its end stays readable with nothing to read.
void nc_check_input() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return;  // a signal: looked at again next time
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    nc_input_lost = true;
    return;
  }
  int waiting = 0;
  if ((p.revents & POLLIN) == 0 || (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0)) {
    nc_eof_looks = 0;
    return;
  }
  if (++nc_eof_looks >= NC_EOF_LOOKS) nc_input_lost = true;
}

int nc_key_pending() {
  if (nc_screen == nullptr || nc_keys == nullptr || nc_input_lost) return 0;
  // The toolkit asks on every run step, which under network load is tens
  // of thousands of times a second; each empty look costs curses a poll and
  // a read of the terminal. No one types faster than a look per millisecond.
  if (nc_ahead_at < nc_ahead_n) return 1;
  const u32 now = plat_clock_ms();
  if (nc_looked_empty && now == nc_last_look_ms) return 0;
  bool none = false;
  nc_ahead_at = 0;
  nc_ahead_n = 0;
  for (int i = 0; nc_ahead_n == 0 && i < NC_MAX_DROPS; ++i) {
    int c = wgetch(nc_keys);
    if (c == ERR) {
      none = true;
      break;
    }
    nc_eof_looks = 0;
    nc_ahead_n = con_key_bytes(con_key_map(nc_key_state, c), nc_ahead.data());
  }
  if (none) nc_check_input();
  nc_looked_empty = nc_ahead_n == 0;
  nc_last_look_ms = now;
  return nc_ahead_n != 0 ? 1 : 0;
}

u8 nc_get_key() {
  if (nc_key_pending() == 0) return 0;
  return nc_ahead[nc_ahead_at++];
}

void nc_flush() {
  if (nc_screen == nullptr) return;
  (void)wnoutrefresh(stdscr);
  (void)doupdate();
}

int nc_quit_requested() { return nc_quit != 0 || nc_input_lost ? 1 : 0; }

plat_wait_handle nc_wait_handle() {
  return nc_screen != nullptr ? plat_wait_handle{STDIN_FILENO} : PLAT_NO_WAIT;
}

int nc_unicode() { return nc_screen != nullptr && nc_utf8 ? 1 : 0; }

}  // namespace

const con_backend con_ncurses_backend = {nc_init,    nc_restore, nc_size,           nc_put,         nc_key_pending,
                                         nc_get_key, nc_flush,   nc_quit_requested, nc_wait_handle, nc_unicode};
