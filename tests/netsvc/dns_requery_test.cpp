// Asking again for a name that was just reported: the event's data is the
// entry's own text, so the name handed to dns_query may lie in the entry it
// is copied into.
#include <gtest/gtest.h>

#include "netsvc/dns.h"
#include "tests/support/net_frames.h"

namespace {

TEST(DnsRequery, NameFromTheTableItselfReplacesItsOwnEntryIntact) {
  netf_boot();
  dns_start(nullptr);
  for (const char* n : {"a.lab", "b.lab", "c.lab", "d.lab"}) dns_query(n);
  // The table is full: the oldest entry, 0, is the one taken, and the text
  // comes from it (an overlapping copy if taken as it stands).
  dns_query(dns_table[0].name);
  EXPECT_STREQ(dns_table[0].name, "a.lab");
  EXPECT_EQ(dns_table[0].state, DNS_NEW);
  // Another entry's text goes into the oldest one, now entry 1.
  dns_query(dns_table[3].name);
  EXPECT_STREQ(dns_table[1].name, "d.lab");
  EXPECT_STREQ(dns_table[3].name, "d.lab");
  netf_shutdown();
}

}  // namespace
