// Telnet's command layer (RFC 854) and option negotiation (RFC 1143): the
// received stream taken apart into data bytes and commands, and the answers
// to the server's requests queued for sending.
//
// Supported: the server's ECHO and SUPPRESS-GO-AHEAD, our own
// SUPPRESS-GO-AHEAD (we never send a go-ahead anyway) and, when the window
// has given its size, NAWS (RFC 1073: the size is sent as the option is
// agreed, so the server's shell lays its output out for the area). Every other request
// is refused: WONT to DO, DONT to WILL. Since Velmora never asks for an
// option itself, an answer is sent only for a request that would change an
// option's state (or refuses it), so two sides can never loop. Subnegotiations
// and the other commands (NOP, GA, DM, ...) are dropped; IAC IAC is one 0xFF
// data byte, and CR NUL is CR.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "net/net.h"

inline constexpr u8 TELNET_IAC = 255;
inline constexpr u8 TELNET_DONT = 254;
inline constexpr u8 TELNET_DO = 253;
inline constexpr u8 TELNET_WONT = 252;
inline constexpr u8 TELNET_WILL = 251;
inline constexpr u8 TELNET_SB = 250;
inline constexpr u8 TELNET_SE = 240;
inline constexpr u8 TELNET_OPT_ECHO = 1;
inline constexpr u8 TELNET_OPT_SGA = 3;
inline constexpr u8 TELNET_OPT_NAWS = 31;

// Bytes waiting to go to the server: answers and keys. A typed line of 30
// characters, each doubled were it 0xFF, and its CR LF fit with room for
// the answers of a whole negotiation.
inline constexpr std::size_t TELNET_OUT_SIZE = 160;

struct telnet_outq {
  std::array<u8, TELNET_OUT_SIZE> bytes;
  u16 len;
};

// Parser states.
enum : u8 {
  TELNET_PARSE_DATA = 0,
  TELNET_PARSE_IAC,     // after IAC
  TELNET_PARSE_OPTION,  // after IAC and WILL, WONT, DO or DONT
  TELNET_PARSE_SB,      // inside a subnegotiation
  TELNET_PARSE_SB_IAC,  // IAC inside a subnegotiation
};

struct telnet_nvt {
  u8 parse;       // TELNET_PARSE_*
  u8 verb;        // the WILL, WONT, DO or DONT awaiting its option
  bool after_cr;  // the last data byte was CR (a NUL after it is no data)
  std::array<u8, 32> him;  // bit per option: the server has it enabled
  std::array<u8, 32> us;   // bit per option: we have it enabled
  u8 cols;  // the window's size for NAWS; 0: NAWS refused
  u8 rows;
};

// Every option off, the parser at data; NAWS offered with cols x rows
// (0 x 0: refused).
void telnet_nvt_reset(telnet_nvt* n, u8 cols = 0, u8 rows = 0);

// One received byte: the data byte it gives, or -1 when it is part of a
// command. Answers go to q (an answer that does not fit is dropped, which
// the server sees as no answer; the queue holds a dozen).
[[nodiscard]] int telnet_nvt_byte(telnet_nvt* n, u8 b, telnet_outq* q);

// The server echoes what it receives and sends no go-ahead: typing goes
// out key by key.
[[nodiscard]] bool telnet_nvt_remote_echo(const telnet_nvt* n);
[[nodiscard]] bool telnet_nvt_him(const telnet_nvt* n, u8 option);
[[nodiscard]] bool telnet_nvt_us(const telnet_nvt* n, u8 option);

// Appends data (0xFF doubled) or raw bytes; false, and nothing appended,
// when they do not fit.
[[nodiscard]] bool telnet_outq_data(telnet_outq* q, std::span<const u8> data);
[[nodiscard]] bool telnet_outq_raw(telnet_outq* q, std::span<const u8> bytes);
