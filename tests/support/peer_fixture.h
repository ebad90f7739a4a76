// GoogleTest fixture of the scripted peer (peer.h): boots it before every
// test (a derived fixture sets `boot` in its constructor for the resolver or
// the toolkit), reports a failing script line where run() was called, and
// at the end of every test reports what the end check finds left over.
#pragma once

#include <gtest/gtest.h>

#include <source_location>
#include <string>
#include <string_view>

#include "tests/support/peer.h"

class PeerTest : public ::testing::Test {
 protected:
  peer_options boot;

  void SetUp() override { peer_boot(boot); }

  void TearDown() override {
    report(std::source_location::current());
    EXPECT_EQ(peer_end_check(), "");
    report(std::source_location::current());
    peer_shutdown();
  }

  // Runs script lines; a failure is reported at the caller's line.
  static bool run(std::string_view script, std::source_location where = std::source_location::current()) {
    bool ok = peer_run(script);
    report(where);
    return ok;
  }

  // Reports the errors of C++ steps (and faults found on the wire) so far.
  static void report(std::source_location where = std::source_location::current()) {
    for (const std::string& e : peer_errors) ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << e;
    peer_errors.clear();
  }
};
