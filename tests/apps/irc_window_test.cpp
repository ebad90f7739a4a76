// The IRC program's windows on the memory console, in the booted system
// (no packet driver, so a connection never comes up): the setup window, the
// scroll-back's display lines and the input line's commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/irc/irc_window.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "toolkit/program_handler.h"

namespace {

// The main window is 78 x 31: a screen that shows it whole.
constexpr int WIDTH = 80;
constexpr int HEIGHT = 34;

std::string scroll_row(int r) {
  const char* row = irc_scrollback.data() + r * IRC_COLS;
  return std::string(row, strnlen(row, IRC_COLS));
}

// Started from the menu, connected to an address that never answers, so
// the main window is up with the nick "alice".
void irc_boot_main_window() {
  desktop_boot(WIDTH, HEIGHT);
  desktop_choose("IRC client");
  gui_type("10.10.0.2");
  gui_keys({VWT_KEY_TAB});
  gui_type("alice");
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});
}

// Its place in the menu is the desktop registration test's to check.
TEST(IrcWindow, StartsOnceWithItsSetupWindow) {
  desktop_boot(WIDTH, HEIGHT);
  ASSERT_GE(desktop_menu_index("IRC client"), 0);
  desktop_choose("IRC client");
  ASSERT_EQ(vwt_top_window(), &irc_setup_window);
  EXPECT_EQ(desktop_window_row(&irc_setup_window, 1), " IRC server:      ");
  EXPECT_EQ(desktop_window_row(&irc_setup_window, 4), " IRC nickname:    ");
  EXPECT_EQ(desktop_window_row(&irc_setup_window, 7), "[Connect]   [Quit]");
  desktop_choose("IRC client");
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("IRC client"), 1);
  EXPECT_EQ(vwt_top_window(), &irc_setup_window);

  // "Quit": Tab from the server entry past the nick entry and "Connect".
  gui_keys({VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_TAB, VWT_KEY_ENTER});
  EXPECT_EQ(desktop_count_processes("IRC client"), 0);
  EXPECT_EQ(irc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(vwt_top_window(), nullptr);
}

TEST(IrcWindow, ConnectOpensTheMainWindowWithTheInputFocused) {
  irc_boot_main_window();
  ASSERT_EQ(vwt_top_window(), &irc_window);
  EXPECT_EQ(irc_window.focused, &irc_input.head);
  EXPECT_NE(irc_client.conn, nullptr);  // the SYN waits for a driver
  EXPECT_EQ(std::strcmp(irc_client.nick, "alice"), 0);
  gui_type("hi");
  // The input line is the window's last row, after the 30 rows of scroll-back.
  EXPECT_EQ(desktop_window_row(&irc_window, IRC_ROWS).substr(0, 4), ">hi ");
  // Tab leaves the line (to the title button); the next key only brings the
  // focus back, and typing goes on after the text.
  gui_keys({VWT_KEY_TAB});
  EXPECT_EQ(irc_window.focused, &irc_window.title_button.head);
  gui_type("x");
  EXPECT_EQ(irc_window.focused, &irc_input.head);
  gui_type("y");
  EXPECT_STREQ(irc_input_text.data(), "hiy");
}

TEST(IrcWindow, ADisplayLineContinuesOnExactlyOneMoreRow) {
  irc_boot_main_window();
  struct print_case {
    const char* what;
    const char* name;
    std::string text;
    std::vector<std::string> rows;
  };
  const std::string a74(74, 'a');
  const std::string b300(300, 'b');
  const std::string n77(77, 'n');
  const std::string n78(78, 'n');
  const std::vector<print_case> cases = {
      {"fills the row", "bob", a74, {"bob:" + a74}},
      {"one more character", "bob", a74 + "z", {"bob:" + a74, "z"}},
      {"far too long", "bob", b300, {"bob:" + b300.substr(0, 74), b300.substr(74, 78)}},
      {"a name one short of the row", n77.c_str(), "abc", {n77 + ":", "abc"}},
      {"a name that fills the row", n78.c_str(), "abc", {n78, "abc"}},
      {"nothing at all", nullptr, "", {":"}},
  };
  for (const print_case& c : cases) {
    SCOPED_TRACE(c.what);
    irc_scrollback.fill('\0');
    irc_print_line("older", "line");
    irc_print_line(c.name, c.text.c_str());
    const int n = static_cast<int>(c.rows.size());
    EXPECT_EQ(scroll_row(IRC_HISTORY - 1 - n), "older:line");
    for (int i = 0; i < n; ++i) EXPECT_EQ(scroll_row(IRC_HISTORY - n + i), c.rows[static_cast<std::size_t>(i)]);
  }
  desktop_settle();
  EXPECT_EQ(desktop_window_row(&irc_window, IRC_ROWS - 1), ":" + std::string(IRC_COLS - 1, ' '));
}

TEST(IrcWindow, TheInputLineSaysOrCommands) {
  irc_boot_main_window();
  struct input_case {
    const char* typed;
    const char* shown;  // the last display line; "" = nothing shown
    u8 pending;
    const char* argument;  // the channel, or the text of a message
  };
  const input_case cases[] = {
      {"hello there", "alice:hello there", IRC_CMD_SAY, "hello there"},
      {"/join #test", "Join:#test", IRC_CMD_JOIN, "#test"},
      {"/joinme #x", "Join:e #x", IRC_CMD_JOIN, "e #x"},
      {"/join", "Join:", IRC_CMD_JOIN, ""},
      {"/list", "Channel list:", IRC_CMD_LIST, nullptr},
      {"/names", "Names:", IRC_CMD_NAMES, nullptr},
      {"/part", "Leaving channel:", IRC_CMD_PART, nullptr},
      {"/quit", "", IRC_CMD_QUIT, nullptr},
      {"/me waves", "* alice waves", IRC_CMD_ACTION, "waves"},
      {"/msg bob hi there", "-> *bob* hi there", IRC_CMD_MSG, "hi there"},
      {"/help me", "help me:Not implemented", IRC_CMD_NONE, nullptr},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The protocol reports the last request sent, so this one is handed
    // over at once.
    irc_clear_input();
    irc_client.pending = IRC_CMD_NONE;
    irc_print_line("before", "");
    gui_type(c.typed);
    gui_keys({VWT_KEY_ENTER});
    EXPECT_EQ(scroll_row(IRC_HISTORY - 1), *c.shown != '\0' ? c.shown : "before:");
    EXPECT_EQ(irc_client.pending, c.pending);
    if (c.pending == IRC_CMD_JOIN) {
      EXPECT_STREQ(irc_client.channel, c.argument);
    } else if (c.pending == IRC_CMD_SAY || c.pending == IRC_CMD_ACTION) {
      EXPECT_STREQ(irc_client.text, c.argument);
    }
    // Emptied at once: the line waits in the program until it is sent.
    EXPECT_EQ(irc_input_text[0], '\0');
  }
}

TEST(IrcWindow, TheInputLineIsSentAsUtf8) {
  irc_boot_main_window();
  vwt_textentry_clear(&irc_input);
  const char* line = "h\xc3\xa9llo \xe2\x80\x93 \xe6\x97\xa5\xe6\x9c\xac";
  std::memcpy(irc_input_text.data(), line, std::strlen(line));
  (void)ek_queue_event(irc_instance.pid, VWT_EV_WIDGET_ACTIVATE, &irc_input);
  desktop_settle();
  EXPECT_EQ(scroll_row(IRC_HISTORY - 1), std::string("alice:") + line);
  EXPECT_STREQ(irc_client.text, line);
}

TEST(IrcWindow, AtEightyByTwentyFiveTheInputLineStaysOnTheScreen) {
  desktop_boot(80, 25);
  desktop_choose("IRC client");
  gui_type("10.10.0.2");
  gui_keys({VWT_KEY_TAB});
  gui_type("alice");
  gui_keys({VWT_KEY_TAB, VWT_KEY_ENTER});
  ASSERT_EQ(vwt_top_window(), &irc_window);
  // The menu bar, the frame's two rows: 22 rows of window, the last the input.
  EXPECT_EQ(irc_window.height, 22);
  EXPECT_EQ(irc_visible_rows, 21);
  EXPECT_LE(irc_window.y + irc_window.height + 2, 25);
  irc_print_line("newest", "line");
  gui_type("typed");
  desktop_settle();
  EXPECT_EQ(desktop_window_row(&irc_window, irc_visible_rows).substr(0, 7), ">typed ");
  EXPECT_EQ(desktop_window_row(&irc_window, irc_visible_rows - 1).substr(0, 11), "newest:line");
}

TEST(IrcWindow, PageUpAndPageDownScrollTheScrollBack) {
  irc_boot_main_window();
  for (int i = 1; i <= 100; ++i) irc_print_line("line", std::to_string(i).c_str());
  const auto bottom = [] {
    desktop_settle();
    return desktop_window_row(&irc_window, irc_visible_rows - 1).substr(0, 9);
  };
  EXPECT_EQ(bottom(), "line:100 ");
  // A page is the rows shown less one.
  gui_keys({VWT_KEY_PGUP});
  EXPECT_EQ(bottom(), "line:71  ");
  // A new line leaves the view where it is.
  irc_print_line("line", "101");
  EXPECT_EQ(bottom(), "line:71  ");
  // Up to the oldest row kept, and no further.
  for (int i = 0; i < 10; ++i) gui_keys({VWT_KEY_PGUP});
  EXPECT_EQ(irc_scrolled, IRC_HISTORY - irc_visible_rows);
  EXPECT_EQ(desktop_window_row(&irc_window, 0).substr(0, 1), " ");
  for (int i = 0; i < 10; ++i) gui_keys({VWT_KEY_PGDN});
  EXPECT_EQ(irc_scrolled, 0);
  EXPECT_EQ(bottom(), "line:101 ");
  // The keys were the scroll-back's, not the input line's.
  EXPECT_EQ(irc_input_text[0], '\0');
}

TEST(IrcWindow, AFullInputLineRefusesMore) {
  irc_boot_main_window();
  // One byte short of full: a two-byte character does not fit, all of it
  // is refused, and so is more typing; the line's end is kept.
  const std::string most(IRC_INPUT_LEN - 2, 'a');
  gui_type((most + "z").c_str());
  gui_keys({0xC3, 0xA9});
  gui_type("bc");
  EXPECT_EQ(std::string(irc_input_text.data()), most + "z" + "b");
  gui_keys({'d', VWT_KEY_BACKSPACE, VWT_KEY_BACKSPACE, 0xC3, 0xA9});
  EXPECT_EQ(std::string(irc_input_text.data()), most + "\xc3\xa9");
}

}  // namespace
