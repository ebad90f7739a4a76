/*
 * Checks the conversion between dotted text and ip_addr in both directions. Addresses are compared
 * as four bytes copied out of the object, so the expectations follow the order of the text on any
 * host. A refused text must also leave the output alone, and each formatted text goes back through
 * the parser.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "netsvc/addr.h"

namespace {

std::array<u8, 4> bytes_of(const ip_addr& a) {
  std::array<u8, 4> b{};
  std::memcpy(b.data(), &a, 4);
  return b;
}

ip_addr addr_of(u8 a, u8 b, u8 c, u8 d) {
  std::array<u8, 4> bytes{a, b, c, d};
  ip_addr out{};
  std::memcpy(&out, bytes.data(), 4);
  return out;
}

// The bytes count only for an accepted text; refused rows leave them empty.
struct parse_case {
  const char* text;
  bool accepted;
  std::array<u8, 4> bytes;
};

TEST(AddrParse, Table) {
  const parse_case cases[] = {
      {"10.10.0.11", true, {10, 10, 0, 11}},
      {"010.010.000.011", true, {10, 10, 0, 11}},
      {"1..2.3", true, {1, 0, 2, 3}},
      // A part above 255 names no address; wrapped, it would name another.
      {"256.1.1.1", false, {}},
      {"300.0.0.1", false, {}},
      {"10.10.0.256", false, {}},
      {"10.999.0.1", false, {}},
      {"1.2.3.4.5", true, {1, 2, 3, 4}},
      {"1.2.3.4x", false, {}},  // the fourth part ends at its terminator only
      {"255.255.255.255", true, {255, 255, 255, 255}},
      {"...", true, {0, 0, 0, 0}},
      {"1234.1.1.1", false, {}},
      {"1.1.1.1234", false, {}},
      {"0255.1.1.1", false, {}},
      {"abc", false, {}},
      {"10.a.0.1", false, {}},
      {" 10.10.0.11", false, {}},
      {"1.2.3", false, {}},
      {"", false, {}},
      {"1.2.3.", true, {1, 2, 3, 0}},
  };
  const ip_addr sentinel = addr_of(9, 9, 9, 9);
  for (const parse_case& c : cases) {
    ip_addr out = sentinel;
    EXPECT_EQ(addr_parse(c.text, &out), c.accepted) << '"' << c.text << '"';
    EXPECT_EQ(bytes_of(out), c.accepted ? c.bytes : bytes_of(sentinel)) << '"' << c.text << '"';
  }
}

TEST(AddrParse, StopsAtTheTerminatorOfAShortText) {
  // The bytes after the NUL would make a valid fourth part; they belong to
  // someone else and must not be read.
  const char text[] = {'1', '.', '2', '.', '3', '\0', '.', '4', '\0'};
  ip_addr out{};
  EXPECT_FALSE(addr_parse(text, &out));
}

TEST(AddrFormat, Table) {
  struct format_case {
    std::array<u8, 4> bytes;
    const char* text;
  };
  const format_case cases[] = {
      {{192, 168, 0, 1}, "192.168.0.1"},
      {{10, 0, 0, 100}, "10.0.0.100"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{255, 255, 255, 255}, "255.255.255.255"},
      {{9, 10, 99, 101}, "9.10.99.101"},
  };
  for (const format_case& c : cases) {
    ip_addr a = addr_of(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]);
    // The longest row takes 15 characters and its NUL, so the end[1] looked at below is index 16
    // and needs room beyond the text itself.
    char buf[ADDR_TEXT_SIZE + 4];
    std::memset(buf, '#', sizeof buf);
    char* end = addr_format(&a, buf);
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(end, buf + std::strlen(c.text));
    // Nothing is written past the terminator.
    EXPECT_EQ(end[1], '#') << c.text;
    ip_addr back{};
    ASSERT_TRUE(addr_parse(buf, &back)) << c.text;
    EXPECT_EQ(bytes_of(back), c.bytes);
  }
}

}  // namespace
