// The main loop's idle wait: long only while nothing is pending, and never
// past the TCP/IP process's next tick. The whole system is booted on the
// memory console with a clock the test moves.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "boot.h"
#include "console/con_mem.h"
#include "kernel/clock.h"
#include "kernel/log.h"
#include "net/net.h"
#include "net/tcpip.h"
#include "toolkit/vwt.h"

namespace {

u32 idle_now;
u32 idle_clock() { return idle_now; }
void idle_log(const char*) {}

class IdleWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    idle_now = 10000;
    clock_set_source(idle_clock);
    log_set_sink(idle_log);
    con_mem_reset(80, 25);
    boot_system(boot_options{&con_mem_backend, {}});
    settle();
  }
  void TearDown() override {
    clock_set_source(nullptr);
    log_set_sink(nullptr);
  }
  // Passes without waiting until the start events and the first redraw
  // are done.
  static void settle() {
    for (int i = 0; i < 8; ++i) boot_loop_pass(0);
  }
};

TEST_F(IdleWaitTest, IdleWaitEndsAtTheNextTick) {
  // The TCP/IP process started its tick timer during the first pass.
  EXPECT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS);
  EXPECT_EQ(boot_idle_wait(100), 100u);
  idle_now += 200;
  EXPECT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS - 200);
  idle_now += TCPIP_TICK_MS - 200 - 1;
  EXPECT_EQ(boot_idle_wait(1000), 1u);
  // Due now: the loop does not sleep past it, and the tick it runs sets the
  // next deadline.
  idle_now += 1;
  EXPECT_EQ(boot_idle_wait(1000), 1u);
  boot_loop_pass(0);
  EXPECT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS);
  idle_now += 700;  // a late tick is taken at once, and counted from then
  EXPECT_EQ(boot_idle_wait(1000), 1u);
  boot_loop_pass(0);
  idle_now += 100;
  EXPECT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS - 100);
  // The shortest waits are left as they are asked for.
  EXPECT_EQ(boot_idle_wait(1), 1u);
  EXPECT_EQ(boot_idle_wait(0), 0u);
}

TEST_F(IdleWaitTest, AnythingPendingKeepsTheWaitAtOneMillisecond) {
  struct row {
    const char* what;
    std::function<void()> make_pending;
  };
  const row rows[] = {
      {"a key", [] { con_mem_push_key('x'); }},
      {"a queued event", [] { (void)ek_queue_event(tcpip_process.id, EK_EV_CONTINUE, nullptr); }},
      {"a full redraw", [] { vwt_redraw_all(); }},
  };
  for (const row& r : rows) {
    ASSERT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS) << r.what;
    r.make_pending();
    EXPECT_EQ(boot_idle_wait(1000), 1u) << r.what;
    settle();
    EXPECT_EQ(boot_idle_wait(1000), TCPIP_TICK_MS) << r.what << " was not served";
  }
}

}  // namespace
