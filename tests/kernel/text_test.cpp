#include <gtest/gtest.h>

#include <array>
#include <string>

#include "kernel/text.h"

namespace {

TEST(TextCopy, CutsToTheBufferAndNeverInsideACharacter) {
  struct row {
    std::string src;
    std::size_t size;
    std::string want;
  };
  for (const row& r : {row{"abc", 8, "abc"}, row{"abcdef", 4, "abc"}, row{"", 4, ""}, row{"abc", 1, ""},
                       // é is two bytes, 日 three, 😀 four: each goes whole or not at all.
                       row{"ab\xc3\xa9", 4, "ab"}, row{"ab\xc3\xa9", 5, "ab\xc3\xa9"},
                       row{"a\xe6\x97\xa5", 3, "a"}, row{"a\xe6\x97\xa5", 4, "a"},
                       row{"a\xf0\x9f\x98\x80!", 5, "a"}, row{"a\xf0\x9f\x98\x80!", 6, "a\xf0\x9f\x98\x80"},
                       // Bytes that are no character are cut where they fall.
                       row{"a\x80\x80\x80\x80", 4, "a\x80\x80"}}) {
    std::array<char, 16> out;
    out.fill('#');
    const std::size_t n = text_copy(std::span<char>(out.data(), r.size), r.src);
    EXPECT_EQ(std::string(out.data()), r.want) << r.src << " into " << r.size;
    EXPECT_EQ(n, r.want.size());
    EXPECT_EQ(out[r.size], '#') << "wrote past the buffer";
  }
  // An empty view may point nowhere.
  std::array<char, 4> empty{"##"};
  EXPECT_EQ(text_copy(empty, std::string_view()), 0u);
  EXPECT_EQ(empty[0], '\0');
  std::array<char, 1> none{'#'};
  EXPECT_EQ(text_copy(std::span<char>(none.data(), 0), "x"), 0u);
  EXPECT_EQ(none[0], '#');
}

TEST(TextCopy, OverlappingSourceAndBuffer) {
  std::array<char, 8> buf{"xxabcd"};
  text_copy(buf, std::string_view(buf.data() + 2, 4));
  EXPECT_STREQ(buf.data(), "abcd");
}

}  // namespace
