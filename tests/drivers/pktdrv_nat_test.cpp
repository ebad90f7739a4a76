// The NAT link's forwards as the command line gives them.
#include <gtest/gtest.h>

#include "drivers/pktdrv_nat.h"

namespace {

// Each port must be 1 to 65535 in plain digits, with no sign, leading zero or trailing character:
// 65535:1 is taken, while 65536:80, 080:80 and a text ending in a space are refused.
TEST(PktdrvNatForward, HostPortColonPort) {
  struct row {
    const char* text;
    bool ok;
    u16 host_port;
    u16 port;
  } rows[] = {
      {"8080:80", true, 8080, 80},  {"1:65535", true, 1, 65535}, {"65535:1", true, 65535, 1},
      {"8080", false, 0, 0},        {"8080:", false, 0, 0},      {":80", false, 0, 0},
      {"0:80", false, 0, 0},        {"8080:0", false, 0, 0},     {"65536:80", false, 0, 0},
      {"080:80", false, 0, 0},      {"8080:80:1", false, 0, 0},  {"8080:80 ", false, 0, 0},
      {"+80:80", false, 0, 0},      {"8080:999999", false, 0, 0}, {"", false, 0, 0},
  };
  for (const row& r : rows) {
    // Starts at 7, which no row uses, so a refused text that still wrote the host port would show.
    pktdrv_nat_forward f{7, 7};
    EXPECT_EQ(pktdrv_nat_parse_forward(r.text, &f), r.ok) << "'" << r.text << "'";
    if (r.ok) {
      EXPECT_EQ(f.host_port, r.host_port) << r.text;
      EXPECT_EQ(f.port, r.port) << r.text;
    } else {
      EXPECT_EQ(f.host_port, 7) << "left as it was: " << r.text;
    }
  }
  pktdrv_nat_forward f{};
  EXPECT_FALSE(pktdrv_nat_parse_forward(nullptr, &f));
}

}  // namespace
