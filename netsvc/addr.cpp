#include "netsvc/addr.h"

#include <array>
#include <cstring>

// ip_addr holds its four bytes in network order, so a byte copy is the whole
// conversion whatever the names of its two words.
static_assert(sizeof(ip_addr) == 4);

bool addr_parse(const char* text, ip_addr* addr) {
  std::array<u8, 4> bytes{};
  const char* p = text;
  for (u8 part = 0; part < 4; ++part) {
    // Worked out wider than a byte: a part above 255 is refused rather than
    // wrapped onto another address (256 would become 0).
    u16 value = 0;
    // A part is at most three digits and its terminator.
    for (u8 count = 1;; ++count, ++p) {
      if (count > 4) return false;
      char c = *p;
      if (c >= '0' && c <= '9') {
        value = static_cast<u16>(value * 10 + (c - '0'));
        if (value > 255) return false;
      } else if (c == '.' || c == '\0') {
        bytes[part] = static_cast<u8>(value);
        // A NUL before the fourth part ends the text: what follows it is
        // not ours to read.
        if (c == '\0' && part < 3) return false;
        ++p;
        break;
      } else {
        return false;
      }
    }
  }
  std::memcpy(addr, bytes.data(), bytes.size());
  return true;
}

char* addr_format(const ip_addr* addr, char* buf) {
  std::array<u8, 4> bytes{};
  std::memcpy(bytes.data(), addr, bytes.size());
  char* out = buf;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    u8 v = bytes[i];
    if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
    if (i + 1 < bytes.size()) *out++ = '.';
  }
  *out = '\0';
  return out;
}
