// Resumable sockets with keep memory over the real stack: input the peer
// sent is neither lost nor read twice across sends and calls, and the
// connection is stopped while the kept input leaves no room for another
// segment. The handlers end their lines with ';' so the scripts can write
// several lines in one segment.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "netsvc/rsock.h"
#include "tests/support/tcp_fixture.h"

namespace {

struct line_conn {
  rsock s;
  u8 line[16];
  std::array<u8, RSOCK_KEEP_SIZE> keep;
  u8 after_keep[8];  // must stay as it is: nothing is written past the keep memory
  std::vector<std::string> lines;
  bool echo;  // every line goes back; else only a PING is answered, with PONG
};

std::string line_of(const line_conn* c) {
  return std::string(reinterpret_cast<const char*>(c->line), rsock_data_len(&c->s));
}

u8 line_handler(line_conn* c) {
  RSOCK_BEGIN(c->s.owner_step);
  for (;;) {
    RSOCK_AWAIT(c->s.owner_step, 1, rsock_read_to(&c->s, ';'));
    c->lines.push_back(line_of(c));
    if (!c->echo) {
      if (rsock_data_len(&c->s) < 5 || std::memcmp(c->line, "PING ", 5) != 0) continue;
      c->line[1] = 'O';
    }
    RSOCK_AWAIT(c->s.owner_step, 2, rsock_send(&c->s, c->line, rsock_data_len(&c->s)));
  }
  RSOCK_END(c->s.owner_step);
}

class RsockKeepTest : public TcpTest {
 protected:
  line_conn lc{};
  tcp_conn* conn = nullptr;

  void SetUp() override {
    TcpTest::SetUp();
    conn = s.fixture(TCP_ESTABLISHED);
    rsock_init_keep(&lc.s, lc.line, sizeof lc.line, lc.keep);
    std::memset(lc.after_keep, 0x5A, sizeof lc.after_keep);
    s.app->answer = [this](netf_app&) { (void)line_handler(&lc); };
  }

  void TearDown() override {
    for (u8 b : lc.after_keep) EXPECT_EQ(b, 0x5A);
    if ((conn->tcp_state & TCP_STATE_MASK) != TCP_CLOSED) run("< R\n call ABORT\n state CLOSED");
    TcpTest::TearDown();
  }

  std::vector<std::string> lines(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }
};

TEST_F(RsockKeepTest, ThePingIsAnsweredAndTheNextLineOfItsSegmentReadAfterwards) {
  lc.echo = false;
  run(R"(
    < PA data="PING :lan;NOTICE hi;PI"
    call NEWDATA
    > PA data="PONG :lan;" ack=23 win=0      # the rest is kept: stopped
    state ESTABLISHED stopped
    < A ack=11
    call ACKED
    > A ack=23 win=32768                     # read: the window opens at once
    > -
    state ESTABLISHED
    < PA data="NG :2;"
    call NEWDATA
    > PA data="PONG :2;" ack=29 win=32768
  )");
  EXPECT_EQ(lc.lines, lines({"PING :lan;", "NOTICE hi;", "PING :2;"}));
}

TEST_F(RsockKeepTest, ThreeLinesOfOneSegmentWithASendBetweenEachTwo) {
  lc.echo = true;
  run(R"(
    < PA data="one;two;three;"
    call NEWDATA
    > PA data=one; win=0
    < A ack=5
    call ACKED
    > PA data=two; win=0
    < A ack=9
    call ACKED
    > PA data=three; win=32768              # the last line taken: open again
    > -
    < A ack=15
    call ACKED
    > -
    state ESTABLISHED
  )");
  EXPECT_EQ(lc.lines, lines({"one;", "two;", "three;"}));
}

TEST_F(RsockKeepTest, ASegmentArrivingWhileKeptInputIsUnreadComesAgainAndIsTakenOnce) {
  lc.echo = true;
  run(R"(
    < PA data="a;b;"
    call NEWDATA
    > PA data=a; ack=5 win=0
    < PA ack=1 data="c;"                     # alone: neither taken nor acknowledged
    > -
    no-call
    < PA data="c;"                           # with the ACK of "a;": still refused
    call ACKED
    > PA data=b; ack=5 win=32768             # "b;" read: open again
    > -
    < PA data="c;"                           # the peer sends it again
    call ACKED|NEWDATA
    > PA data=c; ack=7 win=32768
    < A
    call ACKED
    > -
  )");
  EXPECT_EQ(lc.lines, lines({"a;", "b;", "c;"}));
}

TEST_F(RsockKeepTest, InputArrivingWhileASendWaitsIsKeptForTheNextRead) {
  lc.echo = true;
  run(R"(
    < PA data="x;"
    call NEWDATA
    > PA data=x; ack=3 win=32768
    < PA ack=1 data="y;"                     # our "x;" not yet acknowledged
    call NEWDATA
    > A ack=5 win=0                          # taken by the waiting send, kept
    state ESTABLISHED stopped
    < A ack=3
    call ACKED
    > PA data=y; ack=5 win=32768
  )");
  EXPECT_EQ(lc.lines, lines({"x;", "y;"}));
}

TEST_F(RsockKeepTest, ASegmentThatDoesNotFitBesideKeptInputIsGivenUpNotCut) {
  lc.echo = true;
  run(R"(
    < PA data="a;kept"
    call NEWDATA
    > PA data=a; win=0
    state ESTABLISHED stopped
  )");
  // The program lifts the stop itself while input is kept: the next
  // segment cannot be kept whole, and the rsock stops the connection again.
  netf_as(*s.app, [&] { tcpip_restart(conn); });
  run(R"(
    < PA ack=1 len=746
    call NEWDATA
    > A ack=753 win=0
    log rsock: no room to keep input, segment dropped.
    state ESTABLISHED stopped
  )");
  ASSERT_EQ(lc.s.read_len, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(lc.s.read_ptr), 4), "kept");
  run(R"(
    < A ack=3
    call ACKED
    > A ack=753 win=32768
    < PA ack=3 data="on;"
    call NEWDATA
    > PA data=kepton; ack=756
  )");
  EXPECT_EQ(lc.lines, lines({"a;", "kepton;"}));
}

}  // namespace
