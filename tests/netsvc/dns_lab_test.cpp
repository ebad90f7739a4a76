// The resolver against a real DNS server: the whole system booted on the
// real packet driver asks for one name. It runs only in the lab, where
// tests/e2e/netsvc_dns.sh sets the variables; elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "boot.h"
#include "console/con_mem.h"
#include "kernel/clock.h"
#include "netsvc/addr.h"
#include "netsvc/dns.h"
#include "tests/support/lab_boot.h"

namespace {

bool lab_found;
void lab_listener(u8 ev, ek_data data) {
  const char* name = std::getenv("VELMORA_LAB_NAME");
  if (ev == dns_found_event && name != nullptr && std::string(static_cast<const char*>(data)) == name) lab_found = true;
}
ek_process lab_process = ek_process_record("DNS lab test", lab_listener);

TEST(DnsLab, NameResolvedByTheLabServer) {
  const char* adapter = std::getenv("VELMORA_LAB_ADAPTER");
  const char* name = std::getenv("VELMORA_LAB_NAME");
  const char* expect = std::getenv("VELMORA_LAB_EXPECT");
  if (adapter == nullptr || name == nullptr || expect == nullptr) {
    GTEST_SKIP() << "not in a lab: VELMORA_LAB_ADAPTER, VELMORA_LAB_NAME and VELMORA_LAB_EXPECT are not all set; "
                    "tests/e2e/netsvc_dns.sh (ctest --preset e2e) runs this test inside a lab of its own, against "
                    "its DNS server";
  }
  ip_addr expected{};
  ASSERT_TRUE(addr_parse(expect, &expected));

  lab_boot_on_adapter(adapter);
  (void)ek_launch(&lab_process);
  dns_query(name);

  // The resolver gives up after about 15 s; wait a little longer than that,
  // counting passes as well as time so that the loop ends either way.
  const u32 start = clock_ms();
  for (int pass = 0; pass < 100000 && !lab_found && clock_ms() - start < 20000; ++pass) boot_loop_pass(1);
  ASSERT_TRUE(lab_found) << "no answer for " << name;
  const ip_addr* got = dns_lookup(name);
  ASSERT_NE(got, nullptr) << name << " failed";
  char text[ADDR_TEXT_SIZE];
  (void)addr_format(got, text);
  std::printf("resolved %s %s\n", name, text);
  EXPECT_TRUE(net_ip_eq(*got, expected)) << text;
}

}  // namespace
