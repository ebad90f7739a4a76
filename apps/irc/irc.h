// The IRC protocol: a small subset of Internet Relay Chat over one TCP
// connection to port 6667. It registers with a nick name (another one when
// the server says it is in use), joins, leaves and lists one channel, sends
// channel messages, private messages and CTCP actions, says QUIT before it
// closes, answers the server's PINGs and CTCP VERSION queries, and turns
// received lines into short display lines.
//
// A module of the IRC program, not a process: the program calls
// irc_connect, hands every tcpip_event to irc_appcall, queues the user's
// commands with the requests below and supplies the display calls at the
// end of this file. The protocol is one resumable routine on an rsock
// with keep memory, so a line answered (a PING) never costs the lines that
// came behind it in the same segment.
#pragma once

#include <array>
#include <cstddef>

#include "net/net.h"
#include "netsvc/rsock.h"

inline constexpr u16 IRC_PORT = 6667;
inline constexpr std::size_t IRC_CHANNEL_SIZE = 32;  // 31 characters and the NUL
// A built line is cut so that it and its NUL fit. The longest the window
// builds (an action of a whole input line to a channel of 31 characters)
// fits whole.
inline constexpr std::size_t IRC_OUTPUT_SIZE = 320;
// A message's text as the input line holds it: what one IRC message of 512
// bytes carries once the server has put the sender's prefix before it.
inline constexpr std::size_t IRC_TEXT_MAX = 255;
static_assert(IRC_TEXT_MAX + 64 < IRC_OUTPUT_SIZE);
inline constexpr std::size_t IRC_NICK_MAX = 16;
// Nicks tried after a 433 (nick in use) before the client gives up.
inline constexpr u8 IRC_NICK_TRIES = 16;
// A display line built by the protocol: a received line's text, UTF-8
// made from ISO-8859-1 where it was not UTF-8 (each byte up to 3).
inline constexpr std::size_t IRC_DISPLAY_SIZE = 3 * 400 + 64;
// A sender's nick (or the server's name) as a display name, cut to fit.
inline constexpr std::size_t IRC_SENDER_SIZE = 80;
inline constexpr std::size_t IRC_INPUT_SIZE = 400;
// Bytes kept of a received line; the NUL goes behind them.
inline constexpr u16 IRC_LINE_MAX = IRC_INPUT_SIZE - 1;
static_assert(IRC_OUTPUT_SIZE <= TCP_MSS, "a built line goes out as one segment");

// The one command that can wait to be sent; a new request replaces one not
// sent yet.
enum : u8 {
  IRC_CMD_NONE = 0,
  IRC_CMD_JOIN = 1,    // "JOIN " channel CR LF
  IRC_CMD_PART = 2,    // "PART " channel CR LF
  IRC_CMD_SAY = 3,     // "PRIVMSG " channel " :" text CR LF
  IRC_CMD_ACTION = 4,  // the same with the text as "\1ACTION text\1"
  IRC_CMD_LIST = 5,    // "LIST " channel CR LF
  IRC_CMD_QUIT = 6,    // "QUIT :Leaving" CR LF; then the connection is closed, the program told to exit
  IRC_CMD_MSG = 7,     // "PRIVMSG " target " :" text CR LF: a private message (or to a channel)
  IRC_CMD_NAMES = 8,   // "NAMES " channel CR LF
};

// What the line in hand is answered with.
enum : u8 {
  IRC_ANSWER_NONE = 0,
  IRC_ANSWER_PONG = 1,
  IRC_ANSWER_VERSION = 2,
  IRC_ANSWER_NICK = 3,  // another nick, the one asked for being in use
};

// The connection's application state (its app_state points here).
struct irc_state {
  u16 step;  // the main routine's resume point; 0 = start
  // Carries all traffic. The step routine the main routine runs
  // (registration, one received line, one command) keeps its resume point
  // in sock.owner_step.
  rsock sock;
  tcp_conn* conn;
  u8 pending;        // IRC_CMD_*
  const char* text;  // of IRC_CMD_SAY and IRC_CMD_ACTION; borrowed from the window until sent
  char channel[IRC_CHANNEL_SIZE];  // emptied when the connection comes up
  char output[IRC_OUTPUT_SIZE];    // whole lines are built here before they are sent
  u8 input[IRC_INPUT_SIZE];        // the rsock's buffer: a received line and its NUL
  const char* nick;    // borrowed from the window
  const char* server;  // as the user typed it; borrowed from the window
  u16 output_len;      // of the line built in output
  u8 doing;            // the command being carried out, once taken from pending
  u8 answer;           // IRC_ANSWER_*: what the line in hand is answered with
  char target[IRC_CHANNEL_SIZE];     // of IRC_CMD_MSG
  char nick_now[IRC_NICK_MAX + 1];   // the nick registered (or being tried)
  bool registered;                   // the server's 001 has come
  u8 nick_tries;                     // other nicks tried after a 433
  u8 nick_limit;                     // the longest nick tried: 9, or the asked one's length
  char display[IRC_DISPLAY_SIZE];    // display lines built from received ones
  char sender[IRC_SENDER_SIZE];      // the sender of the line in hand, as a display name
  // Input the routine has not read yet, across sends and calls.
  std::array<u8, RSOCK_KEEP_SIZE> keep;
};

// A received line taken apart: pointers into the input line, or null.
struct irc_message {
  char* sender;    // the prefix without its ":", cut at its first "!"
  char* command;
  char* params;    // the middle parameters, space-separated, or null
  char* trailing;  // after the ":" that begins the last parameter, up to the first CR
};

// Opens the connection to addr, port 6667, with s as its application state.
// Null, storing nothing, when the stack has no free connection; else the
// connection and the two texts are stored and s is returned. The protocol
// starts once the connection is established.
irc_state* irc_connect(irc_state* s, const char* server, const ip_addr* addr, const char* nick);

// Every tcpip_event of the connection, with its data pointer.
void irc_appcall(void* state);

// Requests: they only set fields; the command goes out at the connection's
// next application call (new data, an acknowledgement or the stack's poll).
void irc_join(irc_state* s, const char* channel);  // the channel is copied (31 characters at most)
void irc_part(irc_state* s);
void irc_list(irc_state* s);
void irc_names(irc_state* s);
void irc_quit(irc_state* s);
void irc_say(irc_state* s, const char* text);     // text borrowed until irc_clear_input
void irc_action(irc_state* s, const char* text);  // likewise
void irc_msg(irc_state* s, const char* target, const char* text);  // target copied, text borrowed

// Takes a NUL-terminated line apart in place (spaces after the sender and
// the command word become NULs, and the CR after the trailing text).
[[nodiscard]] irc_message irc_parse(char* line);

// ---------------------------------------------------------------------------
// Supplied by the IRC program, called by the protocol.

// One display line: the name, ":" and the text; null counts as empty.
void irc_print_line(const char* name, const char* text);
// One display line as it is (an action, a private message, a quit).
void irc_print_text(const char* line);
// After each command that was sent: what the program lent for it is free
// again, and the program may hand over its next request.
void irc_clear_input();
// The connection came up / went away (closed, reset or timed out).
void irc_connected();
void irc_closed();
