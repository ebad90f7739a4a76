// "Network setup" and "DHCP client" as the booted system offers them: the
// first two entries of the "Velmora" menu, each starting its window once.
#include <gtest/gtest.h>

#include "apps/dhcp/dhcp_window.h"
#include "apps/netsetup/netsetup.h"
#include "support/desktop_fixture.h"
#include "toolkit/program_handler.h"

namespace {

TEST(NetsvcPrograms, StartedFromTheVelmoraMenu) {
  desktop_boot();
  EXPECT_EQ(desktop_menu_index("Network setup"), 0);
  EXPECT_EQ(desktop_menu_index("DHCP client"), 1);

  desktop_choose("Network setup");
  desktop_settle();
  ASSERT_EQ(vwt_top_window(), &netsetup_window);
  EXPECT_NE(desktop_window_row(&netsetup_window, 1).find("IP address |10.10.0.11"), std::string::npos);
  desktop_choose("Network setup");
  desktop_settle();
  EXPECT_EQ(desktop_count_processes("Network configuration"), 1);

  desktop_choose("DHCP client");
  desktop_settle();
  ASSERT_EQ(vwt_top_window(), &dhcp_window);
  EXPECT_EQ(desktop_window_row(&dhcp_window, 0).substr(0, 17), "[Request address]");
  EXPECT_EQ(desktop_count_processes("DHCP"), 1);
}

}  // namespace
