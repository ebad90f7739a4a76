// Bounded copies of text into fixed buffers: the one way a program puts a
// string of unknown length (a peer's, the user's) into a record's array.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

// Copies as much of src as fits before the terminator into out, and the
// terminator; returns the bytes copied. A cut falls before a UTF-8
// character that would not fit whole, never inside it. An empty out is
// left alone. src may overlap out.
inline std::size_t text_copy(std::span<char> out, std::string_view src) {
  if (out.empty()) return 0;
  std::size_t n = src.size() < out.size() - 1 ? src.size() : out.size() - 1;
  if (n < src.size()) {
    // Back off over continuation bytes (10xxxxxx) to the start of the
    // character that is cut, at most the three a sequence can have.
    std::size_t back = 0;
    while (back < 3 && n > back && (static_cast<unsigned char>(src[n - back]) & 0xC0) == 0x80) ++back;
    if ((static_cast<unsigned char>(src[n - back]) & 0xC0) == 0xC0) n -= back;
  }
  if (n > 0) std::memmove(out.data(), src.data(), n);  // an empty view may have no data
  out[n] = '\0';
  return n;
}
