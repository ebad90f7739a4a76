// UTF-8: decoding and encoding one character, its width in terminal cells,
// the ISO-8859-1 / windows-1252 conversion and a 7-bit approximation for
// terminals that cannot show a character. Text is kept as UTF-8 bytes
// everywhere; these are the only places that look inside a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// What a broken sequence decodes to (U+FFFD REPLACEMENT CHARACTER).
inline constexpr std::uint32_t UTF8_BAD = 0xFFFD;
inline constexpr std::uint32_t UTF8_MAX = 0x10FFFF;
// Longest sequence, and the longest 7-bit approximation of one character.
inline constexpr std::size_t UTF8_MAX_LEN = 4;
inline constexpr std::size_t UTF8_ASCII_MAX = 4;

// Decodes one character from the front of s; sets len to the bytes it took
// (at least 1 when s is not empty, 0 when it is, which gives UTF8_BAD).
// Invalid or truncated sequences, overlongs and surrogates give UTF8_BAD
// with len 1, so a caller that steps by len resynchronises on the next byte.
[[nodiscard]] std::uint32_t utf8_decode(std::span<const char> s, std::size_t& len);
inline std::uint32_t utf8_decode_sv(std::string_view s, std::size_t& len) {
  return utf8_decode(std::span<const char>(s.data(), s.size()), len);
}
// Bytes of the sequence a lead byte starts (1 for ASCII, 2 to 4), or 0 for
// a byte no character starts with (a continuation byte, C0, C1, F5..FF).
[[nodiscard]] constexpr std::size_t utf8_seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}
// Writes cp as UTF-8 into out (room for 4), returns the byte count (0 for a
// value that is no character: a surrogate or above U+10FFFF).
std::size_t utf8_encode(std::uint32_t cp, char* out);
// Terminal cells the character takes: 0 (combining marks, zero-width and
// format characters), 1, or 2 (East Asian wide and emoji); -1 for C0/C1
// controls, DEL, the line/paragraph separators and values that are no
// character.
[[nodiscard]] int utf8_width(std::uint32_t cp);
// Cells of a UTF-8 byte string (controls and invalid bytes count as the one
// cell of their placeholder).
[[nodiscard]] std::size_t utf8_cells(std::string_view s);
// Characters (decoded units, an invalid byte counting as one) in s.
[[nodiscard]] std::size_t utf8_count(std::string_view s);
// Bytes of the longest whole-character prefix of s that fits in `cells`
// cells (counted as utf8_cells does); never ends inside a character.
[[nodiscard]] std::size_t utf8_fit(std::string_view s, std::size_t cells);
// Whether the bytes are valid UTF-8 throughout.
[[nodiscard]] bool utf8_valid(std::span<const char> s);
// Appends the UTF-8 of an ISO-8859-1 byte (windows-1252 where cp1252 is
// true) to out (room for 3); returns bytes written (1 to 3).
std::size_t utf8_from_latin1(unsigned char b, bool cp1252, char* out);
// The code point of an ISO-8859-1 / windows-1252 byte.
[[nodiscard]] std::uint32_t utf8_latin1_cp(unsigned char b, bool cp1252);
// A 7-bit approximation of cp for a terminal without it: printable ASCII
// only, written to out (room for UTF8_ASCII_MAX), the count returned. ASCII
// stays itself, é gives "e", ß "ss", “ ” '"', — "-", © "(c)", a no-break
// space " "; zero-width characters give nothing; anything else "?" ("??"
// for a wide character, so it keeps its two cells). Controls give "?" too:
// the caller decides how to show them, but never as themselves.
std::size_t utf8_ascii(std::uint32_t cp, char* out);
