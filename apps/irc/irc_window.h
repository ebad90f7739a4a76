// "IRC client": the user's side of the IRC protocol (irc.h). A setup window
// asks for the server and the nick; the main window shows up to 30 rows of
// scroll-back (Page Up and Page Down reach 200) above a one-line input,
// where the user types channel messages and slash commands (join, part,
// list, names, me, msg, quit). Its title names the nick and the channel.
#pragma once

#include <array>

#include "apps/irc/irc.h"
#include "netsvc/dns.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 IRC_COLS = 78;
inline constexpr u8 IRC_ROWS = 30;
// Rows kept for Page Up: several screens of a long MOTD and the 001-005
// lines before it.
inline constexpr u16 IRC_HISTORY = 200;
static_assert(IRC_HISTORY >= IRC_ROWS);
inline constexpr u8 IRC_SERVER_LEN = 32;
inline constexpr u8 IRC_NICK_LEN = 16;
// The whole of what one message carries (irc.h).
inline constexpr u8 IRC_INPUT_LEN = IRC_TEXT_MAX;
static_assert(IRC_NICK_LEN <= IRC_NICK_MAX);
// The registration ("NICK n\r\nUSER n velmora server :Velmora\r\n") fits
// the output line whole, and so does the server name in a resolver entry.
static_assert(2 * IRC_NICK_LEN + IRC_SERVER_LEN + 32 <= IRC_OUTPUT_SIZE - 1);
// The main window needs this many rows of the screen below the menu bar
// beside its own (the frame's two); on a shorter screen it shows fewer rows
// of scroll-back, so that the input line and the newest lines stay on it.
inline constexpr u8 IRC_SCREEN_SPARE = 3;
static_assert(IRC_SERVER_LEN <= DNS_NAME_MAX);

// The descriptor's entry; a second start of the running program does nothing.
void irc_start(void* arg);
extern const program_descriptor irc_program;
extern program_instance irc_instance;

// The protocol's state and what the program lends it, for tests.
extern irc_state irc_client;
extern std::array<char, IRC_SERVER_LEN + 1> irc_server_text;
extern std::array<char, IRC_NICK_LEN + 1> irc_nick_text;
extern std::array<char, IRC_INPUT_LEN + 1> irc_input_text;
// Row r is bytes IRC_COLS * r .. IRC_COLS * r + IRC_COLS - 1, with NULs
// after its text and no terminator of its own.
extern std::array<char, IRC_COLS * IRC_HISTORY> irc_scrollback;
// Rows the view is scrolled back from the newest (Page Up, Page Down).
extern u16 irc_scrolled;
// Points the scroll-back label at the rows the view shows, and redraws it.
void irc_show_view();
// Rows of scroll-back the window shows: the newest, IRC_ROWS unless the
// screen is too short for them.
extern u8 irc_visible_rows;
// True while the program waits for the resolver to report its server name.
extern bool irc_resolving;

// The windows and their widgets, for tests.
extern vwt_window irc_window;
extern vwt_label irc_scrollback_label;
extern vwt_textentry irc_input;
extern vwt_window irc_setup_window;
extern vwt_textentry irc_server_entry;
extern vwt_textentry irc_nick_entry;
extern vwt_button irc_connect_button;
extern vwt_button irc_quit_button;
