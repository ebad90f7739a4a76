// Boot order and the main loop's passes, on the memory console: the event
// numbers and network defaults boot leaves behind, the resize check that
// waits for an empty queue, and the interrupt that gives the console back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boot.h"
#include "console/con_mem.h"
#include "kernel/log.h"
#include "net/net.h"
#include "net/tcpip.h"
#include "netsvc/dns.h"
#include "toolkit/vwt.h"

namespace {

void boot_quiet_log(const char*) {}

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_set_sink(boot_quiet_log);
    con_mem_reset(80, 25);
  }
  void TearDown() override { log_set_sink(nullptr); }
  static void boot() { boot_system(boot_options{&con_mem_backend, {}}); }
  static void settle() {
    for (int i = 0; i < 8; ++i) boot_loop_pass(0);
  }
};

TEST_F(BootTest, EventNumbersAndNetworkDefaultsFollowTheBootOrder) {
  tcpip_event = 0;
  boot();
  EXPECT_EQ(dns_found_event, 136);
  const u8 toolkit[] = {vwt_ev_keypress,      vwt_ev_widget_activate, vwt_ev_widget_select, vwt_ev_hyperlink_activate,
                        vwt_ev_menu_select,   vwt_ev_window_close,    vwt_ev_spare1,        vwt_ev_spare2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(toolkit[i], 137 + i) << "toolkit event " << i;
  // The TCP/IP process takes its number when its start event arrives.
  EXPECT_EQ(tcpip_event, 0);
  boot_loop_pass(0);
  EXPECT_EQ(tcpip_event, 145);

  EXPECT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 11)));
  EXPECT_TRUE(net_ip_eq(netmask, net_ip(255, 255, 255, 0)));
  EXPECT_TRUE(net_ip_eq(router_addr, net_ip(192, 168, 0, 1)));
  ASSERT_NE(dns_server(), nullptr);
  EXPECT_TRUE(net_ip_eq(*dns_server(), net_ip(192, 168, 0, 1)));
}

// A process that notes the screen width the toolkit knows whenever it hears
// event 7, to see when in a pass the resize is taken.
std::vector<int> widths_seen;
void width_probe(u8 ev, ek_data) {
  if (ev == 7) widths_seen.push_back(vwt_screen_width());
}
ek_process width_probe_process = ek_process_record("width probe", width_probe);

TEST_F(BootTest, AResizeIsRedrawnOnceNoEventWaits) {
  boot();
  (void)ek_launch(&width_probe_process);
  settle();
  widths_seen.clear();
  con_mem_resize(60, 20);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ek_queue_event(width_probe_process.id, 7, nullptr), 0);
  boot_loop_pass(0);
  // Every waiting event ran at the old size; the same pass then took the
  // new one.
  EXPECT_EQ(widths_seen, (std::vector<int>{80, 80, 80}));
  EXPECT_EQ(vwt_screen_width(), 60);
  EXPECT_EQ(vwt_screen_height(), 20);
  EXPECT_EQ(con_check_resize(), 0);
  settle();
  EXPECT_NE(con_mem_row(0).find("Desktop"), std::string::npos) << con_mem_screen();
}

// A process doing long work one piece per event: it posts itself the next
// piece, up to a bound so that the test ends whatever the loop does.
int pieces_done;
void busy_worker(u8 ev, ek_data) {
  if (ev != EK_EV_START && ev != EK_EV_CONTINUE) return;
  if (++pieces_done < 10000) (void)ek_queue_event(ek_current->id, EK_EV_CONTINUE, nullptr);
}
ek_process busy_worker_process = ek_process_record("busy worker", busy_worker);

TEST_F(BootTest, AnInterruptGivesTheConsoleBackAndExitsWithZero) {
  struct row {
    const char* what;
    bool busy;
  };
  for (row r : {row{"idle", false}, row{"a process that keeps the queue full", true}}) {
    boot();
    settle();
    pieces_done = 0;
    if (r.busy) {
      (void)ek_launch(&busy_worker_process);
      boot_loop_pass(0);
      ASSERT_EQ(pieces_done, 10000) << "the worker does not keep the queue full";
      pieces_done = 0;
      (void)ek_queue_event(busy_worker_process.id, EK_EV_CONTINUE, nullptr);
    }
    // The interrupt is taken after the run step in which it is seen, not
    // after the other pieces of work.
    EXPECT_EXIT(
        {
          // The verdict is printed whole: the regular expressions of
          // death tests on Windows have no character classes.
          std::atexit([] {
            std::fprintf(stderr, "%s after %s\n", con_mem_active() ? "console kept" : "console given back",
                         pieces_done <= 1 ? "at most one piece" : "more pieces");
          });
          con_mem_request_quit(1);
          boot_loop_pass(0);
          std::fputs("pass returned\n", stderr);
          std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "console given back after at most one piece")
        << r.what;
  }
}

}  // namespace
