// The TAP link's frame path, with a socketpair's end in place of the
// device: datagrams keep frame boundaries as a TAP descriptor does. The
// driver runs on it as on a real device; the test is the host's side.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/pktdrv.h"
#include "kernel/check.h"
#include "drivers/pktdrv_tap.h"
#include "tests/support/net_fixture.h"

namespace {

constexpr const char* TAP_NAME = "vtap0";

class PktdrvTapTest : public NetTest {
 protected:
  int host = -1;  // the host kernel's side of the device
  u8 hw[6] = {};

  void SetUp() override {
    NetTest::SetUp();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv), 0);
    host = sv[1];
    pktdrv_tap_adopt(sv[0]);
    pktdrv_start(pktdrv_config{&pktdrv_tap_link, "velmora", TAP_NAME});
    netf_run();
    pktdrv_tap_hw_address(TAP_NAME, hw);
    forget();
  }
  void TearDown() override {
    if (ek_find_process(PKTDRV_SERVICE_NAME) != EK_ID_ALL) {
      (void)ek_queue_event(pktdrv_process.id, EK_EV_EXIT, nullptr);
      netf_run();
    }
    if (host >= 0) close(host);
    NetTest::TearDown();
  }

  void host_sends(const netf_bytes& frame) {
    ASSERT_EQ(write(host, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    (void)ek_run_once();
  }
  // The next frame Velmora wrote to the device; empty when none waits.
  netf_bytes host_reads() {
    netf_bytes f(2048);
    const ssize_t n = read(host, f.data(), f.size());
    f.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return f;
  }
};

netf_bytes host_ping(const u8* to_mac, std::size_t frame_len) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  netf_bytes data(frame_len - NET_ETH_HLEN - NET_IP_HLEN - 8, 0x5A);
  return netf_eth(to_mac, NETF_PEER_MAC, NET_ETHTYPE_IP, netf_ipv4(h, netf_icmp_echo(8, 3, 1, data)));
}

TEST_F(PktdrvTapTest, TheHostReachesVelmoraByItsOwnHardwareAddress) {
  EXPECT_EQ(0, std::memcmp(eth_addr, hw, 6));
  EXPECT_EQ(hw[0] & 0x03, 0x02) << "locally administered, unicast";

  host_sends(netf_arp_request(NETF_PEER_MAC, NETF_PEER, NETF_HOST));
  netf_bytes reply = host_reads();
  ASSERT_EQ(reply.size(), NET_ARP_FRAME_LEN);
  EXPECT_EQ(0, std::memcmp(reply.data(), NETF_PEER_MAC, 6));
  EXPECT_EQ(0, std::memcmp(reply.data() + NET_ETH_SRC, hw, 6));
  EXPECT_EQ(reply[21], 2) << "an ARP reply";
  EXPECT_EQ(0, std::memcmp(reply.data() + 22, hw, 6)) << "with our address as the sender's";

  host_sends(host_ping(hw, 100));
  reply = host_reads();
  ASSERT_EQ(reply.size(), 100u);
  EXPECT_EQ(reply[NET_ICMP_TYPE], 0);
  EXPECT_TRUE(host_reads().empty()) << "one answer each";
  (void)ek_run_once();
  EXPECT_FALSE(pktdrv_frame_waiting());
}

TEST_F(PktdrvTapTest, FramesAreReadOneByOneWithTheirLengthOnTheWire) {
  // The device hands over whole frames; the link keeps one byte more than
  // pkt_buf, so a longer frame shows as longer (and the driver drops it)
  // instead of passing for one that fits.
  for (std::size_t len : {60u, 800u, 801u, 1514u}) {
    const netf_bytes sent = host_ping(hw, len);
    ASSERT_EQ(write(host, sent.data(), sent.size()), static_cast<ssize_t>(len));
  }
  for (std::size_t len : {60u, 800u, 801u, 1514u}) {
    std::span<const u8> frame;
    u32 wire_len = 0;
    ASSERT_EQ(pktdrv_tap_link.read(&frame, &wire_len), 1) << len;
    EXPECT_GE(wire_len, len <= NET_BUF_SIZE ? len : NET_BUF_SIZE + 1u) << len;
    EXPECT_EQ(frame.size(), len <= NET_BUF_SIZE ? len : NET_BUF_SIZE) << len;
  }
  std::span<const u8> frame;
  u32 wire_len = 0;
  EXPECT_EQ(pktdrv_tap_link.read(&frame, &wire_len), 0) << "nothing waits";

  host_sends(host_ping(hw, 801));
  EXPECT_TRUE(host_reads().empty());
  host_sends(host_ping(hw, NET_BUF_SIZE));
  EXPECT_EQ(host_reads().size(), NET_BUF_SIZE);
}

using PktdrvTapDeathTest = PktdrvTapTest;

TEST_F(PktdrvTapDeathTest, ADeviceThatFailsASendEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  close(host);
  host = -1;
  EXPECT_EXIT(
      {
        ek_set_exit_hook([] { std::fputs("exit hook ran\n", stderr); });
        // A device has no SIGPIPE; the socketpair standing in for it has.
        std::signal(SIGPIPE, SIG_IGN);
        // Anything sent now meets a device with nobody behind it.
        netf_bytes p = netf_tcp_packet(netf_ip{}, netf_tcp{});
        std::memcpy(pkt_buf + NET_IP, p.data(), p.size());
        pkt_len = static_cast<u16>(p.size());
        arp_learn(NETF_PEER, NETF_PEER_MAC);
        pktdrv_output(pkt_buf + NET_IP, static_cast<u16>(p.size()), nullptr, 0);
      },
      ::testing::ExitedWithCode(1), "exit hook ran");
}

TEST(PktdrvTapName, TheHostsRulesForDeviceNames) {
  struct row {
    const char* name;
    bool ok;
  } rows[] = {
      {"tap0", true},           {"velmora-tap.1_x", true}, {"...", true},   {"a234567890123456", false},
      {"", false},              {".", false},              {"..", false},   {"a/b", false},
      {"a:b", false},           {"a b", false},            {"tap%d", false}, {"tap\x1b", false},
      {"t\xc3\xa4p", false},
  };
  for (const row& r : rows) EXPECT_EQ(pktdrv_tap_name_ok(r.name), r.ok) << "'" << r.name << "'";
  EXPECT_FALSE(pktdrv_tap_name_ok(nullptr));

  u8 a[6];
  u8 again[6];
  u8 b[6];
  pktdrv_tap_hw_address("tap0", a);
  pktdrv_tap_hw_address("tap0", again);
  pktdrv_tap_hw_address("tap1", b);
  EXPECT_EQ(0, std::memcmp(a, again, 6)) << "the same on every run";
  EXPECT_NE(0, std::memcmp(a, b, 6)) << "another device, another address";
}

}  // namespace
