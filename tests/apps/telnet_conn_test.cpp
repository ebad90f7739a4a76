// The Telnet connection layer over the real stack, with the scripted peer as
// the host: a test program hands every application call to telnet_appcall
// and writes down what the layer tells it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/telnet/telnet_conn.h"
#include "net/tcpip.h"
#include "tests/support/peer_fixture.h"

namespace {

std::vector<std::string> heard;

void heard_connected(telnet_state*) { heard.emplace_back("connected"); }
void heard_closed(telnet_state*) { heard.emplace_back("closed"); }
void heard_aborted(telnet_state*) { heard.emplace_back("aborted"); }
void heard_timedout(telnet_state*) { heard.emplace_back("timed out"); }
void heard_sent(telnet_state*) { heard.emplace_back("sent"); }
void heard_received(telnet_state*, const u8* data, u16 len) {
  heard.push_back("received " + std::string(reinterpret_cast<const char*>(data), len));
}
constexpr telnet_callbacks heard_callbacks = {heard_connected, heard_closed, heard_aborted,
                                              heard_timedout,  heard_sent,   heard_received};

std::string bytes(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26 + (i / 26 % 2) * ('A' - 'a'));
  return s;
}

class TelnetLayer : public PeerTest {
 protected:
  netf_app* app = nullptr;
  telnet_state st{};
  std::string buf;  // the queued bytes, borrowed by the layer

  void SetUp() override {
    PeerTest::SetUp();
    heard.clear();
    st = telnet_state_record(&heard_callbacks);
    app = &netf_app_launch("Telnet layer");
    app->answer = [this](netf_app&) { telnet_appcall(&st); };
  }

  tcp_conn* connect(u16 port = 23) {
    tcp_conn* c = nullptr;
    netf_as(*app, [&] {
      c = tcpip_connect(&NETF_PEER, net_htons(port), &st);
      if (c != nullptr) telnet_attach(&st, c);
    });
    return c;
  }

  bool send(const std::string& text) {
    buf = text;
    return telnet_send(&st, reinterpret_cast<const u8*>(buf.data()), static_cast<u16>(buf.size()));
  }

  std::vector<std::size_t> segment_sizes() const {
    std::vector<std::size_t> n;
    for (const std::string& s : peer_current()->segments) n.push_back(s.size());
    return n;
  }

  // Connected, the peer holding its acknowledgements, and a buffer of n
  // bytes queued whose first segment has gone out and waits.
  void first_segment_held(std::size_t n) {
    ASSERT_NE(connect(), nullptr);
    ASSERT_TRUE(run(R"(
      accept 23
      acks off
    )"));
    buf = bytes(n);
    ASSERT_FALSE(telnet_send(&st, reinterpret_cast<const u8*>(buf.data()), static_cast<u16>(buf.size())));
    run("wait 1000");
    ASSERT_EQ(segment_sizes(), std::vector<std::size_t>{746});
  }
};

TEST_F(TelnetLayer, BufferGoesOutInSegmentsOfTheMssAndIsSentOnceAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(first_segment_held(2000));
  const std::string data = buf;
  EXPECT_EQ(heard, std::vector<std::string>{"connected"});
  const u8 other[] = "refused";
  EXPECT_TRUE(telnet_send(&st, other, sizeof other)) << "a second buffer while one is queued";
  run(R"(
    ack
    wait 1000
    ack
    wait 1000
  )");
  EXPECT_EQ(segment_sizes(), (std::vector<std::size_t>{746, 746, 508}));
  EXPECT_EQ(heard, std::vector<std::string>{"connected"}) << "sent before the last acknowledgement";
  run("ack");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "sent"}));
  EXPECT_FALSE(telnet_busy(&st));
  ASSERT_TRUE(peer_expect(data));
  run(R"(
    wait 2000
    expect nothing
  )");
  EXPECT_EQ(heard.size(), 2u);

  telnet_close(&st);
  run(R"(
    acks on
    expect close
    fin
  )");
  EXPECT_EQ(heard.back(), "closed");
}

TEST_F(TelnetLayer, CloseWhileSendingClosesOnceTheSegmentInFlightIsAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(first_segment_held(2000));
  const std::string data = buf;
  telnet_close(&st);
  // Lost: the retransmission carries the same bytes, and the close waits
  // for their acknowledgement; the rest of the buffer is not sent.
  run("expect repeat");
  ASSERT_EQ(peer_slot(*peer_current())->tcp_state & TCP_STATE_MASK, TCP_ESTABLISHED);
  run("acks on");
  ASSERT_TRUE(peer_expect(data.substr(0, 746)));
  run("expect close");
  EXPECT_EQ(segment_sizes(), (std::vector<std::size_t>{746, 746}));
  EXPECT_TRUE(telnet_busy(&st)) << "the buffer stays queued while the connection closes";
  run("fin");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "closed"}));
  EXPECT_FALSE(telnet_busy(&st)) << "the buffer went with its connection";
}

TEST_F(TelnetLayer, SendQueuedBeforeConnectingGoesOutWhenConnected) {
  ASSERT_FALSE(send("hello\r\n"));
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 23
    expect "hello\r\n"
  )");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "sent"}));
  run(R"(
    fin
    expect close
  )");
  EXPECT_EQ(heard.back(), "closed");
}

TEST_F(TelnetLayer, CommandBytesArePassedOnAndNeverAnswered) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 23
    send "\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0login: "
    wait 3000
    expect nothing
  )");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "received \xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0login: "}));
  // The peer's last bytes come with its FIN, before the close is told.
  run(R"(
    send "bye\r\n" fin
    expect close
  )");
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[2], "received bye\r\n");
  EXPECT_EQ(heard[3], "closed");
}

TEST_F(TelnetLayer, BufferOfAResetConnectionIsNeverSentOnTheNext) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 23 as first
    acks off
  )");
  ASSERT_FALSE(send("for the first host\r\n"));
  run(R"(
    expect "for the first host\r\n"
    rst
  )");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "aborted"}));
  EXPECT_FALSE(telnet_busy(&st));

  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 23 as second
    wait 3000
    expect nothing
  )");
  EXPECT_TRUE(peer_current()->segments.empty());
  EXPECT_EQ(heard.back(), "connected");
  // A new buffer goes out on it as usual.
  ASSERT_FALSE(send("next\r\n"));
  run(R"(
    acks on
    expect "next\r\n"
    rst
  )");
  EXPECT_EQ(heard.back(), "aborted");
}

TEST_F(TelnetLayer, SegmentKeepsItsLengthWhenThePeersWindowShrinks) {
  ASSERT_NO_FATAL_FAILURE(first_segment_held(1000));
  const std::string data = buf;
  // Data of the peer's with a small window, while the segment is in flight:
  // the call it makes must not shorten what the acknowledgement counts.
  run(R"(
    window 100
    send "x"
    window 65535
    acks on
    wait 3000
  )");
  ASSERT_TRUE(peer_expect(data));
  EXPECT_EQ(heard.back(), "sent");
  run(R"(
    rst
  )");
}

TEST_F(TelnetLayer, ConnectionReplacedByANewerOneIsClosedAndKeepsItsBuffer) {
  ASSERT_NE(connect(), nullptr);
  run(R"(
    accept 23 as old
    acks off
  )");
  ASSERT_FALSE(send("meant for the old one\r\n"));
  run(R"(expect "meant for the old one\r\n")");
  ASSERT_NE(connect(), nullptr);
  run("accept 23 as new");
  EXPECT_FALSE(telnet_busy(&st)) << "the old connection's line waits for the new one";
  // The old one's next call closes it; nothing of it reaches the layer.
  run(R"(
    on old
    send "late"
    acks on
    expect close
    fin
    on new
    wait 2000
    expect nothing
  )");
  EXPECT_EQ(heard, (std::vector<std::string>{"connected", "connected"}));
  telnet_close(&st);
  run(R"(
    expect close
    fin
  )");
  EXPECT_EQ(heard.back(), "closed");
}

}  // namespace
