// The Win32 console back-end's key and cell rules: plain tables, so they
// run on every host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_wincon.h"

namespace {

// Virtual keys without a constant in the back-end: keys it must refuse.
constexpr u16 VK_RETURN = 0x0D;
constexpr u16 VK_BACK = 0x08;
constexpr u16 VK_SHIFT = 0x10;
constexpr u16 VK_HOME = 0x24;
constexpr u16 VK_DELETE = 0x2E;
constexpr u16 VK_F5 = 0x74;
constexpr u16 VK_A = 0x41;
constexpr u16 VK_0 = 0x30;
constexpr u32 CTRL = CON_WIN_LEFT_CTRL;

con_win_key_event key(u16 vkey, u16 ch, u32 control = 0) { return con_win_key_event{vkey, ch, control}; }

// The keys a run of key-down events gives, through every step.
std::vector<int> keys_of(const std::vector<con_win_key_event>& events) {
  con_win_key_state st{};
  std::vector<int> out;
  for (const con_win_key_event& ev : events) {
    u8 bytes[4];
    const std::size_t n = con_win_key_take(st, ev, bytes);
    for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i]);
  }
  return out;
}

std::string codes_text(con_win_codes c) {
  std::string s;
  for (u8 i = 0; i < c.count; ++i) s += (i != 0 ? " " : "") + std::to_string(c.code[i]);
  return s;
}

// The runtime's codes for the console's key events: the character, or the
// prefix and second code of the console driver's table.
TEST(WinConKeys, EventsGiveTheRuntimesCodes) {
  struct row {
    const char* what;
    con_win_key_event ev;
    const char* codes;
  };
  const row rows[] = {
      {"a", key(VK_A, 'a'), "97"},
      {"Enter", key(VK_RETURN, '\r'), "13"},
      {"Tab", key(CON_WIN_VK_TAB, '\t'), "9"},
      {"Shift+Tab", key(CON_WIN_VK_TAB, '\t', CON_WIN_SHIFT), "0 15"},
      {"Ctrl+Tab", key(CON_WIN_VK_TAB, '\t', CTRL), "0 148"},
      {"right Ctrl+Shift+Tab", key(CON_WIN_VK_TAB, '\t', CON_WIN_RIGHT_CTRL | CON_WIN_SHIFT), "0 148"},
      {"F10", key(CON_WIN_VK_F10, 0), "0 68"},
      {"grey cursor up", key(CON_WIN_VK_UP, 0, CON_WIN_ENHANCED_KEY), "224 72"},
      {"number pad cursor up", key(CON_WIN_VK_UP, 0), "0 72"},
      {"down", key(CON_WIN_VK_DOWN, 0), "0 80"},
      {"left", key(CON_WIN_VK_LEFT, 0), "0 75"},
      {"right", key(CON_WIN_VK_RIGHT, 0), "0 77"},
      // Wine's console reports Esc without its character.
      {"Esc", key(CON_WIN_VK_ESCAPE, 27), "27"},
      {"Esc without its character", key(CON_WIN_VK_ESCAPE, 0), "27"},
      {"Shift alone", key(VK_SHIFT, 0, CON_WIN_SHIFT), ""},
      {"Home", key(VK_HOME, 0, CON_WIN_ENHANCED_KEY), "224 71"},
      {"End", key(0x23, 0), "0 79"},
      {"Delete", key(VK_DELETE, 0, CON_WIN_ENHANCED_KEY), "224 83"},
      {"Page Up, Page Down", key(0x21, 0, CON_WIN_ENHANCED_KEY), "224 73"},
      {"F5", key(VK_F5, 0), ""},
      // A character outside ASCII, among them U+00E0, whose byte is the
      // runtime's grey-key prefix: taken by con_win_char_bytes instead.
      {"e acute", key(0, 0x00E9), ""},
      {"a grave", key(0, 0x00E0), ""},
  };
  for (const row& r : rows) EXPECT_EQ(codes_text(con_win_key_codes(r.ev)), r.codes) << r.what;
}

// The second codes of the console driver's table; every other one gives
// no key, and the code after it is read as a key of its own again.
TEST(WinConKeys, SecondCodesFollowTheDriversTable) {
  struct row {
    u8 second;
    int key;
  };
  for (row r : {row{72, VWT_KEY_UP}, row{80, VWT_KEY_DOWN}, row{75, VWT_KEY_LEFT}, row{77, VWT_KEY_RIGHT},
                row{15, VWT_KEY_NEXT_WINDOW}, row{148, VWT_KEY_FOCUS_PREV}, row{68, VWT_KEY_MENU},
                row{71, VWT_KEY_HOME}, row{79, VWT_KEY_END}, row{83, VWT_KEY_DELETE},
                row{73, VWT_KEY_PGUP}, row{81, VWT_KEY_PGDN}, row{59, CON_WIN_KEY_DROP}}) {
    for (u8 prefix : {u8{0}, u8{0xE0}}) {
      con_win_key_state st{};
      EXPECT_EQ(con_win_key_map(st, prefix), CON_WIN_KEY_DROP);
      EXPECT_EQ(con_win_key_map(st, r.second), r.key) << int{prefix} << " " << int{r.second};
      EXPECT_EQ(con_win_key_map(st, 'a'), 'a') << "after " << int{r.second};
    }
  }
}

TEST(WinConKeys, KeysAsOnEveryHost) {
  const con_win_key_event esc = key(CON_WIN_VK_ESCAPE, 0);
  struct row {
    const char* what;
    std::vector<con_win_key_event> events;
    std::vector<int> keys;
  };
  const std::vector<row> rows = {
      {"F10", {key(CON_WIN_VK_F10, 0)}, {VWT_KEY_MENU}},
      {"Ctrl+Tab", {key(CON_WIN_VK_TAB, '\t', CTRL)}, {VWT_KEY_FOCUS_PREV}},
      {"Shift+Tab", {key(CON_WIN_VK_TAB, '\t', CON_WIN_SHIFT)}, {VWT_KEY_NEXT_WINDOW}},
      {"cursor keys", {key(CON_WIN_VK_UP, 0, CON_WIN_ENHANCED_KEY), key(CON_WIN_VK_LEFT, 0)},
       {VWT_KEY_UP, VWT_KEY_LEFT}},
      {"Enter, Ctrl+Enter", {key(VK_RETURN, '\r'), key(VK_RETURN, '\n', CTRL)}, {VWT_KEY_ENTER, VWT_KEY_ENTER}},
      {"Backspace, Ctrl+Backspace", {key(VK_BACK, 8), key(VK_BACK, 0x7F, CTRL)},
       {VWT_KEY_BACKSPACE, VWT_KEY_BACKSPACE}},
      {"Ctrl+A", {key(VK_A, 1, CTRL)}, {1}},
      // The second keys of Esc, as on a terminal.
      {"Esc 0", {esc, key(VK_0, '0')}, {VWT_KEY_MENU}},
      {"Esc Tab", {esc, key(CON_WIN_VK_TAB, '\t')}, {VWT_KEY_FOCUS_PREV}},
      {"Esc Esc", {esc, esc}, {VWT_KEY_CANCEL}},
      {"Esc a", {esc, key(VK_A, 'a')}, {'a'}},
      {"Esc cursor up", {esc, key(CON_WIN_VK_UP, 0)}, {VWT_KEY_UP}},
      {"Esc Esc Esc 0", {esc, esc, esc, key(VK_0, '0')}, {VWT_KEY_CANCEL, VWT_KEY_MENU}},
      {"Home, Delete", {key(VK_HOME, 0), key(VK_DELETE, 0, CON_WIN_ENHANCED_KEY)}, {VWT_KEY_HOME, VWT_KEY_DELETE}},
      // Keys the system has no use for type nothing and eat nothing.
      {"F5 between letters", {key(VK_A, 'a'), key(VK_F5, 0), key(VK_A, 'b')}, {'a', 'b'}},
      // Characters beyond ASCII arrive as their UTF-8 bytes; U+00E0's UTF-8
      // starts with 0xC3, not with the grey keys' prefix 0xE0.
      {"a grave then a", {key(0, 0x00E0), key(VK_A, 'a')}, {0xC3, 0xA0, 'a'}},
      {"euro sign, three bytes", {key(0, 0x20AC)}, {0xE2, 0x82, 0xAC}},
      {"an emoji as a surrogate pair", {key(0, 0xD83D), key(0, 0xDE00)}, {0xF0, 0x9F, 0x98, 0x80}},
      {"a lone low surrogate, a lone high one cut by a letter", {key(0, 0xDE00), key(0, 0xD83D), key(VK_A, 'a')},
       {'a'}},
      {"a C1 control", {key(0, 0x009B)}, {}},
      {"Esc, then a character", {esc, key(0, 0x00E9), key(VK_0, '0')}, {0xC3, 0xA9, '0'}},
      {"a NUL (Ctrl+Space on some layouts)", {key(0x20, 0, CTRL)}, {}},
  };
  for (const row& r : rows) EXPECT_EQ(keys_of(r.events), r.keys) << r.what;
}

TEST(WinConCells, GlyphsAndAttributesAsTheConsoleShowsThem) {
  struct row {
    u32 glyph;
    u8 attr;
    u16 ch;
    u16 attr_word;
  };
  for (row r : {row{'A', 0x1F, 'A', 0x1F}, row{' ', 0x07, ' ', 0x07}, row{'~', 0xF1, '~', 0xF1},
                row{CON_GLYPH_PLACEHOLDER, 0x4E, CON_WIN_PLACEHOLDER_CH, 0x4E},
                row{0x00, 0x70, CON_WIN_PLACEHOLDER_CH, 0x70}, row{0xE9, 0x1F, 0xE9, 0x1F},
                row{0x2014, 0x07, 0x2014, 0x07},
                // A wide character, and one outside the BMP, as stand-ins.
                row{0x65E5, 0x1F, '?', 0x1F}, row{0x1F600, 0x1F, '?', 0x1F}}) {
    const con_win_cell c = con_win_cell_of(r.glyph, r.attr);
    EXPECT_EQ(c.ch, r.ch) << r.glyph;
    EXPECT_EQ(c.attr, r.attr_word) << r.glyph;
  }
  // The right half is a stand-in too, so the two cells stay two cells.
  const con_win_cell tail = con_win_tail_of(con_win_cell_of(0x65E5, 0x1F));
  EXPECT_EQ(tail.ch, '?');
  EXPECT_EQ(tail.attr, 0x1F);
  // The console's colour bits are the system's: bright white on blue is
  // FOREGROUND_INTENSITY|RED|GREEN|BLUE and BACKGROUND_BLUE.
  EXPECT_EQ(con_win_cell_of('x', 0x1F).attr, CON_WIN_BACKGROUND_BLUE | CON_WIN_FOREGROUND_INTENSITY | 0x07);
  EXPECT_EQ(con_win_cell_of('x', con_swap_nibbles(0x1F)).attr,
            CON_WIN_BACKGROUND_INTENSITY | 0x70 | CON_WIN_FOREGROUND_BLUE);
}

}  // namespace
