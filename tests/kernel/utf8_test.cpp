#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kernel/utf8.h"

namespace {

// The input, the character expected from its front, and how many bytes that character takes up;
// bytes beyond len belong to the text that follows.
struct decode_case {
  std::string_view bytes;
  std::uint32_t cp;
  std::size_t len;
};

TEST(Utf8, DecodesTheFrontCharacterOrOneBadByte) {
  // The good rows include the first and last values of the two-byte form, 0x80 and 0x7FF, and the
  // first of the longer ones. As an example, E2 80 94 carries the bits 2, 00 and 14, which join to
  // 0x2014.
  const decode_case cases[] = {
      {"A", 'A', 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xC3\xA9x", 0xE9, 2},                // é, followed by more text
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xE2\x80\x94", 0x2014, 3},           // —
      {"\xEF\xBF\xBD", 0xFFFD, 3},           // U+FFFD itself is a character
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},      // 😀
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xC0\xAF", UTF8_BAD, 1},             // overlong '/'
      {"\xC1\xBF", UTF8_BAD, 1},
      {"\xE0\x80\xAF", UTF8_BAD, 1},         // overlong in three bytes
      {"\xF0\x80\x80\xAF", UTF8_BAD, 1},     // overlong in four bytes
      {"\xED\xA0\x80", UTF8_BAD, 1},         // surrogate D800
      {"\xED\xBF\xBF", UTF8_BAD, 1},         // surrogate DFFF
      {"\xF4\x90\x80\x80", UTF8_BAD, 1},     // 0x110000
      {"\xF5\x80\x80\x80", UTF8_BAD, 1},
      {"\xFF", UTF8_BAD, 1},
      {"\x80", UTF8_BAD, 1},                 // lone continuation
      {"\xC3", UTF8_BAD, 1},                 // truncated at the end
      {"\xE2\x80", UTF8_BAD, 1},
      {"\xF0\x9F\x98", UTF8_BAD, 1},
      {"\xC3(", UTF8_BAD, 1},                // next byte is no continuation
      {"\xE2\x28\xA1", UTF8_BAD, 1},
  };
  for (const auto& c : cases) {
    // No row expects 99, so a decoder that leaves len unset fails.
    std::size_t len = 99;
    EXPECT_EQ(utf8_decode_sv(c.bytes, len), c.cp) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(len, c.len) << testing::PrintToString(std::string(c.bytes));
  }
  std::size_t len = 99;
  // Empty input is the one case with length 0. A loop that adds len to its position must therefore
  // stop at the end of the text by itself.
  EXPECT_EQ(utf8_decode(std::span<const char>(), len), UTF8_BAD);
  EXPECT_EQ(len, 0u);
}

TEST(Utf8, EncodeIsTheInverseOfDecodeAndRefusesNonCharacters) {
  const std::uint32_t cps[] = {0, 'z', 0x80, 0x7FF, 0x800, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (std::uint32_t cp : cps) {
    char buf[4];
    std::size_t n = utf8_encode(cp, buf);
    ASSERT_GT(n, 0u) << cp;
    std::size_t len;
    // The span holds just the n bytes written, so an encoder that reports too few of them makes
    // the decoding fail.
    EXPECT_EQ(utf8_decode(std::span<const char>(buf, n), len), cp);
    EXPECT_EQ(len, n);
  }
  char buf[4];
  // Zero bytes means refused: both ends of the surrogate range, and the first value past 0x10FFFF.
  EXPECT_EQ(utf8_encode(0xD800, buf), 0u);
  EXPECT_EQ(utf8_encode(0xDFFF, buf), 0u);
  EXPECT_EQ(utf8_encode(0x110000, buf), 0u);
}

TEST(Utf8, WidthsOfControlsAsciiCombiningWideAndEmoji) {
  const struct {
    std::uint32_t cp;
    // Width -1 marks what must not be drawn as it is, such as controls, the line separator 0x2028
    // and values that are no character. Width 0 marks what takes no column of its own.
    int width;
  } cases[] = {
      {0x00, -1},    {0x1B, -1},    {0x1F, -1},    {0x7F, -1},    {0x80, -1},   {0x9B, -1},  {0x9F, -1},
      {0x2028, -1},  {0xD800, -1},  {0x110000, -1},
      {' ', 1},      {'~', 1},      {0xA0, 1},     {0xE9, 1},     {0x2014, 1},  {0x20AC, 1}, {0xFFFD, 1},
      {0x0301, 0},   {0x0300, 0},   {0x036F, 0},   {0x200B, 0},   {0x200D, 0},  {0xFE0F, 0}, {0xAD, 0},
      {0x202E, 0},   // a bidi override draws nothing (and never reaches the terminal)
      {0x1100, 2},   {0x3042, 2},   {0x65E5, 2},   {0x672C, 2},   {0xAC00, 2},  {0xFF21, 2}, {0x3000, 2},
      {0x1F600, 2},  {0x1F389, 2},  {0x2705, 2},   {0x20000, 2},
      {0x1F321, 1},  // a text-presentation symbol between emoji ranges
      {0xFF61, 1},   // half-width katakana
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_width(c.cp), c.width) << std::hex << c.cp;
}

TEST(Utf8, CellsCountFitAndValidity) {
  EXPECT_EQ(utf8_cells(""), 0u);
  // The literal is split because a hex escape swallows every hex digit after it: "\xADa" would be
  // read as one escape. The text is eight bytes long but fills seven cells.
  EXPECT_EQ(utf8_cells("Energ\xC3\xAD" "a"), 7u);
  EXPECT_EQ(utf8_cells("\xE6\x97\xA5\xE6\x9C\xAC"), 4u);            // 日本
  EXPECT_EQ(utf8_cells("e\xCC\x81"), 1u);                           // e + combining acute
  EXPECT_EQ(utf8_cells("a\x1B[b"), 4u);                             // ESC counts as its placeholder
  EXPECT_EQ(utf8_cells("\xFF\xC3"), 2u);                            // two bad bytes, two cells
  EXPECT_EQ(utf8_count("H\xC3\xA4ufig"), 6u);
  EXPECT_EQ(utf8_count("\xF0\x9F\x98\x80\x80"), 2u);

  // Fitting never splits a character: 日 is two cells and does not fit in one.
  EXPECT_EQ(utf8_fit("\xE6\x97\xA5x", 1), 0u);
  // The limit is in cells and the result in bytes: the wide character fills two cells with three
  // bytes, and a third cell lets the one-byte x in as well.
  EXPECT_EQ(utf8_fit("\xE6\x97\xA5x", 2), 3u);
  EXPECT_EQ(utf8_fit("\xE6\x97\xA5x", 3), 4u);
  EXPECT_EQ(utf8_fit("\xC3\xA9\xC3\xA9", 1), 2u);
  EXPECT_EQ(utf8_fit("e\xCC\x81x", 1), 3u);  // a combining mark stays with its letter

  auto valid = [](std::string_view s) { return utf8_valid(std::span<const char>(s.data(), s.size())); };
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("plain"));
  EXPECT_TRUE(valid("Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x94 \xF0\x9F\x98\x80 \xEF\xBF\xBD"));
  EXPECT_FALSE(valid("Gr\xFC\xDF" "e"));  // the same word in ISO-8859-1
  EXPECT_FALSE(valid("ok\xC3"));
  EXPECT_FALSE(valid("\xED\xA0\x80"));
  EXPECT_FALSE(valid("\xC0\x80"));
}

TEST(Utf8, Latin1AndWindows1252) {
  // Three bytes are enough for any result here; the euro sign, U+20AC, needs all of them.
  auto conv = [](unsigned char b, bool cp1252) {
    char out[3];
    std::size_t n = utf8_from_latin1(b, cp1252, out);
    return std::string(out, n);
  };
  EXPECT_EQ(conv('A', false), "A");
  EXPECT_EQ(conv(0xE9, false), "\xC3\xA9");
  // The two sets differ only from 0x80 to 0x9F, so the flag makes no difference for 0xA0.
  EXPECT_EQ(conv(0xA0, true), "\xC2\xA0");
  EXPECT_EQ(conv(0xFF, false), "\xC3\xBF");
  EXPECT_EQ(conv(0x80, false), "\xC2\x80");       // a C1 control in ISO-8859-1
  EXPECT_EQ(conv(0x80, true), "\xE2\x82\xAC");    // € in windows-1252
  EXPECT_EQ(conv(0x97, true), "\xE2\x80\x94");    // —
  EXPECT_EQ(conv(0x93, true), "\xE2\x80\x9C");    // “
  EXPECT_EQ(conv(0x9F, true), "\xC5\xB8");        // Ÿ
  EXPECT_EQ(conv(0x81, true), "\xC2\x81");        // undefined: stays the C1 byte
}

TEST(Utf8, SevenBitApproximations) {
  auto ascii = [](std::uint32_t cp) {
    char out[UTF8_ASCII_MAX];
    std::size_t n = utf8_ascii(cp, out);
    return std::string(out, n);
  };
  const struct {
    std::uint32_t cp;
    const char* text;
  } cases[] = {
      {'a', "a"},       {' ', " "},      {0xE9, "e"},      {0xED, "i"},     {0xE4, "a"},     {0xDF, "ss"},
      {0xC6, "AE"},     {0xA9, "(c)"},   {0xAE, "(R)"},    {0xA0, " "},     {0xAB, "<<"},    {0xBD, "1/2"},
      {0xFF, "y"},      {0x0141, "L"},   {0x0161, "s"},    {0x0153, "oe"},  {0x017F, "s"},   {0x201C, "\""},
      {0x201D, "\""},   {0x2019, "'"},   {0x2014, "-"},    {0x2013, "-"},   {0x2026, "..."}, {0x20AC, "EUR"},
      {0x2122, "TM"},   {0x2192, "->"},  {0x0301, ""},     {0x200B, ""},    {0x65E5, "??"},  {0x1F600, "??"},
      {0x0416, "Zh"},   {0x0429, "Shch"}, {0x044F, "ya"},  {0x0451, "e"},   {0x03A9, "O"},   {0x03B8, "th"},
      {0x03C2, "s"},    {0x05D0, "?"},   {0x1B, "?"},      {0x9B, "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii(c.cp), c.text) << std::hex << c.cp;
  // Whatever the input, the output is printable ASCII.
  for (std::uint32_t cp = 0; cp < 0x30000; cp += 7) {
    // Steps of 7 try about 28,000 values, surrogates among them, without the cost of trying each
    // one.
    char out[UTF8_ASCII_MAX];
    std::size_t n = utf8_ascii(cp, out);
    // Checked before the loop below, which reads n bytes from the buffer.
    ASSERT_LE(n, UTF8_ASCII_MAX);
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_GE(out[i], 0x20) << std::hex << cp;
      ASSERT_LT(out[i], 0x7F) << std::hex << cp;
    }
  }
}

}  // namespace
