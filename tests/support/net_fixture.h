// GoogleTest fixture for the stack's tests: a booted kernel with the TCP/IP
// process and the packet driver on the memory link (see net_frames.h), and
// a check at the end of every test that the frames and log lines a case did
// not expect were looked at.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

  // The peer sends data on an established connection, and the system runs
  // until nothing is left to do.
  static void peer_sends(const tcp_conn& conn, const std::string& data, u8 flags = TCP_ACK | TCP_PSH) {
    netf_tcp t = netf_tcp_from(conn);
    t.flags = flags;
    netf_receive_ip(netf_tcp_packet(netf_ip_from(conn), t, netf_text(data.c_str())));
    netf_run();
  }

  // Payloads of the segments we sent since the last look (then forgotten).
  static std::vector<std::string> sent_data() {
    std::vector<std::string> out;
    for (const netf_frame& f : netf_sent) {
      netf_bytes p = f.tcp_payload();
      if (!p.empty()) out.emplace_back(p.begin(), p.end());
    }
    forget();
    return out;
  }
};
