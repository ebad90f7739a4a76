// An echo server over one rsock: it reads a line, sends it back and reads
// the next. Input left after a line lies in the packet buffer, which the
// stack reuses once the call returns; a send always waits for a later call,
// so that input must not be read as the peer's once the send is done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netsvc/rsock.h"
#include "tests/support/tcp_fixture.h"

namespace {

struct echo_conn {
  rsock s;
  u8 buf[32];
};

u8 echo_handler(echo_conn* c) {
  RSOCK_BEGIN(c->s.owner_step);
  for (;;) {
    RSOCK_AWAIT(c->s.owner_step, 1, rsock_read_to(&c->s, '\n'));
    RSOCK_AWAIT(c->s.owner_step, 2, rsock_send(&c->s, c->buf, rsock_data_len(&c->s)));
  }
  RSOCK_END(c->s.owner_step);
}

class RsockEchoTest : public TcpTest {
 protected:
  echo_conn ec{};
  tcp_conn* conn = nullptr;

  void SetUp() override {
    TcpTest::SetUp();
    conn = s.fixture(TCP_ESTABLISHED);
    rsock_init(&ec.s, ec.buf, sizeof ec.buf);
    s.app->answer = [this](netf_app&) { (void)echo_handler(&ec); };
  }

  void peer_sends(const std::string& data) { NetTest::peer_sends(*conn, data); }
};

TEST_F(RsockEchoTest, InputLeftBeforeASendIsNotReadFromTheReusedBuffer) {
  peer_sends("one\ntwo\n");
  EXPECT_EQ(sent_data(), std::vector<std::string>{"one\n"});
  // The acknowledgement comes with the next line, in bytes that now cover
  // where "two" lay: only what this segment carries is a line.
  peer_sends("three\n");
  EXPECT_EQ(sent_data(), std::vector<std::string>{"three\n"});
  peer_sends("");
  EXPECT_TRUE(sent_data().empty());
  EXPECT_EQ(ec.s.read_len, 0);

  netf_tcp t = netf_tcp_from(*conn);
  t.flags = TCP_RST;
  netf_receive_ip(netf_tcp_packet(netf_ip_from(*conn), t, {}));
  netf_run();
}

}  // namespace
