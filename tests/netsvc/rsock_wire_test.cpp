// Resumable sockets over the real TCP stack, with the scripted peer as the
// client on the wire: a handler in the resume-point convention reads
// header-like lines until an empty one and answers with their count.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "netsvc/rsock.h"
#include "tests/support/peer_fixture.h"

namespace {

struct lines_conn {
  rsock s;
  u8 buf[32];
  u8 lines;
  u8 reply[16];
  u16 reply_len;
};

u8 lines_handler(lines_conn* c) {
  RSOCK_BEGIN(c->s.owner_step);
  for (;;) {
    RSOCK_AWAIT(c->s.owner_step, 1, rsock_read_to(&c->s, '\n'));
    if (rsock_data_len(&c->s) == 1) break;
    ++c->lines;
  }
  c->reply_len = static_cast<u16>(std::snprintf(reinterpret_cast<char*>(c->reply), sizeof c->reply, "%u lines\n", c->lines));
  RSOCK_AWAIT(c->s.owner_step, 2, rsock_send(&c->s, c->reply, c->reply_len));
  RSOCK_END(c->s.owner_step);
}

class RsockWireTest : public PeerTest {
 protected:
  lines_conn lc{};
  int done = 0;

  void SetUp() override {
    PeerTest::SetUp();
    netf_app& app = netf_app_launch("rsock lines");
    rsock_init(&lc.s, lc.buf, sizeof lc.buf);
    app.answer = [this](netf_app&) {
      if (lines_handler(&lc) == RSOCK_DONE) ++done;
    };
    netf_as(app, [] { tcpip_listen(net_htons(80)); });
  }
};

TEST_F(RsockWireTest, LinesAcrossSegmentsAndARetransmissionOfTheSameBytes) {
  // The first segment holds a whole line and the start of the next.
  run(R"(
    open 80
    send "GET /\nHost: ve"
    expect nothing
  )");
  EXPECT_EQ(lc.lines, 1);
  // The reply is not acknowledged: the stack asks again and gets the same
  // bytes (the peer compares them with the first ones).
  run(R"(
    acks off
    send "lmora\n\n"
    expect "2 lines\n"
  )");
  EXPECT_EQ(lc.lines, 2);
  peer_conn& c = *peer_current();
  EXPECT_EQ(c.segments, std::vector<std::string>{"2 lines\n"});
  EXPECT_EQ(done, 0);
  run("expect repeat");
  EXPECT_EQ(c.segments, (std::vector<std::string>{"2 lines\n", "2 lines\n"}));
  EXPECT_EQ(done, 0);

  run("acks on");  // the acknowledgement
  EXPECT_EQ(done, 1);
  EXPECT_EQ(lc.s.owner_step, 0);
  run("expect nothing");
  EXPECT_EQ(c.segments.size(), 2u);

  tcp_conn* conn = peer_slot(c);
  ASSERT_NE(conn, nullptr);
  run("rst");
  EXPECT_EQ(conn->tcp_state & TCP_STATE_MASK, TCP_CLOSED);
}

}  // namespace
