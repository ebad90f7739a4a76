// The toolkit's keyboard and bookkeeping: focus, activation, menus, moving
// and raising windows, closing, and how redraw requests are merged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/check.h"
#include "support/gui_fixture.h"

namespace {

// A program window: title button, close button, then three buttons.
struct test_window {
  vwt_window w;
  vwt_button b1 = vwt_button_record(0, 0, "One");
  vwt_button b2 = vwt_button_record(0, 1, "Two");
  vwt_button b3 = vwt_button_record(0, 2, "Three");

  void make(const char* title) {
    vwt_window_new(&w, 20, 5, title);
    vwt_add_widget(&w, &b1);
    vwt_add_widget(&w, &b2);
    vwt_add_widget(&w, &b3);
  }
  std::string name(const vwt_widget* f) const {
    if (f == nullptr) return "none";
    if (f == &w.title_button.head) return "title";
    if (f == &w.close_button.head) return "close";
    if (f == &b1.head) return "b1";
    if (f == &b2.head) return "b2";
    if (f == &b3.head) return "b3";
    return "other";
  }
};

TEST(VwtCore, FocusOrderWrapsBothWays) {
  const u8 T = VWT_KEY_TAB;
  const u8 P = VWT_KEY_FOCUS_PREV;
  struct row {
    std::vector<u8> keys;
    const char* focused;
  };
  const row rows[] = {
      {{T}, "title"},           {{T, T}, "close"},       {{T, T, T}, "b1"},
      {{T, T, T, T, T}, "b3"},  {{T, T, T, T, T, T}, "title"},
      {{P}, "b2"},              {{T, P}, "b3"},          {{T, T, T, P}, "close"},
      {{T, T, T, T, P, P}, "close"},
  };
  for (const row& r : rows) {
    gui_reset();
    test_window tw;
    gui_app_start([&] {
      tw.make("Focus");
      vwt_window_open(&tw.w);
    });
    gui_keys(r.keys);
    EXPECT_EQ(tw.name(tw.w.focused), r.focused) << "after " << r.keys.size() << " keys";
  }
}

TEST(VwtCore, FocusingAButtonSelectsItTwiceAndRedrawsIt) {
  gui_reset();
  test_window tw;
  gui_app_start([&] {
    tw.make("Focus");
    vwt_window_open(&tw.w);
  });
  gui_keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB});
  ASSERT_EQ(tw.w.focused, &tw.b1.head);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_SELECT, &tw.b1), 2);
  EXPECT_EQ(con_mem_at(tw.w.x + 1, tw.w.y + 2).attr, 0xE1);
  // The button that lost the focus is drawn plain again.
  EXPECT_EQ(con_mem_at(tw.w.x + tw.w.width - 2, tw.w.y + 1).attr, 0x1F);
}

TEST(VwtCore, EnterActivatesEachKindForItsReceiver) {
  gui_reset();
  vwt_window w;
  vwt_button button = vwt_button_record(0, 0, "Go");
  vwt_hyperlink link = vwt_hyperlink_record(0, 1, "link", "http://velmora.example/");
  vwt_separator sep = vwt_separator_record(0, 2, 5);
  vwt_bitmap bitmap{vwt_head_record(VWT_BITMAP, 0, 3, 1, 1)};
  u8 app = gui_app_start([&] {
    vwt_window_new(&w, 20, 5, "Kinds");
    vwt_add_widget(&w, &button);
    vwt_add_widget(&w, &link);
    vwt_add_widget(&w, &sep);
    vwt_add_widget(&w, &bitmap);
    vwt_window_open(&w);
  });
  EXPECT_EQ(w.passive, &sep.head);  // separators are never focused

  struct row {
    vwt_widget* widget;
    u8 ev;
  };
  const row rows[] = {
      {&button.head, VWT_EV_BUTTON_ACTIVATE},
      {&link.head, VWT_EV_HYPERLINK_ACTIVATE},  // to every process, the test program among them
      {&bitmap.head, VWT_EV_WIDGET_ACTIVATE},
  };
  for (const row& r : rows) {
    w.focused = r.widget;
    gui_app_events().clear();
    gui_keys({VWT_KEY_ENTER});
    EXPECT_EQ(gui_app_count(r.ev, r.widget), 1) << "widget type " << int(r.widget->type);
    EXPECT_EQ(gui_app_events().size(), 1u);
  }

  // An icon's activation goes to its target process; the desktop has the
  // keyboard when no window is open.
  vwt_icon icon = vwt_icon_record("Icon", "123456789");
  vwt_desktop_add_icon(&icon, app);
  gui_app_call([&] { vwt_window_close(&w); });
  gui_app_events().clear();
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_EQ(vwt_desktop_window()->focused, &icon.head);
  EXPECT_EQ(gui_app_count(VWT_EV_WIDGET_ACTIVATE, &icon), 1);
}

TEST(VwtCore, UnusedKeysGoToTheTopWindowsOwner) {
  gui_reset();
  test_window tw;
  gui_app_start([] {});
  // With no window the desktop's owner (the toolkit itself) gets the key.
  gui_type("k");
  EXPECT_TRUE(gui_app_events().empty());

  gui_app_call([&] {
    tw.make("Keys");
    tw.w.focused = &tw.b1.head;
    vwt_window_open(&tw.w);
  });
  gui_step();
  gui_keys({'k', VWT_KEY_UP});
  EXPECT_EQ(gui_app_count(VWT_EV_KEYPRESS, ek_data_from_int('k')), 1);
  EXPECT_EQ(gui_app_count(VWT_EV_KEYPRESS, ek_data_from_int(-4)), 1);
  EXPECT_EQ(tw.w.focused, nullptr);
  EXPECT_EQ(con_mem_at(tw.w.x + 1, tw.w.y + 2).attr, 0x1F);
}

TEST(VwtCore, MoveModeStopsAtTheScreenEdges) {
  gui_reset();
  test_window tw;
  vwt_label note = vwt_label_record(10, 0, 4, 1, "note");
  gui_app_start([&] {
    tw.make("Move");
    vwt_add_widget(&tw.w, &note);
    vwt_window_open(&tw.w);
  });
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  ASSERT_EQ(vwt_move_mode(), 1);
  // Every widget of the moving window looks focused, labels among them.
  EXPECT_EQ(con_mem_at(tw.w.x + 1, tw.w.y + 4).attr, 0xE1);
  EXPECT_EQ(con_mem_at(tw.w.x + 11, tw.w.y + 2).attr, 0x1E);

  gui_keys(std::vector<u8>(100, VWT_KEY_RIGHT));
  gui_keys(std::vector<u8>(100, VWT_KEY_DOWN));
  EXPECT_EQ(tw.w.x, 80 - 20 - 2);
  EXPECT_EQ(tw.w.y, 25 - 5 - 3);
  EXPECT_EQ(gui_text(79, 18, 1), "+");
  EXPECT_EQ(gui_text(58, 24, 22), "+" + std::string(20, '-') + "+");

  gui_keys(std::vector<u8>(100, VWT_KEY_LEFT));
  gui_keys(std::vector<u8>(100, VWT_KEY_UP));
  EXPECT_EQ(tw.w.x, 0);
  EXPECT_EQ(tw.w.y, 0);
  EXPECT_EQ(gui_text(0, 1, 7), "+[Move]");

  // Any other key ends the mode and is used up by it.
  gui_app_events().clear();
  gui_type("q");
  EXPECT_EQ(vwt_move_mode(), 0);
  EXPECT_EQ(gui_app_count(VWT_EV_KEYPRESS, ek_data_from_int('q')), 0);
  gui_keys({VWT_KEY_RIGHT});
  EXPECT_EQ(tw.w.x, 0);
}

// The main loop's resize check runs between poll steps (con_check_resize,
// then vwt_redraw_all), as here.
TEST(VwtCore, AResizeRedrawsWhileMovingAndKeepsWindowsInsideTheScreen) {
  gui_reset();
  test_window moving;
  test_window below;
  test_window closed;
  gui_app_start([&] {
    closed.make("Closed");
    closed.w.x = 58;
    closed.w.y = 17;
    below.make("Below");
    below.w.x = 58;
    below.w.y = 0;
    vwt_window_open(&below.w);
    moving.make("Moving");
    moving.w.focused = &moving.w.title_button.head;
    vwt_window_open(&moving.w);
  });
  gui_keys({VWT_KEY_ENTER});
  gui_keys(std::vector<u8>(100, VWT_KEY_DOWN));
  ASSERT_EQ(vwt_move_mode(), 1);
  ASSERT_EQ(moving.w.y, 17);

  con_mem_resize(60, 20);
  ASSERT_EQ(con_check_resize(), 1);
  vwt_redraw_all();
  gui_step();
  EXPECT_EQ(vwt_move_mode(), 1);
  // Each frame's right and bottom edges are on the screen again.
  EXPECT_EQ(moving.w.y, 20 - 5 - 3);
  EXPECT_EQ(below.w.x, 60 - 20 - 2);
  EXPECT_EQ(below.w.y, 0);
  EXPECT_EQ(gui_text(52, 0, 8), "Desktop ");
  EXPECT_EQ(gui_text(moving.w.x, 13, 9), "+[Moving]");
  EXPECT_EQ(gui_text(moving.w.x, 19, 22), "+" + std::string(20, '-') + "+");
  EXPECT_EQ(gui_text(38, 1, 8), "+[Below]");
  EXPECT_EQ(gui_text(59, 1, 1), "+");

  // The moving window still moves, inside the smaller screen.
  gui_keys({VWT_KEY_DOWN, VWT_KEY_RIGHT});
  EXPECT_EQ(moving.w.y, 12);
  gui_keys({'q'});
  EXPECT_EQ(vwt_move_mode(), 0);

  // A window closed before the screen shrank comes back inside it.
  gui_app_call([&] { vwt_window_open(&closed.w); });
  gui_step();
  EXPECT_EQ(closed.w.x, 38);
  EXPECT_EQ(closed.w.y, 12);
  EXPECT_EQ(gui_text(38, 13, 9), "+[Closed]");
}

TEST(VwtCore, CloseButtonClosesTheTopWindow) {
  gui_reset();
  test_window a;
  test_window b;
  gui_app_start([&] {
    a.make("Alpha");
    a.w.x = 1;
    vwt_window_open(&a.w);
    b.make("Beta");
    b.w.x = 40;
    vwt_window_open(&b.w);
  });
  ASSERT_EQ(vwt_top_window(), &b.w);
  EXPECT_EQ(con_mem_at(1, a.w.y + 1).attr, 0x17);

  gui_keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), &a.w);
  EXPECT_EQ(a.w.next, nullptr);
  EXPECT_EQ(b.w.next, nullptr);
  EXPECT_EQ(gui_app_count(VWT_EV_WINDOW_CLOSE, &b.w), 1);
  EXPECT_EQ(gui_text(40, b.w.y + 1, 8), std::string(8, ' '));
  EXPECT_EQ(con_mem_at(1, a.w.y + 1).attr, 0x1F);
  // The closed window keeps its widgets, so it can be opened again unchanged.
  EXPECT_EQ(b.w.active, &b.b3.head);
  EXPECT_EQ(b.w.focused, &b.w.close_button.head);

  // Closing a window that is not open changes nothing.
  gui_app_call([&] { vwt_window_close(&b.w); });
  EXPECT_EQ(vwt_top_window(), &a.w);
}

TEST(VwtCore, NextWindowKeyRaisesTheBottomWindow) {
  gui_reset();
  vwt_window a;
  vwt_window b;
  vwt_window c;
  gui_app_start([&] {
    vwt_window_new(&c, 10, 3, "C");
    vwt_window_open(&c);
    vwt_window_new(&b, 10, 3, "B");
    vwt_window_open(&b);
    vwt_window_new(&a, 10, 3, "A");
    vwt_window_open(&a);
  });
  gui_keys({VWT_KEY_NEXT_WINDOW});
  EXPECT_EQ(vwt_top_window(), &c);
  gui_keys({VWT_KEY_NEXT_WINDOW});
  EXPECT_EQ(vwt_top_window(), &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(a.prev, &c);
}

// Up to four widgets are redrawn alone; a fifth turns the step into a redraw
// of the whole window.
TEST(VwtCore, FiveWidgetRedrawsBecomeAWindowRedraw) {
  for (int queued : {4, 5}) {
    gui_reset();
    vwt_window w;
    char texts[6][4];
    vwt_label labels[6];
    gui_app_start([&] {
      vwt_window_new(&w, 20, 8, "Many");
      for (int i = 0; i < 6; ++i) {
        texts[i][0] = 'a';
        texts[i][1] = '\0';
        labels[i] = vwt_label_record(0, static_cast<u8>(i), 3, 1, texts[i]);
        vwt_add_widget(&w, &labels[i]);
      }
      vwt_window_open(&w);
    });
    for (auto& t : texts) t[0] = 'b';
    gui_app_call([&] {
      for (int i = 0; i < queued; ++i) vwt_widget_redraw(&labels[i]);
    });
    gui_step();
    std::string shown;
    for (int i = 0; i < 6; ++i) shown += gui_text(w.x + 1, w.y + 2 + i, 1);
    EXPECT_EQ(shown, queued == 4 ? "bbbbaa" : "bbbbbb") << queued << " widgets queued";
  }
}

TEST(VwtCore, MenuKeyOpensTheLastUsedMenu) {
  gui_reset();
  vwt_menu prog;
  gui_app_start([&] {
    vwt_menu_new(&prog, "Velmora");
    (void)vwt_menu_add_item(&prog, "Calculator");
    (void)vwt_menu_add_item(&prog, "Processes");
    vwt_menu_add(&prog);
  });
  vwt_menu* desktop = vwt_open_menu();
  ASSERT_EQ(desktop, nullptr);

  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), &prog);  // the first menu added, not "Desktop"
  gui_keys({VWT_KEY_RIGHT});
  desktop = vwt_open_menu();
  ASSERT_NE(desktop, &prog);
  EXPECT_EQ(gui_text(72, 0, 7), "Desktop");
  EXPECT_EQ(gui_text(64, 1, 16), "(No windows)    ");
  gui_keys({VWT_KEY_RIGHT});
  EXPECT_EQ(vwt_open_menu(), &prog);
  gui_keys({VWT_KEY_LEFT});
  EXPECT_EQ(vwt_open_menu(), desktop);

  // "(No windows)" only closes the menu.
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(vwt_top_window(), nullptr);
  // The menu key opens the first menu again, not the last one used.
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), &prog);
  gui_keys({VWT_KEY_RIGHT, VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), nullptr);
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), &prog);
  gui_keys({VWT_KEY_MENU});

  // Choosing from a program's menu tells every process, with the item.
  gui_app_events().clear();
  gui_keys({VWT_KEY_MENU, VWT_KEY_DOWN, VWT_KEY_ENTER});
  EXPECT_EQ(gui_app_count(VWT_EV_MENU_SELECT, &prog), 1);
  EXPECT_EQ(prog.active_item, 1);
  EXPECT_EQ(vwt_open_menu(), nullptr);
}

TEST(VwtCore, CancelClosesAMenuAndEndsMoveModeAndIsNobodysKeyOtherwise) {
  gui_reset();
  vwt_menu m;
  test_window tw;
  gui_app_start([&] {
    vwt_menu_new(&m, "Velmora");
    (void)vwt_menu_add_item(&m, "One");
    vwt_menu_add(&m);
    tw.make("Cancel");
    tw.w.focused = &tw.b1.head;
    vwt_window_open(&tw.w);
  });
  gui_keys({VWT_KEY_MENU, VWT_KEY_RIGHT});
  ASSERT_NE(vwt_open_menu(), nullptr);
  gui_keys({VWT_KEY_CANCEL});
  EXPECT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(gui_text(64, 1, 7), "       ");
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), &m) << "the first menu, whichever was used last";
  gui_keys({VWT_KEY_CANCEL});

  // With nothing to cancel: no event, and the focus stays.
  gui_app_events().clear();
  gui_keys({VWT_KEY_CANCEL});
  EXPECT_TRUE(gui_app_events().empty());
  EXPECT_EQ(tw.w.focused, &tw.b1.head);

  tw.w.focused = &tw.w.title_button.head;
  gui_keys({VWT_KEY_ENTER, VWT_KEY_LEFT});
  ASSERT_EQ(vwt_move_mode(), 1);
  gui_keys({VWT_KEY_CANCEL});
  EXPECT_EQ(vwt_move_mode(), 0);
  EXPECT_TRUE(gui_app_events().empty());
}

TEST(VwtCore, MenuKeyIsIgnoredUnderADialogAndEndsTheEditingOfAnEntry) {
  gui_reset();
  vwt_window d;
  vwt_window w;
  char buf[11] = {};
  vwt_textentry entry = vwt_textentry_record(0, 0, 10, 1, buf, 10);
  gui_app_start([&] {
    vwt_dialog_new(&d, 10, 3);
    vwt_dialog_open(&d);
  });
  gui_keys({VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), nullptr);

  gui_app_call([&] {
    vwt_dialog_close();
    vwt_window_new(&w, 20, 3, "Entry");
    vwt_add_widget(&w, &entry);
    w.focused = &entry.head;
    vwt_window_open(&w);
  });
  gui_step();
  // Enter starts the editing; the menu key ends it and opens the menu, and
  // the entry, drawn idle under the drop-down, keeps the focus.
  gui_keys({VWT_KEY_ENTER, 'a', VWT_KEY_MENU});
  EXPECT_NE(vwt_open_menu(), nullptr);
  EXPECT_EQ(entry.state, VWT_TEXTENTRY_IDLE);
  EXPECT_EQ(w.focused, &entry.head);
  const int x = w.x + 1;
  const int y = w.y + 2;
  EXPECT_EQ(gui_text(x, y, 12), "|a         |");
  EXPECT_EQ(con_mem_at(x, y).attr, 0xE1);
  // The menu's keys are the menu's: Tab does not reach the entry.
  gui_keys({VWT_KEY_TAB, VWT_KEY_MENU});
  EXPECT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(w.focused, &entry.head);
  // A key typed afterwards edits the entry again.
  gui_keys({'b'});
  EXPECT_EQ(entry.state, VWT_TEXTENTRY_EDITING);
  EXPECT_STREQ(buf, "ab");
  // Under a dialog the menu key leaves an edited entry as it is.
  gui_app_call([&] {
    vwt_dialog_new(&d, 20, 3);
    vwt_window_clear(&d);
    vwt_add_widget(&d, &entry);
    d.focused = &entry.head;
    vwt_dialog_open(&d);
  });
  gui_keys({VWT_KEY_MENU, 'c'});
  EXPECT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(entry.state, VWT_TEXTENTRY_EDITING);
  EXPECT_STREQ(buf, "abc");
}

TEST(VwtCore, MenuCursorSkipsSeparatorsAndDesktopMenuRaises) {
  gui_reset();
  vwt_menu m;
  vwt_window a;
  vwt_window b;
  gui_app_start([&] {
    vwt_menu_new(&m, "Edit");
    for (const char* t : {"Cut", "Copy", "-", "Paste"}) (void)vwt_menu_add_item(&m, t);
    vwt_menu_add(&m);
    vwt_window_new(&a, 10, 3, "Alpha");
    vwt_window_open(&a);
    vwt_window_new(&b, 10, 3, "Beta");
    vwt_window_open(&b);
  });
  gui_keys({VWT_KEY_MENU, VWT_KEY_DOWN, VWT_KEY_DOWN});
  EXPECT_EQ(m.active_item, 3);
  gui_keys({VWT_KEY_UP});
  EXPECT_EQ(m.active_item, 1);
  gui_keys({VWT_KEY_UP, VWT_KEY_UP});
  EXPECT_EQ(m.active_item, 3);  // wraps from the first item to the last

  // "Desktop" lists the windows from the top down; choosing raises one.
  gui_keys({VWT_KEY_RIGHT});
  EXPECT_EQ(gui_text(64, 1, 5), "Beta ");
  EXPECT_EQ(gui_text(64, 2, 6), "Alpha ");
  gui_keys({VWT_KEY_DOWN, VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), &a);
  EXPECT_EQ(vwt_open_menu(), nullptr);

  // A full menu takes no more items.
  vwt_menu full;
  vwt_menu_new(&full, "Full");
  for (int i = 0; i < VWT_MENU_ITEMS; ++i) EXPECT_EQ(vwt_menu_add_item(&full, "item"), i);
  EXPECT_EQ(vwt_menu_add_item(&full, "one more"), 0);
  EXPECT_EQ(full.item_count, VWT_MENU_ITEMS);
  EXPECT_STREQ(full.items[0].text, "item");
}

TEST(VwtCore, RemovingTheOpenMenuClosesIt) {
  gui_reset();
  vwt_menu m;
  gui_app_start([&] {
    vwt_menu_new(&m, "Gone");
    (void)vwt_menu_add_item(&m, "x");
    vwt_menu_add(&m);
  });
  gui_keys({VWT_KEY_MENU});
  ASSERT_EQ(vwt_open_menu(), &m);
  gui_app_call([&] { vwt_menu_remove(&m); });
  gui_step();
  EXPECT_EQ(vwt_open_menu(), nullptr);
  EXPECT_EQ(gui_text(1, 0, 5), std::string(5, ' '));
  // Its drop-down is gone from the screen too.
  EXPECT_EQ(gui_text(1, 1, 16), std::string(16, ' '));
  // The menu key falls back to the first menu of the bar.
  gui_keys({VWT_KEY_MENU});
  EXPECT_NE(vwt_open_menu(), nullptr);
  EXPECT_NE(vwt_open_menu(), &m);
}

}  // namespace

namespace {

// A widget linked into its window's list a second time makes the list a
// loop, and so does an open window built anew; the toolkit stops at once
// instead of spinning in the next redraw.
TEST(VwtCoreDeathTest, AWidgetAddedTwiceOrAnOpenWindowBuiltAgainStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static vwt_window w;
  static vwt_button first = vwt_button_record(0, 0, "One");
  static vwt_button second = vwt_button_record(0, 1, "Two");
  vwt_window_new(&w, 10, 3, "W");
  vwt_add_widget(&w, &first);
  vwt_add_widget(&w, &second);
  EXPECT_EXIT(vwt_add_widget(&w, &first), ::testing::ExitedWithCode(EK_CHECK_EXIT_STATUS),
              "broken rule: a widget is added to its window once");
  // Built afresh, the window takes its widgets again.
  vwt_window_new(&w, 10, 3, "W");
  vwt_add_widget(&w, &first);
  EXPECT_EQ(w.active, &first.head);

  gui_reset();
  vwt_window_open(&w);
  EXPECT_EXIT(vwt_window_new(&w, 10, 3, "W"), ::testing::ExitedWithCode(EK_CHECK_EXIT_STATUS),
              "broken rule: a window is built anew only while it is closed");
  vwt_window_close(&w);
  vwt_window_new(&w, 10, 3, "W");
  EXPECT_EQ(vwt_top_window(), nullptr);
}

}  // namespace
