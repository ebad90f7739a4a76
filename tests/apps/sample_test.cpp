// The sample program, registered the way boot registers every program: it
// starts once, ends in each of its three ways, and starts again after. The
// test knows the program only by its descriptor and by what it shows.
#include <gtest/gtest.h>

#include <functional>

#include "apps/sample/sample.h"
#include "support/desktop_fixture.h"
#include "support/gui_fixture.h"
#include "toolkit/program_handler.h"

namespace {

void sample_boot() {
  desktop_boot();
  // Its line in the boot table would do this.
  program_register(&sample_program, "Sample", 1);
  desktop_settle();
}

// The program's own idea of the id it runs under.
u8 sample_pid() { return sample_program.instance->pid; }

TEST(Sample, StartsOnceFromItsMenuEntryAndIcon) {
  sample_boot();
  desktop_choose("Sample");
  vwt_window* w = gui_window_titled("Sample");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(vwt_top_window(), w);
  EXPECT_EQ(desktop_window_row(w, 0).substr(0, 17), "A Velmora program");
  EXPECT_NE(gui_find(w, VWT_LABEL, "A Velmora program"), nullptr);
  const u8 pid = sample_pid();
  EXPECT_EQ(ek_process_by_id(pid), &sample_program.instance->process);

  // Its icon, with the window open, starts nothing more.
  (void)ek_queue_event(program_handler_pid(), VWT_EV_WIDGET_ACTIVATE, sample_program.icon);
  desktop_choose("Sample");
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("Sample"), 1);
  EXPECT_EQ(sample_pid(), pid);
}

struct quit_case {
  const char* how;
  std::function<void(vwt_window*)> quit;
};

TEST(Sample, EachWayOfEndingGivesItsIdBack) {
  const quit_case cases[] = {
      {"Close button", [](vwt_window* w) { EXPECT_TRUE(gui_press(w, "Close")); }},
      {"window's close button",
       [](vwt_window* w) {
         ASSERT_TRUE(gui_focus(w, &w->close_button.head));
         gui_keys({VWT_KEY_ENTER});
       }},
      {"exit request",
       [](vwt_window*) {
         (void)ek_queue_event(sample_pid(), EK_EV_EXIT, nullptr);
         desktop_settle();
       }},
  };
  sample_boot();
  for (const quit_case& c : cases) {
    SCOPED_TRACE(c.how);
    desktop_choose("Sample");
    vwt_window* w = gui_window_titled("Sample");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(vwt_top_window(), w);
    c.quit(w);
    EXPECT_EQ(vwt_top_window(), nullptr);
    EXPECT_EQ(gui_window_titled("Sample"), nullptr);
    EXPECT_EQ(sample_pid(), EK_ID_ALL);
    EXPECT_EQ(desktop_count_processes("Sample"), 0);
  }
}

}  // namespace
