// Resumable sockets, driven by hand-made application calls: each call sets
// the per-call globals and the call number the way the TCP/IP process does
// for one connection and runs the operation under test once, as a handler
// would. Keep memory and flow control need the real stack: see
// rsock_keep_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net.h"
#include "net/tcpip.h"
#include "netsvc/rsock.h"

namespace {

class RsockTest : public ::testing::Test {
 protected:
  tcp_conn conn{};
  rsock s{};
  u8 buf[49]{};

  void SetUp() override {
    conn.mss = 10;
    rsock_init(&s, buf, sizeof buf);
  }

  // Starts an application call: flags, and the segment's data if any.
  void begin_call(u8 flags, const std::string& data = "") {
    ++tcpip_calls;
    cur_conn = &conn;
    cur_udp_conn = nullptr;
    app_flags = flags;
    app_data = pkt_buf + NET_TCP_DATA;
    app_send_data = nullptr;
    app_send_len = 0;
    std::memcpy(app_data, data.data(), data.size());
    pkt_len = static_cast<u16>(data.size());
  }

  // What the call asked the stack to send.
  std::string queued() const {
    if (app_send_len == 0) return "";
    return std::string(reinterpret_cast<const char*>(app_send_data), app_send_len);
  }

  std::string piece() const { return std::string(reinterpret_cast<const char*>(buf), rsock_data_len(&s)); }
};

TEST_F(RsockTest, LineSplitOverTwoSegments) {
  begin_call(APPF_NEWDATA, "HEL");
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  // A call without data changes nothing.
  begin_call(APPF_POLL);
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_NEWDATA, "LO\nWO");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "HELLO\n");
  EXPECT_EQ(s.op_step, 0);
  // The rest of the segment is the start of the next line.
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_NEWDATA, "RLD\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "WORLD\n");
}

TEST_F(RsockTest, TwoLinesInOneSegmentAreReadInTheSameCallAndNotAgain) {
  begin_call(APPF_NEWDATA, "a\nbb\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "a\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "bb\n");
  // This call's data is used up: a third read waits instead of reading the
  // segment again.
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_ACKED);
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_NEWDATA, "c\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "c\n");
}

TEST_F(RsockTest, InputIsToldApartByItsCallNotByWhatAnEarlierCallLeft) {
  // The piece ends where its segment ends, and the handler does something
  // else before its next read: the next call's segment is new input all the
  // same.
  begin_call(APPF_NEWDATA, "NICK a\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  begin_call(APPF_NEWDATA, "USER b\n");
  EXPECT_EQ(rsock_new_data(&s), 1);
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "USER b\n");

  // Without keep memory what a read leaves lasts until its call returns:
  // a later call finds other bytes in the packet buffer, and reads none of
  // them as the peer's.
  begin_call(APPF_NEWDATA, "a\nleft\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  begin_call(APPF_POLL, "x\ny\n");
  EXPECT_EQ(rsock_new_data(&s), 0);
  EXPECT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_NEWDATA, "b\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "b\n");
}

TEST_F(RsockTest, LineLongerThanTheBufferIsCutAndItsRestDiscarded) {
  std::string line(120, 'x');
  for (int i = 0; i < 120; ++i) line[i] = static_cast<char>('a' + i % 26);
  // The overlong line ends in the second segment: the discarding goes on
  // across calls.
  begin_call(APPF_NEWDATA, line.substr(0, 70));
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_WAITING);
  begin_call(APPF_NEWDATA, line.substr(70) + "\nnext\n");
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), line.substr(0, 49));
  ASSERT_EQ(rsock_read_to(&s, '\n'), RSOCK_DONE);
  EXPECT_EQ(piece(), "next\n");
}

TEST_F(RsockTest, EmptySendsAreDoneAtOnce) {
  begin_call(APPF_POLL);
  EXPECT_EQ(rsock_send(&s, reinterpret_cast<const u8*>("x"), 0), RSOCK_DONE);
  EXPECT_EQ(rsock_generate_send(&s, nullptr, nullptr), RSOCK_DONE);
  EXPECT_EQ(app_send_len, 0);
  EXPECT_EQ(s.op_step, 0);
}

TEST_F(RsockTest, SendPacesALongRangeOneChunkPerAcknowledgement) {
  const std::string data = "0123456789abcdefghijKLMNO";  // 25 bytes, mss 10
  const u8* p = reinterpret_cast<const u8*>(data.data());
  auto step = [&](u8 flags) {
    begin_call(flags);
    return rsock_send(&s, p, static_cast<u16>(data.size()));
  };
  ASSERT_EQ(step(APPF_POLL), RSOCK_WAITING);
  EXPECT_EQ(queued(), "0123456789");
  // A poll while the chunk is in flight sends nothing.
  ASSERT_EQ(step(APPF_POLL), RSOCK_WAITING);
  EXPECT_EQ(queued(), "");
  ASSERT_EQ(step(APPF_REXMIT), RSOCK_WAITING);
  EXPECT_EQ(queued(), "0123456789");
  ASSERT_EQ(step(APPF_ACKED), RSOCK_WAITING);
  EXPECT_EQ(queued(), "abcdefghij");
  // The peer's window shrinks: the acknowledgement still covers the ten
  // bytes sent, and the next chunk follows the new mss.
  conn.mss = 4;
  ASSERT_EQ(step(APPF_ACKED), RSOCK_WAITING);
  EXPECT_EQ(queued(), "KLMN");
  ASSERT_EQ(step(APPF_ACKED | APPF_NEWDATA), RSOCK_WAITING);
  EXPECT_EQ(queued(), "O");
  ASSERT_EQ(step(APPF_ACKED), RSOCK_DONE);
  EXPECT_EQ(queued(), "");
  EXPECT_EQ(s.rs_state, RSOCK_NONE);
  EXPECT_EQ(s.op_step, 0);
}

TEST_F(RsockTest, SendWaitsOutAZeroWindow) {
  const std::string data = "hello";
  const u8* p = reinterpret_cast<const u8*>(data.data());
  conn.mss = 0;
  begin_call(APPF_POLL);
  ASSERT_EQ(rsock_send(&s, p, 5), RSOCK_WAITING);
  EXPECT_EQ(queued(), "");
  conn.mss = 10;
  begin_call(APPF_POLL);
  ASSERT_EQ(rsock_send(&s, p, 5), RSOCK_WAITING);
  EXPECT_EQ(queued(), "hello");
  begin_call(APPF_ACKED);
  EXPECT_EQ(rsock_send(&s, p, 5), RSOCK_DONE);
}

// Writes its piece at app_data like the web server's file sender; counts
// its calls.
struct gen_state {
  std::string piece;
  int calls = 0;
};
u16 gen(void* arg) {
  auto* g = static_cast<gen_state*>(arg);
  ++g->calls;
  std::memcpy(app_data, g->piece.data(), g->piece.size());
  return static_cast<u16>(g->piece.size());
}

TEST_F(RsockTest, GeneratorIsAskedAgainForARetransmissionOnly) {
  gen_state g{"status row", 0};
  begin_call(APPF_POLL);
  ASSERT_EQ(rsock_generate_send(&s, gen, &g), RSOCK_WAITING);
  EXPECT_EQ(queued(), "status row");
  EXPECT_EQ(g.calls, 1);
  begin_call(APPF_POLL);
  ASSERT_EQ(rsock_generate_send(&s, gen, &g), RSOCK_WAITING);
  EXPECT_EQ(queued(), "");
  EXPECT_EQ(g.calls, 1);
  // The packet buffer was reused in between.
  std::memset(pkt_buf, '#', sizeof pkt_buf);
  begin_call(APPF_REXMIT);
  ASSERT_EQ(rsock_generate_send(&s, gen, &g), RSOCK_WAITING);
  EXPECT_EQ(queued(), "status row");
  EXPECT_EQ(g.calls, 2);
  begin_call(APPF_ACKED);
  EXPECT_EQ(rsock_generate_send(&s, gen, &g), RSOCK_DONE);
  EXPECT_EQ(g.calls, 2);
}

TEST_F(RsockTest, GeneratedPieceLongerThanMssGoesOutWhole) {
  gen_state g{"ABCDEFGHIJklmnopqrstUV", 0};
  std::string sent;
  u8 r = RSOCK_WAITING;
  u8 flags = APPF_POLL;
  for (int i = 0; i < 10 && r == RSOCK_WAITING; ++i) {
    std::memset(pkt_buf, '#', sizeof pkt_buf);
    begin_call(flags);
    r = rsock_generate_send(&s, gen, &g);
    sent += queued();
    flags = APPF_ACKED;
  }
  EXPECT_EQ(r, RSOCK_DONE);
  EXPECT_EQ(sent, g.piece);
}

// A handler routine in the resume-point convention: greet, then echo one
// line, with the steps in the record only.
struct echo_conn {
  rsock s;
  u8 buf[16];
};
const u8 hello[] = {'h', 'i', '\n'};
u8 echo_handler(echo_conn* c) {
  RSOCK_BEGIN(c->s.owner_step);
  RSOCK_AWAIT(c->s.owner_step, 1, rsock_send(&c->s, hello, sizeof hello));
  RSOCK_AWAIT(c->s.owner_step, 2, rsock_read_to(&c->s, '\n'));
  RSOCK_AWAIT(c->s.owner_step, 3, rsock_send(&c->s, c->buf, rsock_data_len(&c->s)));
  RSOCK_END(c->s.owner_step);
}

TEST_F(RsockTest, HandlerResumesAtTheStepItWaitedAt) {
  echo_conn c{};
  rsock_init(&c.s, c.buf, sizeof c.buf);
  begin_call(APPF_CONNECTED);
  ASSERT_EQ(echo_handler(&c), RSOCK_WAITING);
  EXPECT_EQ(queued(), "hi\n");
  EXPECT_EQ(c.s.owner_step, 1);
  begin_call(APPF_ACKED);
  ASSERT_EQ(echo_handler(&c), RSOCK_WAITING);
  EXPECT_EQ(c.s.owner_step, 2);
  begin_call(APPF_NEWDATA, "ping\n");
  ASSERT_EQ(echo_handler(&c), RSOCK_WAITING);
  EXPECT_EQ(queued(), "ping\n");
  EXPECT_EQ(c.s.owner_step, 3);
  begin_call(APPF_ACKED);
  EXPECT_EQ(echo_handler(&c), RSOCK_DONE);
  EXPECT_EQ(c.s.owner_step, 0);
  // An unknown step ends the routine at once.
  c.s.owner_step = 77;
  EXPECT_EQ(echo_handler(&c), RSOCK_DONE);
  EXPECT_EQ(c.s.owner_step, 0);
}

}  // namespace
