// GoogleTest fixture for the TCP tests: the booted stack of NetTest, one
// script application (see tcp_script.h), and at the end of every test the
// proof that nothing leaked: every connection slot is back to CLOSED by the
// test's own exchange, and once the application has ended no port, listener
// or UDP record is left.
#pragma once

#include <string>

#include "tests/support/net_fixture.h"
#include "tests/support/tcp_script.h"

class TcpTest : public NetTest {
 protected:
  tcp_script s;

  void SetUp() override {
    NetTest::SetUp();
    s.start();
  }

  void TearDown() override {
    for (std::size_t i = 0; i < tcp_conns.size(); ++i) {
      EXPECT_EQ(tcp_conns[i].tcp_state & TCP_STATE_MASK, TCP_CLOSED) << "slot " << i << " still open";
    }
    netf_app_exit(*s.app);
    netf_run();
    EXPECT_EQ(tcp_leftovers(), "");
    NetTest::TearDown();
  }

  // Runs a script; a failure names the line.
  void run(const std::string& text) {
    if (!s.run(text)) {
      for (const std::string& e : s.errors) ADD_FAILURE() << e;
      s.errors.clear();
    }
  }

  // Closes every slot without a word to anyone, for the few tests whose
  // point is a table full of connections.
  static void close_all() {
    for (tcp_conn& c : tcp_conns) c.tcp_state = TCP_CLOSED;
  }
};
