// About Velmora: its dialog on wide and narrow screens, and the three ways
// it closes.
#include <gtest/gtest.h>

#include <string>

#include "velmora_version.h"
#include "apps/about/about.h"
#include "kernel/config.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"

namespace {

// The narrow layout moves the static records for good; each case starts
// from the records as built.
struct about_records_guard {
  // Copied when the guard is constructed and put back by the destructor, so an ASSERT that returns
  // early from the test still restores both records.
  std::array<vwt_label, ABOUT_LABELS> labels = about_labels;
  vwt_button close = about_close;
  ~about_records_guard() {
    about_labels = labels;
    about_close = close;
  }
};

// Puts s at column x of a row of width cells: padded("[Close]", 12, 32) is 12 blanks, 7 characters
// and 13 blanks. x plus the length of s must not exceed width, because the unsigned subtraction
// would wrap to a huge count.
std::string padded(const std::string& s, int x, int width) {
  std::string row = std::string(static_cast<std::size_t>(x), ' ') + s;
  return row + std::string(static_cast<std::size_t>(width) - row.size(), ' ');
}

TEST(About, DialogOnWideAndNarrowScreens) {
  struct about_case {
    int screen;
    u8 width;  // of the dialog
    bool wide;
  };
  // 35 and 34 sit on either side of the layout switch with the same 32-cell dialog; at 30 the
  // dialog itself shrinks to 28.
  for (const about_case& c : {about_case{80, 32, true}, about_case{35, 32, true}, about_case{34, 32, false},
                              about_case{30, 28, false}}) {
    SCOPED_TRACE(c.screen);
    // Made inside the loop, so the 30-column case does not inherit what the 34-column case moved.
    about_records_guard guard;
    desktop_boot(c.screen, 25);
    desktop_choose("About Velmora");
    ASSERT_EQ(vwt_current_dialog(), &about_dialog);
    EXPECT_EQ(about_dialog.width, c.width);
    EXPECT_EQ(about_dialog.height, 9);
    EXPECT_EQ(about_dialog.focused, &about_close.head);

    int w = c.width;
    EXPECT_EQ(desktop_window_row(&about_dialog, 0), padded("The Velmora Operating System", c.wide ? 2 : 0, w));
    // The version --version prints, centred on a wide screen.
    const std::string version = std::string("Version ") + VELMORA_VERSION;
    // Keeps the unsigned 32 - size() below from wrapping. A 13-character version gives 19 / 2, so
    // it starts at column 9.
    ASSERT_LE(version.size(), 32u);
    // Cut to w because a version of up to 32 characters may be longer than the 28-cell dialog.
    EXPECT_EQ(desktop_window_row(&about_dialog, 1),
              padded(version.substr(0, static_cast<std::size_t>(w)), c.wide ? static_cast<int>(32 - version.size()) / 2 : 0, w));
    EXPECT_EQ(desktop_window_row(&about_dialog, 2), padded("A modern, Internet-enabled", c.wide ? 3 : 0, w));
    EXPECT_EQ(desktop_window_row(&about_dialog, 3), padded("operating system and", c.wide ? 6 : 0, w));
    EXPECT_EQ(desktop_window_row(&about_dialog, 4), padded("desktop environment.", c.wide ? 6 : 0, w));
    EXPECT_EQ(desktop_window_row(&about_dialog, 6), padded(c.wide ? VELMORA_HOME_URL : "", 0, w));
    EXPECT_EQ(desktop_window_row(&about_dialog, 8), padded("[Close]", c.wide ? 12 : 0, w));
    bool linked = false;
    // A blank row 6 would not prove the link is gone, so the active list itself is searched for
    // it.
    for (vwt_widget* i = about_dialog.active; i != nullptr; i = i->next) linked = linked || i == &about_link.head;
    EXPECT_EQ(linked, c.wide);
  }
}

TEST(About, CloseButtonAndExitRequestCloseIt) {
  about_records_guard guard;
  desktop_boot();
  desktop_choose("About Velmora");
  ASSERT_EQ(vwt_current_dialog(), &about_dialog);
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(about_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("About Velmora"), 0);

  desktop_choose("About Velmora");
  // Without a pid of its own here, the exit request would be queued for EK_ID_ALL instead of this
  // process.
  ASSERT_NE(about_instance.pid, EK_ID_ALL);
  (void)ek_queue_event(about_instance.pid, EK_EV_EXIT, nullptr);
  desktop_settle();
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(about_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("About Velmora"), 0);
}

TEST(About, FollowingTheLinkClosesItAndEveryProcessHearsIt) {
  about_records_guard guard;
  desktop_boot();
  (void)gui_app_start([] {});
  desktop_choose("About Velmora");
  ASSERT_EQ(vwt_current_dialog(), &about_dialog);

  // From "Close", Tab wraps to the link.
  gui_keys({VWT_KEY_TAB});
  ASSERT_EQ(about_dialog.focused, &about_link.head);
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(gui_app_count(VWT_EV_HYPERLINK_ACTIVATE, &about_link), 1);
  EXPECT_EQ(vwt_current_dialog(), nullptr);
  EXPECT_EQ(about_instance.pid, EK_ID_ALL);
  // Whoever follows it reads the address from the link's own copy.
  EXPECT_STREQ(about_link.url, VELMORA_HOME_URL);
  // Compares pointers, where the line above compares characters: equal text at a different address
  // shows it is a copy.
  EXPECT_NE(about_link.url, VELMORA_HOME_URL);
}

}  // namespace
