// Dotted-quad text to and from ip_addr, for the network setup and DHCP
// windows and for the programs that take an address typed by the user.
#pragma once

#include "net/net.h"

// Longest text addr_format writes, terminator included ("255.255.255.255").
inline constexpr u8 ADDR_TEXT_SIZE = 16;

// Four parts of at most three characters each, separated by "."; a part
// above 255 is refused (it would otherwise wrap onto another address) and an
// empty part gives 0.
// Text after the fourth part's terminator is not looked at, so "1.2.3.4.5"
// reads as 1.2.3.4. Fewer than four parts, a longer part or any character
// other than a digit or "." is refused. The address is written only when the
// text is accepted, and the text is never read past its terminator.
[[nodiscard]] bool addr_parse(const char* text, ip_addr* addr);

// Writes the address in decimal without leading zeros into buf, which must
// hold ADDR_TEXT_SIZE bytes; returns a pointer to the terminating NUL.
char* addr_format(const ip_addr* addr, char* buf);
