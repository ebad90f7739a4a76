// tcpip_poll_tcp: a program's request for an opportunity to send on a TCP
// connection, in the TCP/IP process's next turn rather than at the tick; and
// the same poll made for every program that has just handled an event.
#include <gtest/gtest.h>

#include "tests/support/net_fixture.h"

namespace {

class TcpipPollTest : public NetTest {
 protected:
  // An established connection of app's in slot `slot`, nothing in flight.
  static tcp_conn* established(netf_app& app, std::size_t slot, u16 local_port) {
    tcp_conn* c = &tcp_conns.at(slot);
    *c = tcp_conn{};
    c->remote_addr = NETF_PEER;
    c->local_port = net_htons(local_port);
    c->remote_port = net_htons(21);
    c->mss = c->initial_mss = TCP_MSS;
    c->rto = TCP_RTO_INIT;
    c->tcp_state = TCP_ESTABLISHED;
    c->owner_pid = app.id();
    c->app_state = nullptr;
    return c;
  }

  static std::size_t polls(const netf_app& a, const tcp_conn* c) {
    std::size_t n = 0;
    for (const netf_call& call : a.calls) n += call.flags == APPF_POLL && call.conn == c ? 1 : 0;
    return n;
  }
};

// What a program asks for while it handles its own events (a key, a widget,
// a resolved name: here a private event) leaves in the TCP/IP process's next
// turn, with the clock where it was, once however many events came.
TEST_F(TcpipPollTest, AProgramIsPolledRightAfterItsEvents) {
  netf_app& a = netf_app_launch("a");
  netf_app& other = netf_app_launch("other");
  tcp_conn* idle = established(a, 2, 1500);
  tcp_conn* busy = established(a, 3, 1501);
  busy->unacked_len = 4;
  tcp_conn* others = established(other, 4, 1502);
  const u32 before = netf_now_ms;
  static const u8 line[] = "PRIVMSG #v :hi\r\n";
  a.answer = [&](netf_app&) {
    if (app_flags != APPF_POLL || cur_conn != idle) return;
    app_send_data = line;
    app_send_len = sizeof line - 1;
  };
  forget();

  ek_deliver_now(a.id(), 7, nullptr);  // as the toolkit hands over a key
  ek_deliver_now(a.id(), 7, nullptr);
  (void)ek_queue_event(a.id(), 8, nullptr);
  netf_run();

  EXPECT_EQ(polls(a, idle), 1u) << "one poll for the burst of events";
  EXPECT_EQ(polls(a, busy), 0u) << "nothing to poll while data is in flight";
  EXPECT_TRUE(other.calls.empty()) << "only the program that had the events";
  EXPECT_EQ(netf_now_ms, before);
  EXPECT_EQ(sent_data(), std::vector<std::string>{"PRIVMSG #v :hi\r\n"});
  EXPECT_EQ(idle->unacked_len, sizeof line - 1);
  for (tcp_conn* c : {idle, busy, others}) c->tcp_state = TCP_CLOSED;
}

// The application calls themselves are no such event: a segment's data is
// answered in its own call, and a poll after every call would double them.
TEST_F(TcpipPollTest, AnApplicationCallBringsNoPollAfterIt) {
  netf_app& a = netf_app_launch("a");
  tcp_conn* c = established(a, 2, 1500);
  forget();
  peer_sends(*c, "220 ready\r\n");
  ASSERT_EQ(a.calls.size(), 1u);
  EXPECT_EQ(a.calls[0].flags, APPF_NEWDATA);
  EXPECT_EQ(ek_queued_count(), 0u);
  forget();
  c->tcp_state = TCP_CLOSED;
}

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
