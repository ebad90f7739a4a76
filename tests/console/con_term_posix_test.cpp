// The terminal back-end's pure rules: terminal keys to key codes, and
// attribute bytes to curses colour pairs.
#include <gtest/gtest.h>

#include <curses.h>

#include <array>
#include <initializer_list>
#include <vector>

#include "console/con.h"
#include "console/con_term.h"

namespace {

// Runs the key decoder and the attribute-to-colour rules on plain values, without opening a
// screen. Key cases go one code at a time through con_key_map and then con_key_bytes; one
// con_key_state carries an Esc prefix or a half-read character from code to code, and the
// resulting bytes are compared in order. The colour tests call con_style_of with an attribute and
// a depth, first for chosen rows, then over all 256 attributes to see which pairs they share and
// which colours each pair stands for.
struct key_case {
  const char* what;
  std::vector<int> in;   // what wgetch returns, in order
  std::vector<int> out;  // the key codes that reach the toolkit
};

// The bytes the toolkit is given: key codes, and typed characters' UTF-8.
std::vector<int> con_keys_of(const std::vector<int>& in) {
  // A new state for each call keeps an unfinished sequence in one row from changing the next,
  // while codes within a row still share it, so {27, '0'} is read as one key.
  con_key_state st{};
  std::vector<int> out;
  for (int code : in) {
    u8 bytes[4];
    // n is 0 for a code that yields nothing yet or at all, so a dropped code leaves no entry in
    // out; a typed character may take up to four bytes.
    const std::size_t n = con_key_bytes(con_key_map(st, code), bytes);
    for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i]);
  }
  return out;
}

// Spells an escape sequence as text: seq(27, "[Z") gives {27, '[', 'Z'}. The first code is an int,
// and the rest stops at NUL, so a curses key or a 0 inside a sequence needs a written-out list.
// The cast keeps bytes above 0x7F from turning negative where char is signed.
std::vector<int> seq(int first, const char* rest) {
  std::vector<int> v{first};
  for (; *rest != '\0'; ++rest) v.push_back(static_cast<unsigned char>(*rest));
  return v;
}

TEST(ConKeyMap, TerminalKeysBecomeKeyCodes) {
  const key_case cases[] = {
      {"cursor keys", {KEY_UP, KEY_DOWN, KEY_LEFT, KEY_RIGHT},
       {VWT_KEY_UP, VWT_KEY_DOWN, VWT_KEY_LEFT, VWT_KEY_RIGHT}},
      {"back-tab", {KEY_BTAB}, {VWT_KEY_NEXT_WINDOW}},
      {"F10", {KEY_F(10)}, {VWT_KEY_MENU}},
      {"Esc then 0", {27, '0'}, {VWT_KEY_MENU}},
      {"Esc then Tab", {27, '\t'}, {VWT_KEY_FOCUS_PREV}},
      {"Ctrl+Tab, modifyOtherKeys", seq(27, "[27;5;9~"), {VWT_KEY_FOCUS_PREV}},
      {"Ctrl+Tab, CSI u", seq(27, "[9;5u"), {VWT_KEY_FOCUS_PREV}},
      {"back-tab unknown to the terminal description", seq(27, "[Z"), {VWT_KEY_NEXT_WINDOW}},
      {"Enter in every form", {KEY_ENTER, '\n', '\r'}, {13, 13, 13}},
      {"Backspace in every form", {KEY_BACKSPACE, 127, 8}, {8, 8, 8}},
      {"Tab", {'\t'}, {9}},
      {"printable and control characters pass", {'A', '~', ' ', 1}, {'A', '~', ' ', 1}},
      {"Home, End, Delete", {KEY_HOME, KEY_END, KEY_DC}, {VWT_KEY_HOME, VWT_KEY_END, VWT_KEY_DELETE}},
      {"Home and End as screen and tmux send them", {KEY_FIND, KEY_SELECT}, {VWT_KEY_HOME, VWT_KEY_END}},
      {"Home, End, Delete the description lacks",
       {27, '[', 'H', 27, 'O', 'F', 27, '[', '1', '~', 27, '[', '4', '~', 27, '[', '3', '~', 27, '[', '3', ';', '5', '~'},
       {VWT_KEY_HOME, VWT_KEY_END, VWT_KEY_HOME, VWT_KEY_END, VWT_KEY_DELETE}},
      {"Page Up and Down", {KEY_PPAGE, KEY_NPAGE, 27, '[', '5', '~', 27, '[', '6', '~'},
       {VWT_KEY_PGUP, VWT_KEY_PGDN, VWT_KEY_PGUP, VWT_KEY_PGDN}},
      {"other function keys", {KEY_F(1), KEY_F(12), KEY_IC}, {}},
      {"flow-control and signal keys are keys", {0x13, 0x11, 0x1A, 0x1C}, {0x13, 0x11, 0x1A, 0x1C}},
      {"resize is no key", {KEY_RESIZE, 'x'}, {'x'}},
      {"NUL would start editing", {0}, {}},
      {"a UTF-8 character comes whole", {0xC3, 0xA9, 'x', 0xE6, 0x97, 0xA5}, {0xC3, 0xA9, 'x', 0xE6, 0x97, 0xA5}},
      {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {0xF0, 0x9F, 0x98, 0x80}},
      // No lone byte passes: 0xF6..0xFF would read as the key codes.
      {"bytes that are no UTF-8", {0xF9, 0xFF, 0x80, 0xC0, 0xAF, 0xF5, 0x80}, {}},
      {"a character cut short by a letter", {0xE6, 0x97, 'a'}, {'a'}},
      {"a character cut short by a cursor key", {0xC3, KEY_UP, 0xA9}, {VWT_KEY_UP}},
      {"overlong and surrogate sequences", {0xE0, 0x80, 0xAF, 0xED, 0xA0, 0x80, 'z'}, {'z'}},
      {"Esc then a character", {27, 0xC3, 0xA9}, {0xC3, 0xA9}},
      {"Esc then a letter gives the letter", {27, 'a'}, {'a'}},
      {"Esc then a cursor key gives the cursor key", {27, KEY_UP}, {VWT_KEY_UP}},
      {"Esc twice is the cancel key, and the prefix is over", {27, 27, '0'}, {VWT_KEY_CANCEL, '0'}},
      {"unknown CSI sequence swallowed", seq(27, "[1;5Hx"), {'x'}},
      {"overlong CSI sequence swallowed", seq(27, "[111111111111;27;5;9~q"), {'q'}},
      {"unknown SS3 sequence swallowed", seq(27, "OPy"), {'y'}},
      {"a sequence cut short by a key", {27, '[', '1', KEY_UP, 27, '0'}, {VWT_KEY_UP, VWT_KEY_MENU}},
      {"a sequence cut short by Esc", {27, '[', '1', 27, '\t'}, {VWT_KEY_FOCUS_PREV}},
  };
  // A mismatch doesn't end the loop, so one run reports every failing row by its name.
  for (const key_case& c : cases) EXPECT_EQ(con_keys_of(c.in), c.out) << c.what;
}

TEST(ConKeyMap, ALoneEscWaitsForNothing) {
  // The prefix is state, not a read: every call returns at once, and the
  // key after it still arrives.
  con_key_state st{};
  EXPECT_EQ(con_key_map(st, 27), CON_KEY_DROP);
  EXPECT_EQ(st.mode, CON_KEYS_ESC);
  EXPECT_EQ(con_key_map(st, 'q'), 'q');
  // The letter used the prefix up; had the mode stayed on Esc, a later '0' would come out as the
  // menu key.
  EXPECT_EQ(st.mode, CON_KEYS_PLAIN);
}

TEST(ConColors, SixteenColoursGiveEveryAttributeItsOwnPair) {
  struct row {
    u8 attr;
    u8 fg;
    u8 bg;
  };
  // The high nibble is the background and the low one the text. Attribute colours count blue as 1
  // and red as 4, ncurses the other way round, so 0x4E must give a COLOR_RED background and, from
  // E = 8 + 6, bright COLOR_YELLOW text.
  const row rows[] = {
      {0x07, COLOR_WHITE, COLOR_BLACK},
      {0x1F, COLOR_WHITE | 8, COLOR_BLUE},
      {0x4E, COLOR_YELLOW | 8, COLOR_RED},
      {0xB1, COLOR_BLUE, COLOR_CYAN | 8},
      {0x08, COLOR_BLACK | 8, COLOR_BLACK},
  };
  for (const row& r : rows) {
    con_style s = con_style_of(r.attr, CON_DEPTH_16);
    EXPECT_EQ(s.fg, r.fg) << std::hex << int{r.attr};
    EXPECT_EQ(s.bg, r.bg) << std::hex << int{r.attr};
    // With sixteen colours brightness is already in the colour number, as the 8 bit, so bold on
    // top would be a second brightening.
    EXPECT_EQ(s.bold, 0);
  }
  // 256 attributes on 256 possible pairs without a repeat means that each pair is taken exactly
  // once.
  std::array<bool, 256> used{};
  for (int a = 0; a < 256; ++a) {
    u8 p = con_style_of(static_cast<u8>(a), CON_DEPTH_16).pair;
    EXPECT_FALSE(used[p]) << "pair " << int{p} << " shared, attribute " << a;
    used[p] = true;
  }
}

TEST(ConColors, EightColoursShowBrightTextAsBold) {
  // The F in 0x1F is white (7) plus the bright bit (8); with eight colours the 7 stays as the
  // colour and the 8 moves to bold.
  con_style top = con_style_of(0x1F, CON_DEPTH_8);
  EXPECT_EQ(top.fg, COLOR_WHITE);
  EXPECT_EQ(top.bg, COLOR_BLUE);
  EXPECT_EQ(top.bold, 1);
  con_style menu = con_style_of(0xF1, CON_DEPTH_8);  // bright background: dark stand-in
  EXPECT_EQ(menu.fg, COLOR_BLUE);
  EXPECT_EQ(menu.bg, COLOR_WHITE);
  EXPECT_EQ(menu.bold, 0);
  // 0x1E and 0x1F both have the bright bit, so bold can't tell them apart and the text colour has
  // to.
  EXPECT_NE(con_style_of(0x1E, CON_DEPTH_8).fg, top.fg);  // focus stays visible
}

TEST(ConColors, PairsAgreeWithTheirColoursAtEveryDepth) {
  // Pairs are made once from this table: two attributes on one pair must
  // want the same colours, pair 0 must be light grey on black (what curses
  // is told to paint it with), and every pair must exist on the terminal.
  for (auto [depth, pairs] : {std::pair{CON_DEPTH_16, 256}, std::pair{CON_DEPTH_8, 64}}) {
    // The colours first seen for each pair, or -1 for a pair not met yet; a packed colour value is
    // never negative, so the two can't be confused.
    std::array<int, 256> colours;
    colours.fill(-1);
    for (int a = 0; a < 256; ++a) {
      con_style s = con_style_of(static_cast<u8>(a), depth);
      // Fatal, unlike the checks below, because s.pair is about to index colours. With eight
      // colours the limit is 8 * 8 = 64, so the 256 attributes have to share pairs.
      ASSERT_LT(s.pair, pairs) << "attribute " << a;
      // Both colours in one number, so a single comparison covers them: 0x1F with sixteen colours
      // is 15 << 8 | 4, or 0x0F04.
      int c = s.fg << 8 | s.bg;
      if (s.pair == 0) {
        EXPECT_EQ(c, COLOR_WHITE << 8 | COLOR_BLACK) << "attribute " << a;
      }
      if (colours[s.pair] >= 0) {
        EXPECT_EQ(colours[s.pair], c) << "attribute " << a;
      }
      colours[s.pair] = c;
    }
  }
}

TEST(ConColors, WithoutColoursTheMenuAndTheFocusStillShow) {
  con_style window = con_style_of(0x1F, CON_DEPTH_MONO);
  con_style focus = con_style_of(0x1E, CON_DEPTH_MONO);
  con_style menu = con_style_of(0xF1, CON_DEPTH_MONO);
  EXPECT_EQ(window.reverse, 0);
  EXPECT_EQ(menu.reverse, 1);
  EXPECT_EQ(con_style_of(0x70, CON_DEPTH_MONO).reverse, 1);
  // Which of the three marks sets the focus apart is left open; one difference is enough.
  EXPECT_TRUE(focus.bold != window.bold || focus.underline != window.underline || focus.reverse != window.reverse);
}

}  // namespace
