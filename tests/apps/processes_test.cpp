// The process list: its rows in the kernel's order and the kill flow typed
// into its window.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "apps/calc/calc.h"
#include "apps/processes/processes.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"

namespace {

// Processes that obey an exit request and count the ones they hear.
constexpr int DUMMIES = 10;
std::array<ek_process, DUMMIES> dummies;
std::array<int, DUMMIES> dummy_exits;
std::array<std::string, DUMMIES> dummy_names;

void dummy_event(u8 ev, ek_data) {
  if (ev != EK_EV_EXIT) return;
  for (int i = 0; i < DUMMIES; ++i) {
    if (ek_current == &dummies[i]) ++dummy_exits[i];
  }
  ek_finish();
}

u8 dummy_launch(int i) {
  dummy_names[i] = "Dummy " + std::to_string(i);
  dummies[i] = ek_process_record(dummy_names[i].c_str(), dummy_event);
  dummy_exits[i] = 0;
  u8 id = ek_launch(&dummies[i]);
  desktop_settle();
  return id;
}

std::string id_text(u8 id) {
  return std::string{id / 100 == 0 ? ' ' : static_cast<char>('0' + id / 100), static_cast<char>('0' + id / 10 % 10),
                     static_cast<char>('0' + id % 10)};
}

std::string list_row(u8 id, const char* name) {
  std::string row = id_text(id) + " " + name;
  return row + std::string(26 - row.size(), ' ');
}

void processes_open() {
  desktop_choose("Processes");
  ASSERT_EQ(vwt_top_window(), &processes_window);
  ASSERT_EQ(processes_window.focused, &processes_update.head);
}

// Types the text into the pid entry and presses "Ok", with the keys: from
// "Update" back to the entry, Enter to edit, the text, Enter (which ends
// editing and moves on to "Ok"), Enter.
void kill_typed(const std::string& text) {
  processes_window.focused = &processes_update.head;
  gui_keys({VWT_KEY_FOCUS_PREV, VWT_KEY_FOCUS_PREV, VWT_KEY_ENTER});
  ASSERT_EQ(processes_window.focused, &processes_pid_entry.head);
  gui_type(text.c_str());
  gui_keys({VWT_KEY_ENTER});
  ASSERT_EQ(processes_window.focused, &processes_ok.head);
  gui_keys({VWT_KEY_ENTER});
}

bool listed(const char* name) {
  for (int r = 1; r <= PROCESSES_ROWS; ++r) {
    if (desktop_window_row(&processes_window, r).find(name) != std::string::npos) return true;
  }
  return false;
}

TEST(Processes, ListsTheFirstThirteenNewestFirst) {
  desktop_boot();
  for (int i = 0; i < DUMMIES; ++i) (void)dummy_launch(i);
  processes_open();

  std::vector<const ek_process*> order;
  for (const ek_process* p = ek_process_list; p != nullptr; p = p->next) order.push_back(p);
  ASSERT_GT(order.size(), PROCESSES_ROWS);
  ASSERT_STREQ(order[0]->name, "Process listing");
  for (int i = 0; i < PROCESSES_ROWS; ++i) {
    EXPECT_EQ(desktop_window_row(&processes_window, i + 1), list_row(order[i]->id, order[i]->name)) << "row " << i + 1;
  }
  EXPECT_EQ(desktop_window_row(&processes_window, 14), "Kill process |   | [Ok]   ");
  EXPECT_EQ(desktop_window_row(&processes_window, 15), "[Update]           [Close]");
}

TEST(Processes, KillAsksTheProcessToExitAndTheListForgetsIt) {
  desktop_boot();
  u8 id = dummy_launch(0);
  processes_open();
  ASSERT_TRUE(listed("Dummy 0"));

  kill_typed(std::to_string(id));
  EXPECT_EQ(dummy_exits[0], 1);
  EXPECT_EQ(desktop_count_processes("Dummy 0"), 0);
  EXPECT_FALSE(listed("Dummy 0")) << "the list was not refreshed";
  EXPECT_STREQ(processes_pid_entry.text, "");
  EXPECT_EQ(processes_window.focused, &processes_update.head);
  EXPECT_EQ(desktop_window_row(&processes_window, 14).substr(13, 5), "|   |");
}

TEST(Processes, KillOfAProcessThatIgnoresItLeavesItListed) {
  desktop_boot();
  calc_init(nullptr);
  desktop_settle();
  processes_open();
  kill_typed(std::to_string(calc_instance.pid));
  EXPECT_EQ(desktop_count_processes("Calculator"), 1);
  EXPECT_TRUE(listed("Calculator"));
}

TEST(Processes, ServicesAreNotKilled) {
  desktop_boot();
  processes_open();
  u8 fs = ek_find_process("Filesystem");
  ASSERT_NE(fs, EK_ID_ALL);
  kill_typed(std::to_string(fs));
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("Filesystem"), 1);
  EXPECT_EQ(desktop_window_row(&processes_window, 14).substr(0, 12), "Is a service");
  // Update shows the list and the kill row as before.
  processes_window.focused = &processes_update.head;
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(desktop_window_row(&processes_window, 14).substr(0, 12), "Kill process");
}

TEST(Processes, EntriesThatNameNoProcessDoNothing) {
  desktop_boot();
  u8 id = dummy_launch(0);
  ASSERT_LT(id, 10);
  processes_open();
  const std::string cases[] = {
      "",
      "31",                    // a free id
      std::to_string(id + 256),  // one byte would wrap it round to the dummy
      // Read as (1 x 10) + (c - '0') with a character below '0', this is
      // the dummy's id.
      std::string{'1', static_cast<char>('0' + id - 10)},
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE("entry \"" + text + "\"");
    kill_typed(text);
    EXPECT_EQ(dummy_exits[0], 0);
    EXPECT_EQ(desktop_count_processes("Dummy 0"), 1);
    // What was typed is gone, on screen too, and the next number typed
    // lands at the entry's start.
    EXPECT_STREQ(processes_pid_entry.text, "");
    EXPECT_EQ(processes_pid_entry.xpos, 0);
    EXPECT_EQ(desktop_window_row(&processes_window, 14).substr(13, 5), "|   |");
  }
  kill_typed(std::to_string(id));
  EXPECT_EQ(dummy_exits[0], 1);
}

TEST(Processes, KillingItselfClosesItsWindow) {
  desktop_boot();
  processes_open();
  kill_typed(std::to_string(processes_instance.pid));
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(processes_instance.pid, EK_ID_ALL);
  EXPECT_EQ(desktop_count_processes("Process listing"), 0);

  // It starts again as new.
  processes_open();
  EXPECT_TRUE(listed("Process listing"));
}

TEST(Processes, UpdateCloseAndTheWindowsCloseButton) {
  desktop_boot();
  processes_open();
  (void)dummy_launch(0);
  EXPECT_FALSE(listed("Dummy 0"));
  gui_keys({VWT_KEY_ENTER});  // "Update" has the focus
  EXPECT_TRUE(listed("Dummy 0"));

  processes_window.focused = &processes_close.head;
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(processes_instance.pid, EK_ID_ALL);

  processes_open();
  processes_window.focused = &processes_window.close_button.head;
  gui_keys({VWT_KEY_ENTER});
  EXPECT_EQ(vwt_top_window(), nullptr);
  EXPECT_EQ(desktop_count_processes("Process listing"), 0);
}

}  // namespace
