// tcpip_poll_tcp: a program's request for an opportunity to send on a TCP
// connection, in the TCP/IP process's next turn rather than at the tick.
#include <gtest/gtest.h>

#include "tests/support/net_fixture.h"

namespace {

class TcpipPollTest : public NetTest {};

TEST_F(TcpipPollTest, PollComesInTheNextTurnOnlyWhenNothingIsInFlight) {
  netf_app& a = netf_app_launch("a");
  int mine = 0;
  tcp_conn* c = &tcp_conns.at(3);
  *c = tcp_conn{};
  c->remote_addr = NETF_PEER;
  c->local_port = net_htons(1500);
  c->remote_port = net_htons(21);
  c->mss = c->initial_mss = TCP_MSS;
  c->rto = TCP_RTO_INIT;
  c->tcp_state = TCP_ESTABLISHED;
  c->owner_pid = a.id();
  c->app_state = &mine;
  const u32 before = netf_now_ms;

  tcpip_poll_tcp(c);
  EXPECT_TRUE(a.calls.empty()) << "the call waits for the process's turn";
  netf_run();
  ASSERT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(a.calls[0].flags, APPF_POLL);
  EXPECT_EQ(a.calls[0].state, &mine);
  EXPECT_EQ(netf_now_ms, before);

  // Something in flight, or a record that is no table slot: no call.
  c->unacked_len = 5;
  tcpip_poll_tcp(c);
  static tcp_conn elsewhere{};
  tcpip_poll_tcp(&elsewhere);
  tcpip_poll_tcp(nullptr);
  netf_run();
  EXPECT_EQ(a.calls.size(), 1u);
  c->tcp_state = TCP_CLOSED;
}

}  // namespace
