// GoogleTest fixture for the stack's tests: a booted kernel with the TCP/IP
// process and the capturing test driver (see net_frames.h), and a check at
// the end of every test that the frames and log lines a case did not expect
// were looked at.
#pragma once

#include <gtest/gtest.h>

#include "net/net.h"
#include "net/tcpip.h"
#include "tests/support/net_frames.h"

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { netf_boot(); }
  void TearDown() override { netf_shutdown(); }

  // Drops what was captured so far, so that the next check sees only what
  // the next step sends.
  static void forget() {
    netf_sent.clear();
    netf_log.clear();
  }
};
