// The calculator through its window, as a user drives it: typed keys and
// keypad buttons, the display read off the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/calc/calc.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"

namespace {

void calc_start() {
  calc_init(nullptr);
  desktop_settle();
  ASSERT_EQ(vwt_top_window(), &calc_window);
}

// The display's twelve cells on screen.
std::string calc_shown() { return desktop_window_row(&calc_window, 0).substr(0, CALC_DISPLAY_SHOWN); }

std::string right(const std::string& s) { return std::string(CALC_DISPLAY_SHOWN - s.size(), ' ') + s; }

struct calc_case {
  const char* keys;  // typed one by one; '\r' is Enter
  const char* shown;
};

TEST(Calc, TypedKeys) {
  const calc_case cases[] = {
      {"12+3=", "15"},
      {"12+3+4=", "7"},          // the second operator replaced the first operand
      {"12+3==", "18"},          // 3 plus the 15 read from the display
      {"123456+0=", "123456"},   // an entry counts whole
      {"12345*2=", "24690"},
      {"3-5=", "-2"},            // signed
      {"3-5=*4=", "-8"},         // a negative result reads back as an operand
      {"0-7=/2=", "-3"},         // division rounds towards zero
      {"99*999=", "98901"},
      {"7/2=", "3"},
      {"100-100=", "0"},         // the units digit is never blanked
      {"6*7\r", "42"},           // Enter is "="
      {"12+3=4", "4"},           // a digit after a result starts a new entry
      {"123456789012", "12345678901"},   // the twelfth digit is refused
      {"99999999999+1=", CALC_OVERFLOW_TEXT},
      {"99999999999*99999999999=", CALC_OVERFLOW_TEXT},  // past 64 bits too
      {"0-99999999999=", "-99999999999"},
      {"0-99999999999=-1=", CALC_OVERFLOW_TEXT},
      {"99999999999*10=+5=", "5"},       // and it goes on after the error
      {"5+ 3=", "3"},            // space clears the pending operation too
      {"5+c3=", "3"},            // and so does c
      {"5+C3=", "3"},
      {"1x2+0=", "12"},          // keys the calculator does not know change nothing
      {"12", "12"},
      {"12=", "12"},             // "=" with no operation shows the entry
      {"007", "7"},              // no leading zeros
      {"=", "0"},
      {"123\b4", "124"},         // Backspace takes the last digit back
      {"8/0=", CALC_DIV_ZERO_TEXT},
      {"8/0=5+1=", "6"},         // and it goes on normally after an error
      {"8/0=+2=", "2"},          // the error text reads as 0
  };
  for (const calc_case& c : cases) {
    SCOPED_TRACE(c.keys);
    desktop_boot();
    calc_start();
    gui_type(c.keys);
    EXPECT_EQ(calc_shown(), right(c.shown));
  }
}

TEST(Calc, KeypadButtons) {
  struct button_case {
    const char* presses;  // button keys as laid out: 'C', digits, operators, '='
    const char* shown;
  };
  const button_case cases[] = {
      {"12+3=", "15"},
      {"10+1=", "11"},   // " 0 " enters 0
      {"9-4=", "5"},
      {"3*4=", "12"},
      {"8/2=", "4"},
      {"77C5", "5"},     // C clears the entry
      {"5+C3=", "3"},    // and the pending operation
  };
  const char layout[] = "C/789*456-123+0=";
  for (const button_case& c : cases) {
    SCOPED_TRACE(c.presses);
    desktop_boot();
    calc_start();
    for (const char* p = c.presses; *p != '\0'; ++p) {
      const char* at = std::char_traits<char>::find(layout, CALC_BUTTONS, *p);
      ASSERT_NE(at, nullptr);
      // Focus the button and press Enter on it, as Tab and Enter would.
      calc_window.focused = &calc_buttons[static_cast<std::size_t>(at - layout)].head;
      gui_keys({VWT_KEY_ENTER});
    }
    EXPECT_EQ(calc_shown(), right(c.shown));
  }
}

TEST(Calc, WindowLayout) {
  desktop_boot();
  calc_start();
  const std::vector<std::string> rows = {
      "            ", "            ", "[C]      [/]", "[7][8][9][*]", "[4][5][6][-]", "[1][2][3][+]", "[ 0 ]    [=]",
  };
  for (int r = 0; r < 7; ++r) EXPECT_EQ(desktop_window_row(&calc_window, r), rows[r]) << "row " << r;
  EXPECT_EQ(gui_text(calc_window.x, calc_window.y + 1, 14), "+[Calc]---[x]+");
}

TEST(Calc, OnlyTheCloseButtonEndsItAndTheNumbersStay) {
  desktop_boot();
  calc_start();
  u8 pid = calc_instance.pid;
  gui_type("12+3=");

  // A request to exit is ignored.
  (void)ek_queue_event(pid, EK_EV_EXIT, nullptr);
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
  EXPECT_EQ(vwt_top_window(), &calc_window);

  calc_window.focused = &calc_window.close_button.head;
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(calc_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Calculator"), 0);

  // Started again: a blank display, but operand 3 and "+" are kept, so "="
  // adds 3 to the blank display's 0.
  calc_start();
  EXPECT_EQ(calc_shown(), right(""));
  gui_type("=");
  EXPECT_EQ(calc_shown(), right("3"));
}

}  // namespace
