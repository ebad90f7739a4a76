// The sample program, registered the way boot registers every program: it
// starts once, ends in each of its three ways, and starts again after.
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

TEST(Sample, StartsOnceFromItsMenuEntryAndIcon) {
  sample_boot();
  desktop_choose("Sample");
  ASSERT_EQ(vwt_top_window(), &sample_window);
  EXPECT_EQ(desktop_window_row(&sample_window, 0).substr(0, 17), "A Velmora program");
  const u8 pid = sample_instance.pid;
  EXPECT_EQ(ek_process_by_id(pid), &sample_instance.process);

  // Its icon, with the window open, starts nothing more.
  (void)ek_queue_event(program_handler_pid(), VWT_EV_WIDGET_ACTIVATE, sample_program.icon);
  desktop_choose("Sample");
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("Sample"), 1);
  EXPECT_EQ(sample_instance.pid, pid);
}

struct quit_case {
  const char* how;
  std::function<void()> quit;
};

TEST(Sample, EachWayOfEndingGivesItsIdBack) {
  const quit_case cases[] = {
      {"Close button", [] { gui_keys({VWT_KEY_ENTER}); }},
      {"window's close button",
       [] {
         sample_window.focused = &sample_window.close_button.head;
         gui_keys({VWT_KEY_ENTER});
       }},
      {"exit request",
       [] {
         (void)ek_queue_event(sample_instance.pid, EK_EV_EXIT, nullptr);
         desktop_settle();
       }},
  };
  sample_boot();
  for (const quit_case& c : cases) {
    SCOPED_TRACE(c.how);
    desktop_choose("Sample");
    ASSERT_EQ(vwt_top_window(), &sample_window);
    c.quit();
    EXPECT_EQ(vwt_top_window(), nullptr);
    EXPECT_EQ(sample_instance.pid, EK_ID_ALL);
    EXPECT_EQ(desktop_count_processes("Sample"), 0);
  }
}

}  // namespace
