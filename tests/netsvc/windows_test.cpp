// The "Network setup" and "DHCP client" windows on the memory console, over
// the test wire.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/dhcp/dhcp_window.h"
#include "apps/netsetup/netsetup.h"
#include "console/con.h"
#include "console/con_mem.h"
#include "netsvc/dhcp.h"
#include "netsvc/dns.h"
#include "tests/netsvc/dhcp_msg.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/net_frames.h"

namespace {

constexpr u8 KEY_TAB = 9;
constexpr u8 KEY_ENTER = 13;
constexpr u8 KEY_BACKSPACE = 8;

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    netf_boot();
    // The kernel starts afresh: no window of an earlier test is running.
    netsetup_instance.pid = EK_ID_ALL;
    dhcp_window_instance.pid = EK_ID_ALL;
    dns_start(nullptr);
    con_use_backend(&con_mem_backend);
    con_mem_reset(80, 25);
    con_init();
    vwt_init();
    netf_run();
    const ip_addr dns = net_ip(192, 168, 0, 1);
    dns_set_server(&dns);
    netf_run();
    netf_sent.clear();
  }
  void TearDown() override { netf_shutdown(); }

  static void settle() {
    netf_run();
    gui_step(2);
  }

  // The screen row that shows text, or "" when none does.
  static std::string row_with(const std::string& text) {
    for (int y = 0; y < 25; ++y) {
      std::string r = gui_row(y);
      if (r.find(text) != std::string::npos) return r;
    }
    return "";
  }

  // Empties the focused entry (starting its editing) and types text; Tab
  // ends the editing and moves on.
  static void retype(const std::string& text) {
    std::vector<u8> keys(16, KEY_BACKSPACE);
    for (char c : text) keys.push_back(static_cast<u8>(c));
    keys.push_back(KEY_TAB);
    gui_keys(keys);
  }
};

TEST_F(WindowsTest, NetworkSetupShowsAndAppliesTypedValues) {
  netsetup_init(nullptr);
  netsetup_init(nullptr);  // a second start while open does nothing
  settle();
  ASSERT_NE(row_with("TCP/IP config"), "");
  EXPECT_NE(row_with("IP address").find("|10.10.0.11"), std::string::npos);
  EXPECT_NE(row_with("Netmask").find("|255.255.255.0"), std::string::npos);
  EXPECT_NE(row_with("Gateway").find("|10.10.0.1"), std::string::npos);
  EXPECT_NE(row_with("DNS server").find("|192.168.0.1"), std::string::npos);
  EXPECT_EQ(netsetup_window.focused, &netsetup_host_entry.head);

  retype("10.10.0.99");
  retype("255.255.0.0 and more");  // cut at the space
  retype("gateway");               // not an address: left as it was
  retype("10.10.0.53");
  ASSERT_EQ(netsetup_window.focused, &netsetup_ok_button.head);
  gui_keys({KEY_ENTER});
  settle();

  EXPECT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 99)));
  EXPECT_TRUE(net_ip_eq(netmask, net_ip(255, 255, 0, 0)));
  EXPECT_TRUE(net_ip_eq(router_addr, NETF_ROUTER));
  ASSERT_NE(dns_server(), nullptr);
  EXPECT_TRUE(net_ip_eq(*dns_server(), net_ip(10, 10, 0, 53)));
  EXPECT_EQ(row_with("TCP/IP config"), "");
  EXPECT_EQ(netsetup_instance.pid, EK_ID_ALL);

  // Opened again, it shows the applied values.
  netsetup_init(nullptr);
  settle();
  EXPECT_NE(row_with("IP address").find("|10.10.0.99"), std::string::npos);
  EXPECT_NE(row_with("Netmask").find("|255.255.0.0 "), std::string::npos);

  // A part above 255 is no address either: the old one stays, not 10.10.0.0.
  retype("10.10.0.256");
  gui_keys({KEY_TAB, KEY_TAB, KEY_TAB, KEY_ENTER});
  settle();
  EXPECT_EQ(netsetup_instance.pid, EK_ID_ALL);
  EXPECT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 99)));
}

TEST_F(WindowsTest, NetworkSetupClosedWithItsCloseButtonDiscardsEdits) {
  netsetup_init(nullptr);
  settle();
  retype("10.10.0.77");
  // Back over the host entry to the window's close button.
  gui_keys({VWT_KEY_FOCUS_PREV});
  gui_keys({VWT_KEY_FOCUS_PREV});
  ASSERT_EQ(netsetup_window.focused, &netsetup_window.close_button.head);
  gui_keys({KEY_ENTER});
  settle();
  EXPECT_EQ(row_with("TCP/IP config"), "");
  EXPECT_EQ(netsetup_instance.pid, EK_ID_ALL);
  EXPECT_TRUE(net_ip_eq(host_addr, NETF_HOST));
}

TEST_F(WindowsTest, DhcpWindowShowsValuesOnlyWhenConfigured) {
  dhcp_window_init(nullptr);
  settle();
  ASSERT_NE(row_with("[Request address"), "");
  // The values are not the system's current ones: empty at first (or an
  // earlier completion's in this process).
  const std::string ip_row = row_with("IP address");
  ASSERT_NE(ip_row, "");
  EXPECT_EQ(ip_row.find("10.10.0.11"), std::string::npos);
  EXPECT_EQ(dhcp_window.focused, &dhcp_window_request_button.head);

  gui_keys({KEY_ENTER});
  settle();
  EXPECT_NE(row_with("Requesting..."), "");
  std::vector<netf_frame> d = dhcpm_take_sent();
  ASSERT_EQ(d.size(), 1u);
  u32 xid = dhcpm_xid(d[0]);
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()})}));
  ASSERT_EQ(dhcpm_take_sent().size(), 1u);
  EXPECT_EQ(row_with("IP address"), ip_row);  // nothing shown before the ACK
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  settle();

  EXPECT_NE(row_with("Configured."), "");
  EXPECT_NE(row_with("IP address").find("10.10.0.50"), std::string::npos);
  EXPECT_NE(row_with("Netmask").find("255.255.0.0"), std::string::npos);
  EXPECT_NE(row_with("Gateway").find("10.10.0.254"), std::string::npos);
  EXPECT_NE(row_with("DNS server").find("10.10.0.53"), std::string::npos);

  // A second request starts a new exchange, and its completion is shown.
  gui_keys({KEY_ENTER});
  settle();
  EXPECT_NE(row_with("Requesting..."), "");
  d = dhcpm_take_sent();
  ASSERT_EQ(d.size(), 1u);
  xid = dhcpm_xid(d[0]);
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()}), 2, true,
                             net_ip(10, 10, 0, 51)}));
  ASSERT_EQ(dhcpm_take_sent().size(), 1u);
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  settle();
  EXPECT_NE(row_with("Configured."), "");
  EXPECT_NE(row_with("IP address").find("10.10.0.51"), std::string::npos);

  // Closed and opened again: the values stay, the status starts empty, and
  // a new exchange can be made.
  gui_keys({VWT_KEY_FOCUS_PREV});
  ASSERT_EQ(dhcp_window.focused, &dhcp_window.close_button.head);
  gui_keys({KEY_ENTER});
  settle();
  EXPECT_EQ(dhcp_window_instance.pid, EK_ID_ALL);
  EXPECT_EQ(row_with("[Request address"), "");
  dhcp_window_init(nullptr);
  settle();
  EXPECT_NE(row_with("IP address").find("10.10.0.51"), std::string::npos);
  EXPECT_EQ(row_with("Requesting..."), "");
  EXPECT_EQ(row_with("Configured."), "");
  gui_keys({KEY_ENTER});
  settle();
  EXPECT_EQ(dhcpm_take_sent().size(), 1u);
}

}  // namespace
