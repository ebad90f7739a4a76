// UTF-8 as RFC 3629 defines it: at most four bytes, nothing above U+10FFFF,
// no surrogates, only the shortest form. Widths follow Unicode's East Asian
// Width property (W and F are two cells) and its emoji presentation ranges,
// close to what terminals' own wcwidth tables say; the console's back-ends
// check the host's opinion before drawing a wide character, so a difference
// costs a placeholder, never a shifted row.
#include "kernel/utf8.h"

#include <array>

namespace {

// Both ends are inclusive, so a single code point is written with lo equal to hi.
struct utf8_range {
  std::uint32_t lo;
  std::uint32_t hi;
};

// Each table is sorted and its ranges do not overlap (checked below), so a
// binary search finds a code point in a dozen steps.
constexpr utf8_range utf8_zero_width[] = {
    {0x00AD, 0x00AD}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x061C, 0x061C},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x07A6, 0x07B0}, {0x07EB, 0x07F3},
    {0x0816, 0x082D}, {0x0859, 0x085B}, {0x08D3, 0x0902}, {0x093A, 0x093A}, {0x093C, 0x093C},
    {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0962, 0x0963}, {0x0981, 0x0981},
    {0x09BC, 0x09BC}, {0x09C1, 0x09C4}, {0x09CD, 0x09CD}, {0x09E2, 0x09E3}, {0x0A01, 0x0A02},
    {0x0A3C, 0x0A3C}, {0x0A41, 0x0A51}, {0x0A70, 0x0A71}, {0x0A75, 0x0A75}, {0x0A81, 0x0A82},
    {0x0ABC, 0x0ABC}, {0x0AC1, 0x0AC8}, {0x0ACD, 0x0ACD}, {0x0AE2, 0x0AE3}, {0x0B01, 0x0B01},
    {0x0B3C, 0x0B3C}, {0x0B3F, 0x0B3F}, {0x0B41, 0x0B44}, {0x0B4D, 0x0B4D}, {0x0B82, 0x0B82},
    {0x0BC0, 0x0BC0}, {0x0BCD, 0x0BCD}, {0x0C3E, 0x0C40}, {0x0C46, 0x0C56}, {0x0CBC, 0x0CBC},
    {0x0CCC, 0x0CCD}, {0x0D41, 0x0D44}, {0x0D4D, 0x0D4D}, {0x0DCA, 0x0DCA}, {0x0DD2, 0x0DD6},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x0EB1, 0x0EB1}, {0x0EB4, 0x0EBC},
    {0x0EC8, 0x0ECD}, {0x0F18, 0x0F19}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39},
    {0x0F71, 0x0F7E}, {0x0F80, 0x0F84}, {0x0F86, 0x0F87}, {0x0F8D, 0x0FBC}, {0x0FC6, 0x0FC6},
    {0x102D, 0x1030}, {0x1032, 0x1037}, {0x1039, 0x103A}, {0x1058, 0x1059}, {0x1160, 0x11FF},
    {0x135D, 0x135F}, {0x1712, 0x1714}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD}, {0x17C6, 0x17C6},
    {0x17C9, 0x17D3}, {0x180B, 0x180F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x202A, 0x202E}, {0x2060, 0x206F}, {0x20D0, 0x20FF}, {0x2CEF, 0x2CF1}, {0x2DE0, 0x2DFF},
    {0x302A, 0x302D}, {0x3099, 0x309A}, {0xA66F, 0xA672}, {0xA674, 0xA67D}, {0xA69E, 0xA69F},
    {0xA6F0, 0xA6F1}, {0xA8E0, 0xA8F1}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB}, {0x1D167, 0x1D169}, {0x1D173, 0x1D182}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE0FFF},
};

// The code points drawn two cells wide. Where a zero-width range falls inside a wide block, the
// block is split round it, as at 0x302A..0x302D and 0x3099..0x309A, so no code point stands in
// both tables.
constexpr utf8_range utf8_wide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18CFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F202}, {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265},
    {0x1F300, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F3FA}, {0x1F400, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567},
    {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5},
    {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC},
    {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Runs at compile time only to guard the binary search in utf8_in. Ranges that merely touch, such
// as one ending at 0x33FF and the next starting at 0x3400, pass; a shared code point or a reversed
// range fails the build.
template <std::size_t N>
constexpr bool utf8_table_sorted(const utf8_range (&t)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (t[i].lo > t[i].hi) return false;
    if (i > 0 && t[i - 1].hi >= t[i].lo) return false;
  }
  return true;
}
static_assert(utf8_table_sorted(utf8_zero_width));
static_assert(utf8_table_sorted(utf8_wide));

// Binary search over the half-open index span lo..hi: a code point above the middle range drops
// that range and all before it, one below drops it and all after. The test against the table's two
// ends answers most distant code points without a search. The table must be sorted.
template <std::size_t N>
constexpr bool utf8_in(const utf8_range (&t)[N], std::uint32_t cp) {
  if (cp < t[0].lo || cp > t[N - 1].hi) return false;
  std::size_t lo = 0;
  std::size_t hi = N;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (cp > t[mid].hi) {
      lo = mid + 1;
    } else if (cp < t[mid].lo) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

// windows-1252's 0x80..0x9F; the five bytes it leaves undefined keep their
// ISO-8859-1 (C1 control) meaning, as WHATWG's decoder has it.
constexpr std::array<std::uint16_t, 32> utf8_cp1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// 7-bit stand-ins for U+00A0 .. U+00FF, one entry per code point.
constexpr std::array<const char*, 96> utf8_ascii_latin1 = {
    " ",  "!", "c", "L", "$", "Y",   "|",   "S",  "\"", "(c)", "a",   "<<",  "!",   "",    "(R)", "-",
    "o",  "+-", "2", "3", "'", "u",  "P",   ".",  ",",  "1",   "o",   ">>",  "1/4", "1/2", "3/4", "?",
    "A",  "A", "A", "A", "A", "A",   "AE",  "C",  "E",  "E",   "E",   "E",   "I",   "I",   "I",   "I",
    "D",  "N", "O", "O", "O", "O",   "O",   "x",  "O",  "U",   "U",   "U",   "U",   "Y",   "TH",  "ss",
    "a",  "a", "a", "a", "a", "a",   "ae",  "c",  "e",  "e",   "e",   "e",   "i",   "i",   "i",   "i",
    "d",  "n", "o", "o", "o", "o",   "o",   "/",  "o",  "u",   "u",   "u",   "u",   "y",   "th",  "y",
};
// Entries missing from a std::array initialiser become null, so a last entry that is not null
// shows that no entry was left out of the list. utf8_ascii reads these texts without a null test.
static_assert(utf8_ascii_latin1[95] != nullptr);

// The base letters of Latin Extended-A, U+0100 .. U+017F.
constexpr std::string_view utf8_ascii_latin_ext_a =
    "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRrSsSsSsSsTtTtTtUuUuUuUuUuUu"
    "WwYyYZzZzZzs";
// The two literals join into one string of 128 letters, so cp - 0x100 is a valid index for the
// whole block up to U+017F.
static_assert(utf8_ascii_latin_ext_a.size() == 0x80);

// Transliterations of the Greek (U+0391 .. U+03C9) and basic Cyrillic
// (U+0410 .. U+044F) letters, so that a word in either stays readable.
constexpr std::array<const char*, 0x39> utf8_ascii_greek = {
    "A", "B", "G", "D", "E", "Z", "I", "Th", "I", "K", "L", "M", "N", "X", "O", "P", "R", "?", "S",
    "T", "Y", "F", "Ch", "Ps", "O", "I", "Y", "a", "e", "i", "i", "y", "a", "b", "g", "d", "e", "z",
    "i", "th", "i", "k", "l", "m", "n", "x", "o", "p", "r", "s", "s", "t", "y", "f", "ch", "ps", "o",
};
static_assert(utf8_ascii_greek[0x38] != nullptr);

// Indexed by cp - 0x410: 32 capitals, then the 32 small letters in the same order. The hard and
// soft signs become quote marks. U+0401 and U+0451 lie outside this run and are handled in
// utf8_ascii itself.
constexpr std::array<const char*, 0x40> utf8_ascii_cyrillic = {
    "A", "B", "V", "G", "D", "E", "Zh", "Z", "I",  "J",    "K", "L", "M", "N",  "O",  "P",
    "R", "S", "T", "U", "F", "Kh", "C", "Ch", "Sh", "Shch", "\"", "Y", "'", "E", "Yu", "Ya",
    "a", "b", "v", "g", "d", "e", "zh", "z", "i",  "j",    "k", "l", "m", "n",  "o",  "p",
    "r", "s", "t", "u", "f", "kh", "c", "ch", "sh", "shch", "\"", "y", "'", "e", "yu", "ya",
};
static_assert(utf8_ascii_cyrillic[0x3F] != nullptr);

struct utf8_ascii_entry {
  std::uint32_t cp;
  const char* text;
};

// Punctuation and signs of everyday text, sorted by code point.
constexpr utf8_ascii_entry utf8_ascii_misc[] = {
    {0x0152, "OE"},  {0x0153, "oe"},  {0x0192, "f"},   {0x02C6, "^"},   {0x02DC, "~"},   {0x2000, " "},
    {0x2001, " "},   {0x2002, " "},   {0x2003, " "},   {0x2004, " "},   {0x2005, " "},   {0x2006, " "},
    {0x2007, " "},   {0x2008, " "},   {0x2009, " "},   {0x200A, " "},   {0x2010, "-"},   {0x2011, "-"},
    {0x2012, "-"},   {0x2013, "-"},   {0x2014, "-"},   {0x2015, "-"},   {0x2016, "|"},   {0x2017, "_"},
    {0x2018, "'"},   {0x2019, "'"},   {0x201A, ","},   {0x201B, "'"},   {0x201C, "\""},  {0x201D, "\""},
    {0x201E, "\""},  {0x201F, "\""},  {0x2020, "+"},   {0x2021, "+"},   {0x2022, "*"},   {0x2024, "."},
    {0x2025, ".."},  {0x2026, "..."}, {0x2027, "-"},   {0x202F, " "},   {0x2030, "%o"},  {0x2032, "'"},
    {0x2033, "\""},  {0x2039, "<"},   {0x203A, ">"},   {0x2044, "/"},   {0x205F, " "},   {0x20AC, "EUR"},
    {0x2122, "TM"},  {0x2190, "<-"},  {0x2191, "^"},   {0x2192, "->"},  {0x2193, "v"},   {0x2194, "<->"},
    {0x21D0, "<="},  {0x21D2, "=>"},  {0x2212, "-"},   {0x2217, "*"},   {0x221E, "oo"},  {0x2248, "~"},
    {0x2260, "!="},  {0x2264, "<="},  {0x2265, ">="},  {0x2500, "-"},   {0x2502, "|"},   {0x250C, "+"},
    {0x2510, "+"},   {0x2514, "+"},   {0x2518, "+"},   {0x251C, "+"},   {0x2524, "+"},   {0x252C, "+"},
    {0x2534, "+"},   {0x253C, "+"},   {0x2550, "="},   {0x2551, "|"},   {0x25A0, "#"},   {0x25CF, "*"},
    {0x2713, "v"},   {0x2714, "v"},   {0x2717, "x"},   {0x2718, "x"},   {0x3000, "  "},  {0xFFFD, "?"},
};

// Checks two things at build time: strictly rising code points, which utf8_ascii_lookup's search
// needs and which also rules out duplicates, and texts no longer than UTF8_ASCII_MAX, so that the
// copy in utf8_ascii does not cut one of them short.
constexpr bool utf8_ascii_misc_sorted() {
  for (std::size_t i = 1; i < std::size(utf8_ascii_misc); ++i) {
    if (utf8_ascii_misc[i - 1].cp >= utf8_ascii_misc[i].cp) return false;
  }
  for (const auto& e : utf8_ascii_misc) {
    if (std::string_view(e.text).size() > UTF8_ASCII_MAX) return false;
  }
  return true;
}
static_assert(utf8_ascii_misc_sorted());

const char* utf8_ascii_lookup(std::uint32_t cp) {
  std::size_t lo = 0;
  std::size_t hi = std::size(utf8_ascii_misc);
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (utf8_ascii_misc[mid].cp < cp) {
      lo = mid + 1;
    } else if (utf8_ascii_misc[mid].cp > cp) {
      hi = mid;
    } else {
      return utf8_ascii_misc[mid].text;
    }
  }
  return nullptr;
}

// Continuation bytes have the form 10xxxxxx, so the top two bits alone decide.
bool utf8_is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Decodes the first character of s and sets len to the bytes it takes. On a broken sequence len
// stays 1, so a caller steps over one byte and tries again at the next; len is 0 only for empty
// input, which lets loops over non-empty text always advance. Example: E2 82 AC gives 0x2, then
// 0x82, then 0x20AC, with len 3.
std::uint32_t utf8_decode(std::span<const char> s, std::size_t& len) {
  len = s.empty() ? 0 : 1;
  if (s.empty()) return UTF8_BAD;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  // A continuation byte, C0/C1 (always overlong) and F5..FF start nothing.
  const std::size_t need = utf8_seq_len(b0);
  if (need == 0) return UTF8_BAD;
  // Both tables are indexed by the sequence length. Entries 0 and 1 are fillers, as ASCII and
  // bytes that start nothing have returned by now. The first holds the payload bits of the lead
  // byte, the second the smallest code point that needs that length.
  constexpr std::uint32_t lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
  constexpr std::uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::uint32_t cp = b0 & lead_bits[need];
  const std::uint32_t min = shortest[need];
  // A sequence cut off by the end of the input is refused before the loop reads past it.
  if (s.size() < need) return UTF8_BAD;
  for (std::size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (!utf8_is_cont(b)) return UTF8_BAD;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Well-formed bytes can still spell a forbidden value: E0 80 80 gives 0, below the 0x800 that
  // three bytes require, and ED A0 80 gives the surrogate 0xD800.
  if (cp < min || cp > UTF8_MAX || (cp >= 0xD800 && cp <= 0xDFFF)) return UTF8_BAD;
  // Set only once everything has passed, so each refusal above leaves the one-byte step in place.
  len = need;
  return cp;
}

// Writes the shortest form and returns its length, without a terminator; out needs room for four
// bytes. A surrogate or a value past UTF8_MAX writes nothing and returns 0. Example: 0x20AC is
// split into 0x2, 0x02 and 0x2C, giving E2 82 AC.
std::size_t utf8_encode(std::uint32_t cp, char* out) {
  if (cp > UTF8_MAX || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Cells the character takes on a terminal: 0, 1 or 2, or -1 for what cannot be drawn, such as
// control characters. Callers have to handle the -1 before adding widths up.
int utf8_width(std::uint32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return -1;
  // Neither table has to be searched for Latin text: below U+0300 the soft hyphen is the only
  // character without a cell, and the wide ranges start at U+1100.
  if (cp < 0x300) return cp == 0xAD ? 0 : 1;
  // Terminals take U+2028/2029 as line breaks; no character is a surrogate
  // or lies past U+10FFFF.
  if (cp == 0x2028 || cp == 0x2029 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > UTF8_MAX) return -1;
  if (utf8_in(utf8_zero_width, cp)) return 0;
  if (utf8_in(utf8_wide, cp)) return 2;
  return 1;
}

// Adds up the widths of single code points, so "a", U+0301, U+4E2D come to 1 + 0 + 2 = 3.
// Sequences that a terminal may join into one picture are still counted part by part.
std::size_t utf8_cells(std::string_view s) {
  std::size_t cells = 0;
  while (!s.empty()) {
    std::size_t len;
    int w = utf8_width(utf8_decode_sv(s, len));
    // Something undrawable counts as one cell; casting the -1 itself would turn it into a huge
    // number. utf8_fit uses the same rule, so the two agree on a text's width.
    cells += static_cast<std::size_t>(w < 0 ? 1 : w);
    s.remove_prefix(len);
  }
  return cells;
}

// Counts code points, not cells: a combining mark counts as one, and so does each byte that is
// stepped over as broken.
std::size_t utf8_count(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    std::size_t len;
    (void)utf8_decode_sv(s, len);
    s.remove_prefix(len);
    ++n;
  }
  return n;
}

// Returns how many bytes of s fit into the given cells, cutting only between characters. The
// result may fill one cell less than allowed: "a", U+4E2D with 2 cells gives 1 byte, since the
// wide character would need a third cell.
std::size_t utf8_fit(std::string_view s, std::size_t cells) {
  std::size_t used = 0;
  std::size_t bytes = 0;
  while (bytes < s.size()) {
    std::size_t len;
    int w = utf8_width(utf8_decode_sv(s.substr(bytes), len));
    std::size_t c = static_cast<std::size_t>(w < 0 ? 1 : w);
    // Leaving only when the sum exceeds cells lets zero-width marks after the last fitting
    // character stay with it, even when the space is already full.
    if (used + c > cells) break;
    used += c;
    bytes += len;
  }
  return bytes;
}

// Empty text is valid. The check stops at the first broken sequence.
bool utf8_valid(std::span<const char> s) {
  while (!s.empty()) {
    std::size_t len;
    if (utf8_decode(s, len) == UTF8_BAD) {
      // U+FFFD itself is valid; only a one-byte step means a broken sequence.
      if (len == 1) return false;
    }
    s = s.subspan(len);
  }
  return true;
}

// Gives the code point of a single-byte character. ISO-8859-1 bytes equal their code points; with
// cp1252 set only 0x80..0x9F differ, for example 0x93 reads entry 19 and gives U+201C.
std::uint32_t utf8_latin1_cp(unsigned char b, bool cp1252) {
  if (cp1252 && b >= 0x80 && b <= 0x9F) return utf8_cp1252_high[b - 0x80];
  return b;
}

// Writes one to three bytes and no terminator: 0x80 becomes E2 82 AC with cp1252 set and C2 80
// without it.
std::size_t utf8_from_latin1(unsigned char b, bool cp1252, char* out) {
  return utf8_encode(utf8_latin1_cp(b, cp1252), out);
}

std::size_t utf8_ascii(std::uint32_t cp, char* out) {
  const char* text = nullptr;
  // Declared outside the branches because text may point into it until the copy at the end; its
  // second byte stays 0 and ends the string.
  char one[2] = {0, 0};
  if (cp >= 0x20 && cp < 0x7F) {
    one[0] = static_cast<char>(cp);
    text = one;
  } else if (cp >= 0xA0 && cp <= 0xFF) {
    text = utf8_ascii_latin1[cp - 0xA0];
  } else if (cp >= 0x100 && cp <= 0x17F && cp != 0x152 && cp != 0x153) {
    // U+0152 and U+0153 are kept out of this branch because one letter cannot stand for them; they
    // fall through to the lookup, which gives "OE" and "oe".
    one[0] = utf8_ascii_latin_ext_a[cp - 0x100];
    text = one;
  } else if (cp >= 0x391 && cp <= 0x3C9) {
    // U+03A2, inside this range, is no letter; its place in the table holds "?" so that the later
    // indices stay right.
    text = utf8_ascii_greek[cp - 0x391];
  } else if (cp >= 0x410 && cp <= 0x44F) {
    text = utf8_ascii_cyrillic[cp - 0x410];
  } else if (cp == 0x401 || cp == 0x451) {
    text = cp == 0x401 ? "E" : "e";  // Ё ё
  } else if (const char* found = utf8_ascii_lookup(cp); found != nullptr) {
    text = found;
  } else {
    int w = utf8_width(cp);
    text = w == 0 ? "" : (w == 2 ? "??" : "?");
  }
  std::size_t n = 0;
  for (; text[n] != '\0' && n < UTF8_ASCII_MAX; ++n) out[n] = text[n];
  return n;
}
