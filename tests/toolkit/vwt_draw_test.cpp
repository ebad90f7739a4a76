// What the toolkit puts on the screen: frames, widgets, colours, the menu
// bar, icons, row clipping, and geometry that does not fit the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/gui_fixture.h"

namespace {

u8 attr(int x, int y) { return con_mem_at(x, y).attr; }

std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(VwtDraw, FramedWindowOverAnInactiveOne) {
  gui_reset();
  vwt_window back;
  vwt_window procs;
  vwt_button update = vwt_button_record(0, 0, "Update");
  vwt_hyperlink link = vwt_hyperlink_record(0, 2, "home", "http://velmora.example/");
  gui_app_start([&] {
    vwt_window_new(&back, 30, 10, "Back");
    back.x = 40;
    back.y = 1;
    vwt_window_open(&back);
    vwt_window_new(&procs, 20, 5, "Processes");
    procs.x = 2;
    procs.y = 3;
    vwt_add_widget(&procs, &update);
    vwt_add_widget(&procs, &link);
    procs.focused = &update.head;
    vwt_window_open(&procs);
  });

  EXPECT_EQ(gui_text(2, 4, 22), "+[Processes]------[x]+");
  for (int x = 2; x <= 23; ++x) EXPECT_EQ(attr(x, 4), 0x1F) << "column " << x;
  for (int y = 5; y <= 9; ++y) {
    EXPECT_EQ(gui_text(2, y, 1), "|");
    EXPECT_EQ(gui_text(23, y, 1), "|");
    EXPECT_EQ(attr(15, y), 0x1F) << "content row " << y;
  }
  EXPECT_EQ(gui_text(2, 10, 22), "+" + repeat('-', 20) + "+");

  // The focused button is reversed yellow on blue; the unfocused link is
  // blue on light cyan.
  EXPECT_EQ(gui_text(3, 5, 8), "[Update]");
  EXPECT_EQ(attr(3, 5), 0xE1);
  EXPECT_EQ(gui_text(3, 7, 4), "home");
  EXPECT_EQ(attr(3, 7), 0xB1);

  // The window underneath: frame and content in light grey on blue.
  EXPECT_EQ(gui_text(40, 2, 8), "+[Back]-");
  EXPECT_EQ(attr(40, 2), 0x17);
  EXPECT_EQ(attr(50, 5), 0x17);
  // The desktop is black, the menu bar blue on white with "Desktop " last.
  EXPECT_EQ(attr(0, 20), 0x00);
  EXPECT_EQ(gui_text(72, 0, 8), "Desktop ");
  EXPECT_EQ(attr(72, 0), 0xF1);
}

TEST(VwtDraw, LabelRowsArePaddedToTheirWidth) {
  gui_reset();
  vwt_window w;
  char text[16] = "LONGTEXT";
  vwt_label line = vwt_label_record(0, 0, 8, 1, text);
  vwt_label two = vwt_label_record(0, 2, 5, 2, "abcdefgh");
  gui_app_start([&] {
    vwt_window_new(&w, 20, 5, "L");
    vwt_add_widget(&w, &line);
    vwt_add_widget(&w, &two);
    vwt_window_open(&w);
  });
  int x = w.x + 1;
  int y = w.y + 2;
  ASSERT_EQ(gui_text(x, y, 8), "LONGTEXT");
  EXPECT_EQ(gui_text(x, y + 2, 6), "abcde ");
  EXPECT_EQ(gui_text(x, y + 3, 6), "fgh   ");

  std::strcpy(text, "ab");
  gui_app_call([&] { vwt_widget_redraw(&line); });
  gui_step();
  EXPECT_EQ(gui_text(x, y, 9), "ab       ");
}

TEST(VwtDraw, TextEntryScrollsWhileEditing) {
  gui_reset();
  vwt_window w;
  char buf[21] = {};
  vwt_textentry entry = vwt_textentry_record(0, 0, 5, 1, buf, 20);
  gui_app_start([&] {
    vwt_window_new(&w, 20, 3, "E");
    vwt_add_widget(&w, &entry);
    w.focused = &entry.head;
    vwt_window_open(&w);
  });
  int x = w.x + 1;
  int y = w.y + 2;
  EXPECT_EQ(gui_text(x, y, 7), "|     |");

  gui_type("abcdefgh");
  gui_keys({VWT_KEY_LEFT});
  ASSERT_EQ(entry.xpos, 7);
  EXPECT_EQ(gui_text(x, y, 7), ">defgh<");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(attr(x + i, y), 0x1E) << "cell " << i;
  EXPECT_EQ(attr(x + 5, y), 0xE1);  // the cursor, on 'h'

  // Tab ends editing: the row shows from its start again.
  gui_keys({VWT_KEY_TAB});
  EXPECT_EQ(entry.state, VWT_TEXTENTRY_IDLE);
  EXPECT_EQ(gui_text(x, y, 7), "|abcde|");
}

// Text beyond ASCII is laid out in cells: a wide character takes two, one
// that does not fit in what is left of a widget is left out whole, and the
// frame around a title follows the title's cells, not its bytes.
TEST(VwtDraw, Utf8TextIsLaidOutInCells) {
  gui_reset();
  vwt_window w;
  vwt_label name = vwt_label_record(0, 0, 8, 1, "H\xC3\xA4ufig!");
  vwt_label clip = vwt_label_record(0, 1, 5, 1, "ab\xE6\x97\xA5\xE6\x9C\xAC" "c");
  // Rows of 12 bytes shown in 6 cells each.
  vwt_label rows = vwt_label_record(0, 2, 6, 2, "\xC2\xA9 \xE2\x80\x94 \xC3\xA9\0\0\0" "Energ\xC3\xAD" "a", 12);
  vwt_button ok = vwt_button_record(0, 4, "\xE6\x97\xA5\xE6\x9C\xAC");
  gui_app_start([&] {
    vwt_window_new(&w, 20, 6, "Gr\xC3\xBC\xC3\x9F" "e");
    w.x = 2;
    w.y = 3;
    vwt_add_widget(&w, &name);
    vwt_add_widget(&w, &clip);
    vwt_add_widget(&w, &rows);
    vwt_add_widget(&w, &ok);
    vwt_window_open(&w);
  });
  EXPECT_EQ(gui_text(2, 4, 22), "+[Gr\xC3\xBC\xC3\x9F" "e]----------[x]+");
  EXPECT_EQ(gui_text(3, 5, 8), "H\xC3\xA4ufig! ");
  EXPECT_EQ(gui_text(3, 6, 6), "ab\xE6\x97\xA5  ");  // 本 needs two cells, one is left
  EXPECT_EQ(con_mem_at(5, 6).glyph, 0x65E5u);
  EXPECT_EQ(con_mem_at(6, 6).glyph, CON_GLYPH_TAIL);
  EXPECT_EQ(con_mem_at(7, 6).glyph, u32{' '});
  EXPECT_EQ(gui_text(3, 7, 6), "\xC2\xA9 \xE2\x80\x94 \xC3\xA9 ");
  EXPECT_EQ(gui_text(3, 8, 7), "Energ\xC3\xAD ");  // six cells of seven
  EXPECT_EQ(gui_text(3, 9, 7), "[\xE6\x97\xA5\xE6\x9C\xAC] ");
  EXPECT_EQ(con_mem_at(8, 9).glyph, u32{']'});
}

TEST(VwtDraw, TextEntryWithWideCharactersScrollsByWholeCharacters) {
  gui_reset();
  vwt_window w;
  char buf[31] = {};
  vwt_textentry entry = vwt_textentry_record(0, 0, 5, 1, buf, 30);
  gui_app_start([&] {
    vwt_window_new(&w, 20, 3, "E");
    vwt_add_widget(&w, &entry);
    w.focused = &entry.head;
    vwt_window_open(&w);
  });
  int x = w.x + 1;
  int y = w.y + 2;
  // 日本語 and a, typed as a terminal sends them: seven cells in a field of five.
  gui_type("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "a");
  ASSERT_STREQ(buf, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "a");
  ASSERT_EQ(entry.xpos, 10);
  // Scrolled by three cells: 日 is left out whole, 本 shown cut would be
  // half a character, so a blank stands in its first cell.
  EXPECT_EQ(gui_text(x, y, 7), "> \xE8\xAA\x9E" "a <");
  EXPECT_EQ(attr(x + 5, y), 0xE1);  // the cursor after the text
  gui_keys({VWT_KEY_LEFT, VWT_KEY_LEFT, VWT_KEY_LEFT});
  ASSERT_EQ(entry.xpos, 3);
  EXPECT_EQ(gui_text(x, y, 7), ">\xE6\x97\xA5\xE6\x9C\xAC <");
  EXPECT_EQ(attr(x + 3, y), 0xE1);  // both cells of 本 reversed
  EXPECT_EQ(attr(x + 4, y), 0xE1);
  EXPECT_EQ(attr(x + 1, y), 0x1E);
  gui_keys({VWT_KEY_TAB});
  EXPECT_EQ(gui_text(x, y, 7), "|\xE6\x97\xA5\xE6\x9C\xAC |");
}

TEST(VwtDraw, WithoutUtf8TheApproximationsAreLaidOutInTheirOwnCells) {
  gui_reset();
  con_mem_set_unicode(false);
  con_init();
  vwt_window w;
  vwt_label text = vwt_label_record(0, 0, 15, 1, "Stra\xC3\x9F" "e \xC2\xA9 \xE6\x97\xA5!");
  vwt_label cut = vwt_label_record(0, 1, 2, 1, "\xC2\xA9");
  gui_app_start([&] {
    vwt_window_new(&w, 20, 3, "\xE2\x80\x9CQ\xE2\x80\x9D");
    w.x = 2;
    w.y = 3;
    vwt_add_widget(&w, &text);
    vwt_add_widget(&w, &cut);
    vwt_window_open(&w);
  });
  EXPECT_EQ(gui_text(2, 4, 22), "+[\"Q\"]------------[x]+");
  EXPECT_EQ(gui_text(3, 5, 15), "Strasse (c) ??" "!");
  // "(c)" does not fit in two cells: left out whole, never cut to "(c".
  EXPECT_EQ(gui_text(3, 6, 3), "   ");
  con_mem_set_unicode(true);
}

TEST(VwtDraw, MenuNearTheRightEdgeOpensInsideTheScreen) {
  gui_reset();
  vwt_menu wide;
  vwt_menu tools;
  static const std::string wide_title = repeat('W', 68);
  gui_app_start([&] {
    vwt_menu_new(&wide, wide_title.c_str());
    (void)vwt_menu_add_item(&wide, "Nothing");
    vwt_menu_add(&wide);
    vwt_menu_new(&tools, "T");
    (void)vwt_menu_add_item(&tools, "One");
    (void)vwt_menu_add_item(&tools, "Two");
    vwt_menu_add(&tools);
  });
  ASSERT_EQ(gui_text(70, 0, 2), "T ");

  gui_keys({VWT_KEY_MENU, VWT_KEY_RIGHT});
  ASSERT_EQ(vwt_open_menu(), &tools);
  EXPECT_EQ(gui_text(64, 1, 16), "One" + repeat(' ', 13));
  EXPECT_EQ(gui_text(64, 2, 16), "Two" + repeat(' ', 13));
  EXPECT_EQ(gui_text(63, 1, 1), " ");
  EXPECT_EQ(attr(64, 1), 0x1E);  // highlighted item
  EXPECT_EQ(attr(64, 2), 0xF1);  // the others, reversed
  // The open menu's title is white on blue, the others blue on white.
  EXPECT_EQ(attr(70, 0), 0x1F);
  EXPECT_EQ(attr(1, 0), 0xF1);
  // The first menu's one-row drop-down was painted over when it closed.
  EXPECT_EQ(gui_text(1, 1, 7), repeat(' ', 7));
}

// Closing a menu repaints only the rows its drop-down covered, then the
// whole menu bar.
TEST(VwtDraw, ClosingAMenuRepaintsOnlyItsRows) {
  gui_reset();
  vwt_menu m;
  gui_app_start([&] {
    vwt_menu_new(&m, "Velmora");
    (void)vwt_menu_add_item(&m, "One");
    (void)vwt_menu_add_item(&m, "-");
    (void)vwt_menu_add_item(&m, "Three");
    vwt_menu_add(&m);
  });
  gui_keys({VWT_KEY_MENU});
  ASSERT_EQ(gui_text(1, 2, 16), repeat('-', 16));
  ASSERT_EQ(gui_text(1, 3, 5), "Three");

  // Marks in a covered row and in a row below the drop-down.
  con_char_at(20, 3, 'Z');
  con_char_at(20, 10, 'Z');
  gui_keys({VWT_KEY_MENU});
  ASSERT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(gui_text(1, 3, 5), "     ");
  EXPECT_EQ(gui_text(20, 3, 1), " ");
  EXPECT_EQ(gui_text(20, 10, 1), "Z");
  EXPECT_EQ(gui_text(1, 0, 8), "Velmora ");
}

// A step serves the cheapest redraw that covers what was asked; what the
// menu redraws do not cover is drawn in the same step, not dropped.
TEST(VwtDraw, RedrawsAskedForBesideAMenuAreNotLost) {
  gui_reset();
  vwt_menu m;
  vwt_icon first = vwt_icon_record("First", "111111111");
  vwt_icon second = vwt_icon_record("Second", "222222222");
  gui_app_start([&] {
    vwt_menu_new(&m, "Velmora");
    for (const char* t : {"One", "Two", "Three"}) (void)vwt_menu_add_item(&m, t);
    vwt_menu_add(&m);
  });
  vwt_desktop_add_icon(&first, EK_ID_ALL);
  vwt_desktop_add_icon(&second, EK_ID_ALL);
  vwt_redraw_all();
  gui_keys({VWT_KEY_TAB});
  const int x = second.head.x + 1;
  ASSERT_EQ(vwt_desktop_window()->focused, &first.head);
  ASSERT_EQ(attr(x, first.head.y + 2), 0xE1);

  // The menu opens and closes and the focus moves on, in one burst: both
  // icons are drawn again, so only one looks focused.
  gui_keys({VWT_KEY_MENU, VWT_KEY_MENU, VWT_KEY_TAB});
  ASSERT_EQ(vwt_desktop_window()->focused, &second.head);
  EXPECT_EQ(attr(x, first.head.y + 2), 0x1F);
  EXPECT_EQ(attr(x, second.head.y + 2), 0xE1);

  // While a menu stays open, labels changed by their program are drawn at
  // once, a window redraw too, and the drop-down is drawn again over what
  // lies under it. One label is under the drop-down's second row, one below
  // the rows it covers.
  vwt_window w;
  char under_text[6] = "old  ";
  char below_text[6] = "old  ";
  vwt_label under = vwt_label_record(0, 0, 5, 1, under_text);
  vwt_label below = vwt_label_record(0, 4, 5, 1, below_text);
  gui_app_call([&] {
    vwt_window_new(&w, 20, 5, "Note");
    w.x = 0;
    w.y = 0;
    vwt_add_widget(&w, &under);
    vwt_add_widget(&w, &below);
    vwt_window_open(&w);
  });
  gui_step();
  gui_keys({VWT_KEY_MENU});
  ASSERT_EQ(vwt_open_menu(), &m);
  ASSERT_EQ(gui_text(1, 2, 16), "Two             ");
  gui_app_call([&] {
    std::memcpy(under_text, "new  ", 5);
    std::memcpy(below_text, "new  ", 5);
    vwt_widget_redraw(&under);
    vwt_widget_redraw(&below);
  });
  gui_step();
  EXPECT_EQ(gui_text(1, 6, 5), "new  ");
  EXPECT_EQ(gui_text(1, 2, 16), "Two             ");
  EXPECT_EQ(attr(1, 2), 0xF1);

  gui_app_call([&] {
    std::memcpy(under_text, "newer", 5);
    std::memcpy(below_text, "newer", 5);
    vwt_window_redraw(&w);
  });
  gui_step();
  EXPECT_EQ(gui_text(1, 6, 5), "newer");
  EXPECT_EQ(gui_text(1, 2, 16), "Two             ");
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(gui_text(1, 2, 5), "newer");
}

TEST(VwtDraw, DialogFrameAndLook) {
  gui_reset();
  vwt_window d;
  vwt_button ok = vwt_button_record(1, 1, "OK");
  gui_app_start([&] {
    vwt_dialog_new(&d, 10, 3);
    vwt_add_widget(&d, &ok);
    vwt_dialog_open(&d);
  });
  EXPECT_EQ(d.x, 34);
  EXPECT_EQ(d.y, 9);
  EXPECT_EQ(gui_text(34, 10, 12), "+----------+");
  EXPECT_EQ(gui_text(34, 12, 12), "| [OK]     |");
  EXPECT_EQ(gui_text(34, 14, 12), "+----------+");
  EXPECT_EQ(attr(40, 11), 0x1F);
  EXPECT_EQ(d.active, &ok.head);  // no title or close button
}

TEST(VwtDraw, IconsAreArrangedInColumnsAndAgainAfterAResize) {
  gui_reset(80, 25);
  static const char* const titles[] = {"First", "Second", "Third", "Fourth", "Command shell"};
  vwt_icon icons[5] = {};
  for (int i = 0; i < 5; ++i) {
    icons[i] = vwt_icon_record(titles[i], "123456789");
    vwt_desktop_add_icon(&icons[i], 7);
  }
  // The icon added last comes first: rightmost column from the bottom up.
  struct pos {
    int x, y;
  };
  const pos at25[5] = {{58, 18}, {74, 3}, {74, 8}, {74, 13}, {74, 18}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(icons[i].head.x, at25[i].x) << titles[i];
    EXPECT_EQ(icons[i].head.y, at25[i].y) << titles[i];
  }
  // Icons are registered before the first redraw at boot; here the screen
  // has been drawn already.
  vwt_redraw_all();
  gui_step();
  EXPECT_EQ(gui_text(75, 20, 3), "123");
  EXPECT_EQ(gui_text(75, 22, 3), "789");
  // A title that would run off the right edge ends in the last column.
  EXPECT_EQ(gui_text(67, 23, 13), "Command shell");

  // 21 rows hold three icons per column.
  con_mem_resize(80, 21);
  ASSERT_EQ(con_check_resize(), 1);
  vwt_redraw_all();
  gui_step();
  const pos at21[5] = {{58, 9}, {58, 14}, {74, 4}, {74, 9}, {74, 14}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(icons[i].head.x, at21[i].x) << titles[i];
    EXPECT_EQ(icons[i].head.y, at21[i].y) << titles[i];
  }
  EXPECT_EQ(gui_text(67, 19, 13), "Command shell");
  EXPECT_EQ(gui_text(75, 16, 3), "123");
}

// Geometry that does not fit the screen. Nothing may crash, nothing may
// appear at a position cut to eight bits, and the parts that do fit still
// show.
TEST(VwtDraw, OversizedGeometryStaysOffTheScreen) {
  gui_reset();
  vwt_window huge;
  vwt_window narrow;
  vwt_window d;
  vwt_button far_button = vwt_button_record(254, 0, "ZZZ");
  vwt_label far_label = vwt_label_record(0, 1, 255, 1, "wide");
  vwt_icon icon = vwt_icon_record("A title much longer than the whole screen is wide, and then some", "abcdefghi");
  gui_app_start([&] {
    vwt_window_new(&huge, 200, 40, "Huge");
    vwt_window_open(&huge);
    // Width 2 puts the close button at x 255: on a wrapped column it would
    // land on the frame's left corner.
    vwt_window_new(&narrow, 2, 2, "T");
    vwt_window_open(&narrow);
  });
  EXPECT_EQ(huge.x, 0);
  EXPECT_EQ(huge.y, 0);
  EXPECT_EQ(gui_text(0, 1, 8), "+[Huge]-");
  EXPECT_EQ(narrow.close_button.head.x, 255);
  EXPECT_EQ(gui_text(narrow.x, narrow.y + 1, 4), "+[T]");

  gui_app_call([&] {
    vwt_dialog_new(&d, 255, 3);
    d.x = 0;
    vwt_add_widget(&d, &far_button);
    vwt_add_widget(&d, &far_label);
    vwt_dialog_open(&d);
  });
  gui_step();
  int content = d.y + 2;
  EXPECT_EQ(gui_text(0, d.y + 1, 3), "+--");
  EXPECT_EQ(gui_row(content).find('Z'), std::string::npos);
  EXPECT_EQ(gui_text(0, content + 1, 6), "|wide ");

  // Move mode cannot push the oversized window anywhere.
  gui_app_call([&] { vwt_dialog_close(); });
  gui_keys({VWT_KEY_NEXT_WINDOW});
  ASSERT_EQ(vwt_top_window(), &huge);
  huge.focused = &huge.title_button.head;
  gui_keys({VWT_KEY_ENTER, VWT_KEY_RIGHT, VWT_KEY_DOWN, VWT_KEY_LEFT, VWT_KEY_UP});
  EXPECT_EQ(huge.x, 0);
  EXPECT_EQ(huge.y, 0);
  gui_keys({'q'});

  // A screen smaller than a drop-down, a window and the icon layout.
  gui_reset(10, 5);
  vwt_desktop_add_icon(&icon, EK_ID_ALL);
  vwt_menu m;
  vwt_window small;
  gui_app_start([&] {
    vwt_menu_new(&m, "Menu");
    (void)vwt_menu_add_item(&m, "An item wider than the screen");
    vwt_menu_add(&m);
    vwt_window_new(&small, 30, 30, "Small");
    vwt_window_open(&small);
  });
  // The drop-down starts 16 cells left of the right edge, off the screen.
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(gui_text(0, 1, 10), "m wider th");
  gui_keys({VWT_KEY_MENU});
  gui_app_call([&] { vwt_window_close(&small); });
  gui_step();
  // What is left: the menu bar, and nothing of the window, the drop-down or
  // the icon (whose row wrapped round past the desktop's top).
  EXPECT_EQ(gui_row(0), " MDesktop ");
  for (int y = 1; y < 5; ++y) EXPECT_EQ(gui_row(y), repeat(' ', 10)) << "row " << y;
}

}  // namespace
