// Resumable sockets over the real TCP stack and the test wire: a handler in
// the resume-point convention reads header-like lines until an empty one and
// answers with their count.
#include <gtest/gtest.h>

#include <string>

#include "netsvc/rsock.h"
#include "tests/support/tcp_fixture.h"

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

class RsockWireTest : public TcpTest {
 protected:
  lines_conn lc{};
  tcp_conn* conn = nullptr;
  int done = 0;

  void SetUp() override {
    TcpTest::SetUp();
    conn = s.fixture(TCP_ESTABLISHED);
    rsock_init(&lc.s, lc.buf, sizeof lc.buf);
    s.app->answer = [this](netf_app&) {
      if (lines_handler(&lc) == RSOCK_DONE) ++done;
    };
  }

  void peer_sends(const std::string& data, u8 flags = TCP_ACK | TCP_PSH) { NetTest::peer_sends(*conn, data, flags); }
};

TEST_F(RsockWireTest, LinesAcrossSegmentsAndARetransmissionOfTheSameBytes) {
  // The first segment holds a whole line and the start of the next.
  peer_sends("GET /\nHost: ve");
  EXPECT_TRUE(sent_data().empty());
  EXPECT_EQ(lc.lines, 1);
  peer_sends("lmora\n\n");
  EXPECT_EQ(lc.lines, 2);
  EXPECT_EQ(sent_data(), std::vector<std::string>{"2 lines\n"});
  EXPECT_EQ(done, 0);

  // No acknowledgement: the stack asks again and gets the same bytes.
  std::vector<std::string> again;
  for (int i = 0; i < 8 && again.empty(); ++i) {
    netf_ticks(1);
    again = sent_data();
  }
  EXPECT_EQ(again, std::vector<std::string>{"2 lines\n"});
  EXPECT_EQ(done, 0);

  peer_sends("");  // the acknowledgement
  EXPECT_EQ(done, 1);
  EXPECT_EQ(lc.s.owner_step, 0);
  EXPECT_TRUE(sent_data().empty());

  peer_sends("", TCP_RST);
  EXPECT_EQ(conn->tcp_state & TCP_STATE_MASK, TCP_CLOSED);
}

}  // namespace
