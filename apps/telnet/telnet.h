// "Telnet": a small terminal. The user enters a host and a port, connects,
// and types either key by key (while the server echoes) or one line at a
// time sent with a button, and reads what the host sends in a ten-row
// area. Every message of the program shows twice: as a line of the area
// and in the status line.
#pragma once

#include <array>

#include "apps/telnet/telnet_conn.h"
#include "kernel/ek.h"
#include "toolkit/program_handler.h"
#include "toolkit/vwt.h"

inline constexpr u8 TELNET_COLS = 38;
inline constexpr u8 TELNET_ROWS = 10;
inline constexpr u8 TELNET_HOST_LEN = 24;
inline constexpr u8 TELNET_PORT_LEN = 5;
inline constexpr u8 TELNET_LINE_LEN = 30;
inline constexpr u16 TELNET_DEFAULT_PORT = 23;
// Bytes of a row of the area as its label reads it: room for the UTF-8 of
// a character in every cell.
inline constexpr u16 TELNET_AREA_STRIDE = TELNET_COLS * 4;
// The typed line and its CR LF.
inline constexpr u8 TELNET_SEND_LEN = TELNET_LINE_LEN + 2;
static_assert(TELNET_HOST_LEN <= 32, "a host name the resolver keeps whole");

void telnet_start(void* arg);
extern const program_descriptor telnet_program;
// The host typed last is kept from one start to the next; registration at
// boot empties it.
extern program_instance telnet_instance;

// Shows text in the area: LF moves to the next row (scrolling at the
// bottom) and column 0, CR goes back to column 0, BS one column left, TAB to
// the next multiple of 8; escape sequences move the cursor or erase inside
// the area, or are dropped; other control bytes are dropped, text beyond
// ASCII is taken as UTF-8 (a wide character takes two cells, a broken
// sequence nothing), and a row that fills up goes on on the next. The write position
// stays where a piece ends, so the next piece goes on after a prompt.
void telnet_print(const u8* text, u16 len);
// A message: on a row of its own in the area, and in the status line.
void telnet_show(const char* message);

// The window, its records and state, for tests.
extern vwt_window telnet_window;
extern vwt_textentry telnet_host_entry;
extern vwt_textentry telnet_port_entry;
extern vwt_textentry telnet_line_entry;
extern vwt_button telnet_connect_button;
extern vwt_button telnet_disconnect_button;
extern vwt_button telnet_send_button;
extern vwt_label telnet_area_label;
extern vwt_label telnet_status_label;
extern std::array<char, TELNET_HOST_LEN + 1> telnet_host_text;
extern std::array<char, TELNET_PORT_LEN + 1> telnet_port_text;
extern std::array<char, TELNET_LINE_LEN + 1> telnet_line_text;
// The area as its label shows it: rows of TELNET_AREA_STRIDE bytes of
// UTF-8, each ending at a NUL or the stride.
extern std::array<char, TELNET_ROWS * TELNET_AREA_STRIDE> telnet_area;
// Empties the area; the cursor to the bottom row's start.
void telnet_clear_area();
extern u8 telnet_column;  // write position in the bottom row
extern telnet_state telnet_conn_state;
