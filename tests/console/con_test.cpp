// The console driver on the memory grid: applied attribute, cells per
// character with no wrap, the character-to-glyph rule (UTF-8, wide glyphs,
// the 7-bit approximations), sizes and restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_mem.h"

namespace {

// Draws through the console driver onto a grid in memory, then reads back cells, attributes, the
// cursor and the counts of writes and flushes. The driver keeps colour, reverse flag and cursor
// between calls, so each test starts from a fresh boot on a grid of 10 by 3. Booting selects the
// back-end and sizes the grid before con_init, and a test may boot again for another size.
class ConTest : public ::testing::Test {
 protected:
  void boot(int w, int h) {
    con_use_backend(&con_mem_backend);
    con_mem_reset(w, h);
    con_init();
  }
  void SetUp() override { boot(10, 3); }
  void TearDown() override { con_use_backend(nullptr); }
};

TEST_F(ConTest, ReverseSwapsTheNibblesOfTheCurrentColour) {
  con_set_color(0x1F);
  EXPECT_EQ(con_applied_attr(), 0x1F);
  con_set_reverse(1);
  EXPECT_EQ(con_applied_attr(), 0xF1);
  con_put_char('a');
  // A colour set while reverse is on is stored as given and shown swapped.
  con_set_color(0x1E);
  con_put_char('b');
  con_set_reverse(0);
  con_put_char('c');
  // A cell keeps the attribute it was drawn with: turning reverse off later repaints neither 'a'
  // nor 'b'.
  EXPECT_EQ(con_mem_at(0, 0).attr, 0xF1);
  EXPECT_EQ(con_mem_at(1, 0).attr, 0xE1);
  EXPECT_EQ(con_mem_at(2, 0).attr, 0x1E);
}

TEST_F(ConTest, OneCellPerByteAndNothingWrapsAtTheLastColumnOrRow) {
  // Five letters from column 7 would fill columns 7 to 11; only A, B and C fit, yet the cursor
  // counts all five.
  con_goto(7, 1);
  con_put_string("ABCDE");
  EXPECT_EQ(con_cursor_x(), 12);  // the cursor moves on past the edge
  EXPECT_EQ(con_cursor_y(), 1);
  // The bottom-right cell, then past it.
  con_char_at(9, 2, 'Z');
  con_put_string("yz");
  // The bar covers rows 1 to 5, of which only 1 and 2 exist. The cursor still ends to the right of
  // the last bar, at column 5 of row 5.
  con_vbar_at(4, 1, 5);
  EXPECT_EQ(con_cursor_x(), 5);
  EXPECT_EQ(con_cursor_y(), 5);
  EXPECT_EQ(con_mem_screen(),
            "          \n"
            "    |  ABC\n"
            "    |    Z\n");
  EXPECT_EQ(con_mem_writes(), 6u);  // three letters, Z, two bars: nothing else
}

TEST_F(ConTest, SpacesAndDashesWriteTheirCountFromTheCursor) {
  con_dashes_at(1, 0, 3);
  con_spaces(2);
  con_put_char('x');
  EXPECT_EQ(con_mem_row(0), " ---  x   ");
  EXPECT_EQ(con_cursor_x(), 7);
  con_spaces_at(0, 1, 0);
  // Three dashes, two spaces and the x make six writes; a count of zero adds none.
  EXPECT_EQ(con_mem_writes(), 6u);
}

struct glyph_case {
  u8 byte;
  u32 glyph;
  bool reversed;
};

TEST_F(ConTest, BytesThatAreNotPrintableNeverReachTheGridAsThemselves) {
  // A byte from 0x80 up is drawn as the byte 0x80 lower, in swapped colours: 0xC1 becomes a
  // reversed 'A'. 0x9B becomes 0x1B, which is not printable, so it gets the placeholder and stays
  // reversed.
  const glyph_case cases[] = {
      {'A', 'A', false},  {' ', ' ', false},  {'~', '~', false},
      {0x00, CON_GLYPH_PLACEHOLDER, false},   {0x1B, CON_GLYPH_PLACEHOLDER, false},
      {0x0A, CON_GLYPH_PLACEHOLDER, false},   {0x7F, CON_GLYPH_PLACEHOLDER, false},
      {0xC1, 'A', true},  {0xA0, ' ', true},  {0x9B, CON_GLYPH_PLACEHOLDER, true},
      {0x80, CON_GLYPH_PLACEHOLDER, true},    {0xFF, CON_GLYPH_PLACEHOLDER, true},
  };
  con_set_color(0x1F);
  for (const glyph_case& c : cases) {
    con_char_at(0, 0, static_cast<char>(c.byte));
    con_mem_cell cell = con_mem_at(0, 0);
    EXPECT_EQ(cell.glyph, c.glyph) << "byte 0x" << std::hex << int{c.byte};
    EXPECT_EQ(cell.attr, c.reversed ? 0xF1 : 0x1F) << "byte 0x" << std::hex << int{c.byte};
  }
}

TEST_F(ConTest, AnEscapeSequenceInTextIsDrawnAsCells) {
  con_goto(0, 1);
  con_put_string("a\033[2Jb\x9b" "1m");
  EXPECT_EQ(con_cursor_x(), 9);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) {
      u32 g = con_mem_at(x, y).glyph;
      EXPECT_TRUE(g >= 0x20 && g <= 0x7F) << "cell " << x << "," << y;
    }
  }
  EXPECT_EQ(con_mem_row(1), "a?[2Jb?1m ");
  EXPECT_EQ(con_mem_row(0), "          ");
}

TEST_F(ConTest, SizesStopAt255AndAChangeIsReportedOnce) {
  struct row {
    int w, h;
    u8 want_w, want_h;
  };
  // Sizes are reported in a u8: without the limit a width of 256 would read as 0 and 300 as 44.
  for (row r : {row{80, 25, 80, 25}, row{255, 40, 255, 40}, row{256, 40, 255, 40}, row{300, 100, 255, 100}}) {
    boot(r.w, r.h);
    u8 w = 0;
    u8 h = 0;
    con_screen_size(&w, &h);
    EXPECT_EQ(w, r.want_w) << r.w;
    EXPECT_EQ(h, r.want_h) << r.w;
  }
  boot(300, 40);
  EXPECT_EQ(con_check_resize(), 0);
  con_mem_resize(300, 41);
  EXPECT_EQ(con_check_resize(), 1);
  // The first call took over the new height, so the same change is not reported twice.
  EXPECT_EQ(con_check_resize(), 0);
  con_mem_resize(280, 41);  // still wider than one byte holds: no change
  EXPECT_EQ(con_check_resize(), 0);
  // Drawing follows the size the driver reported, not the grid's.
  con_char_at(254, 0, 'e');
  con_char_at(255, 0, 'X');
  // The grid is 280 wide and does have a column 255, but the reported width of 255 ends at column
  // 254, so the X is dropped.
  EXPECT_EQ(con_mem_at(254, 0).glyph, 'e');
  EXPECT_EQ(con_mem_at(255, 0).glyph, ' ');
}

TEST_F(ConTest, ClearScreenFillsEveryCellInTheAppliedAttribute) {
  con_set_color(0x4E);
  con_set_reverse(1);
  con_clear_screen();
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(con_mem_at(x, y).attr, 0xE4) << x << "," << y;
  }
  // 10 by 3 cells, each written once.
  EXPECT_EQ(con_mem_writes(), 30u);
}

TEST_F(ConTest, FlushReachesTheTerminalOnlyAfterSomethingWasDrawn) {
  con_char_at(1, 1, 'a');
  con_flush();
  // The count is taken after a first flush, so that drawing still pending from before cannot blur
  // the comparisons.
  unsigned long flushes = con_mem_flushes();
  con_flush();  // nothing drawn since
  EXPECT_EQ(con_mem_flushes(), flushes);
  con_char_at(200, 1, 'b');  // off the screen: nothing drawn either
  con_flush();
  EXPECT_EQ(con_mem_flushes(), flushes);
  con_char_at(2, 1, 'c');
  con_flush();
  EXPECT_EQ(con_mem_flushes(), flushes + 1);
}

TEST_F(ConTest, RestoreClearsInTheStartColoursAndGivesTheConsoleBack) {
  con_set_color(0x1F);
  con_set_reverse(1);
  con_char_at(3, 2, 'q');
  ASSERT_TRUE(con_mem_active());
  unsigned long flushes = con_mem_flushes();
  con_restore();
  EXPECT_FALSE(con_mem_active());
  EXPECT_GT(con_mem_flushes(), flushes);  // the cleared screen reached the terminal
  EXPECT_EQ(con_mem_at(3, 2).glyph, ' ');
  // Both colour and reverse must be reset: with reverse left on, 0x07 would show as 0x70.
  EXPECT_EQ(con_mem_at(3, 2).attr, 0x07);
  EXPECT_EQ(con_cursor_x(), 0);
  EXPECT_EQ(con_cursor_y(), 0);
  EXPECT_EQ(con_applied_attr(), 0x07);
}

// Each cell's glyph from column x on, as code points; the right half of a
// wide glyph is CON_GLYPH_TAIL.
std::vector<u32> glyphs(int x, int y, int n) {
  std::vector<u32> v;
  for (int i = 0; i < n; ++i) v.push_back(con_mem_at(x + i, y).glyph);
  return v;
}

constexpr u32 TAIL = CON_GLYPH_TAIL;
constexpr u32 PH = CON_GLYPH_PLACEHOLDER;

TEST_F(ConTest, UnicodeTextIsPlacedCellForCell) {
  boot(30, 3);
  struct row {
    const char* text;
    std::vector<u32> cells;
    int cursor;  // where the cursor ends
  };
  const row rows[] = {
      {"Energ\xC3\xAD" "a", {'E', 'n', 'e', 'r', 'g', 0xED, 'a', ' '}, 7},
      {"H\xC3\xA4ufig", {'H', 0xE4, 'u', 'f', 'i', 'g', ' '}, 6},
      {"\xC2\xA9 \xE2\x80\x94|", {0xA9, ' ', 0x2014, '|', ' '}, 4},
      // Wide characters take two cells, and the one after stays in its own.
      {"\xE6\x97\xA5\xE6\x9C\xAC!", {0x65E5, TAIL, 0x672C, TAIL, '!', ' '}, 5},
      {"a\xF0\x9F\x98\x80" "b", {'a', 0x1F600, TAIL, 'b', ' '}, 4},
      // A combining mark takes no cell (and is not drawn on its own).
      {"e\xCC\x81x", {'e', 'x', ' '}, 2},
      // Controls of every kind, and bytes of broken UTF-8, are one cell each.
      {"\x1B[\xC2\x9B\x07", {PH, '[', PH, PH, ' '}, 4},
      // A byte of broken UTF-8 shows its low seven bits (reversed).
      {"\xE2\x80(", {'b', PH, '(', ' '}, 3},
  };
  for (const row& r : rows) {
    con_goto(0, 1);
    con_spaces(30);
    con_goto(0, 1);
    con_put_string(r.text);
    EXPECT_EQ(glyphs(0, 1, static_cast<int>(r.cells.size())), r.cells) << r.text;
    EXPECT_EQ(con_cursor_x(), r.cursor) << r.text;
    EXPECT_EQ(con_text_cells(r.text), static_cast<std::size_t>(r.cursor)) << r.text;
  }
  con_goto(0, 0);
  con_put_string("Energ\xC3\xAD" "a \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.");
  EXPECT_EQ(con_mem_row(0), "Energ\xC3\xAD" "a \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.              ");
  EXPECT_EQ(con_mem_text(8, 0, 4), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST_F(ConTest, OverwritingHalfAWideGlyphBlanksTheOtherHalf) {
  boot(10, 1);
  con_goto(2, 0);
  con_put_string("\xE6\x97\xA5\xE6\x9C\xAC");  // cells 2-5
  con_char_at(3, 0, 'x');                      // over the right half of the first
  con_char_at(4, 0, 'y');                      // over the left half of the second
  EXPECT_EQ(glyphs(0, 0, 7), (std::vector<u32>{' ', ' ', ' ', 'x', 'y', ' ', ' '}));
  // A wide glyph over the halves of two others.
  con_goto(0, 0);
  con_put_string("\xE6\x97\xA5\xE6\x9C\xAC");
  con_goto(1, 0);
  con_put_string("\xE6\x97\xA5");
  EXPECT_EQ(glyphs(0, 0, 4), (std::vector<u32>{' ', 0x65E5, TAIL, ' '}));
  // Where only half of it would show, in the last column, a placeholder.
  con_goto(9, 0);
  con_put_string("\xE6\x97\xA5");
  EXPECT_EQ(con_mem_at(9, 0).glyph, PH);
  EXPECT_EQ(con_cursor_x(), 11);
}

TEST_F(ConTest, WithoutUtf8TheTerminalGetsApproximationsAndLayoutFollows) {
  con_mem_reset(40, 2);
  con_mem_set_unicode(false);
  con_init();
  EXPECT_FALSE(con_unicode());
  const char* text = "Energ\xC3\xAD" "a Stra\xC3\x9F" "e \xE2\x80\x9C\xC2\xA9\xE2\x80\x9D\xC2\xA0\xE2\x80\x94 "
                     "\xE6\x97\xA5\xE2\x82\xAC\xCE\xA9\xD7\x90";  // ... 日€Ωא
  con_goto(0, 0);
  con_put_string(text);
  const std::string shown = "Energia Strasse \"(c)\" - ??EURO?";
  EXPECT_EQ(con_mem_row(0).substr(0, shown.size() + 1), shown + " ");
  EXPECT_EQ(con_cursor_x(), shown.size());
  EXPECT_EQ(con_text_cells(text), shown.size());
  // Fitting counts the approximation's cells and keeps it whole: "(c)"
  // does not fit in two.
  EXPECT_EQ(con_text_fit("\xC2\xA9x", 2), 0u);
  EXPECT_EQ(con_text_fit("\xC2\xA9x", 3), 2u);
  // Every cell is printable ASCII.
  for (int x = 0; x < 40; ++x) {
    const u32 g = con_mem_at(x, 0).glyph;
    EXPECT_TRUE(g >= 0x20 && g < 0x7F) << x;
  }
  con_mem_set_unicode(true);
}

}  // namespace
