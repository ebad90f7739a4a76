// The packet driver over the memory link: opening by the command-line
// address, the receive path at one frame per poll, the output path, and the
// exits on every failure of the link.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drivers/pktdrv.h"
#include "kernel/check.h"
#include "drivers/pktdrv_mem.h"
#include "tests/support/net_fixture.h"

namespace {

using PktdrvTest = NetTest;

bool logged(const std::string& line) { return std::find(netf_log.begin(), netf_log.end(), line) != netf_log.end(); }

TEST_F(PktdrvTest, StartOpensTheLinkForTheArgumentsAddress) {
  // The wire's boot started the driver for NETF_ADAPTER.
  EXPECT_TRUE(pktdrv_mem_is_open());
  EXPECT_TRUE(net_ip_eq(pktdrv_mem_opened_addr(), net_ip(10, 10, 0, 1)));

  // Published again with another argument: the old link is closed and the
  // new one opened, and its hardware address becomes ours.
  const u8 other_hw[6] = {0x02, 0x76, 0x6d, 0x00, 0x00, 0x42};
  pktdrv_mem_reset(other_hw);
  pktdrv_start(pktdrv_config{&pktdrv_mem_link, "velmora", "192.168.7.9"});
  netf_run();
  EXPECT_TRUE(pktdrv_mem_is_open());
  EXPECT_TRUE(net_ip_eq(pktdrv_mem_opened_addr(), net_ip(192, 168, 7, 9)));
  EXPECT_EQ(0, std::memcmp(eth_addr, other_hw, 6));
  EXPECT_TRUE(logged("wpcap_init: cmdline address: 192.168.7.9"));
  forget();

  // Told to exit, it closes the link and ends.
  ASSERT_EQ(ek_queue_event(pktdrv_process.id, EK_EV_EXIT, nullptr), 0);
  netf_run();
  EXPECT_FALSE(pktdrv_mem_is_open());
  EXPECT_EQ(ek_find_process(PKTDRV_SERVICE_NAME), EK_ID_ALL);
}

// One frame per kernel run step, and while it takes one the main loop is
// told that more may wait.
TEST_F(PktdrvTest, OneFramePerRunStep) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  for (u16 seq : {1, 2}) {
    netf_bytes f = netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP, netf_ipv4(h, netf_icmp_echo(8, 7, seq, {})));
    ASSERT_TRUE(pktdrv_mem_queue(f, static_cast<u32>(f.size())));
  }
  for (u16 seq : {1, 2}) {
    (void)ek_run_once();
    ASSERT_EQ(netf_sent.size(), 1u) << seq;
    EXPECT_EQ(netf_sent[0].get16(NET_TRANSPORT + 6), seq);
    EXPECT_TRUE(pktdrv_frame_waiting());
    forget();
  }
  (void)ek_run_once();
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_FALSE(pktdrv_frame_waiting());
}

// An echo request frame of exactly `frame_len` bytes from the peer.
netf_bytes ping_frame(std::size_t frame_len) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  netf_bytes data(frame_len - NET_ETH_HLEN - NET_IP_HLEN - 8, 0x5A);
  return netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP, netf_ipv4(h, netf_icmp_echo(8, 1, 1, data)));
}

void receive(const netf_bytes& frame) { pktdrv_mem_receive(frame); }

// The capture kept `captured` bytes of a frame that was wire_len long.
void receive_cut(const netf_bytes& frame, std::size_t captured, u32 wire_len) {
  pktdrv_mem_receive(std::span<const u8>(frame.data(), captured), wire_len);
}

TEST_F(PktdrvTest, ReceivedFramesReachTheStackByType) {
  const u8 stranger[6] = {0x02, 0, 0, 0, 0, 0x33};
  receive(netf_arp_request(stranger, net_ip(10, 10, 0, 5), NETF_HOST));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_ARP_FRAME_LEN);
  EXPECT_EQ(netf_sent[0].get16(20), 2);  // the reply, sent by the driver itself
  EXPECT_EQ(0, std::memcmp(netf_sent[0].bytes.data(), stranger, 6));

  forget();
  receive(ping_frame(100));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].at(NET_ICMP_TYPE), 0);

  forget();
  netf_bytes other = ping_frame(100);
  other[NET_ETH_TYPE] = 0x86;  // IPv6
  other[NET_ETH_TYPE + 1] = 0xDD;
  receive(other);
  EXPECT_TRUE(netf_sent.empty());
}

TEST_F(PktdrvTest, FramesThatAreNotForUsAreDropped) {
  // Sent from the adapter's own address: the host's own kernel sends with it.
  netf_bytes own = netf_arp_request(NETF_OWN_MAC, net_ip(10, 10, 0, 1), NETF_HOST);
  receive(own);
  netf_bytes own_ip = ping_frame(100);
  std::memcpy(own_ip.data() + NET_ETH_SRC, NETF_OWN_MAC, 6);
  receive(own_ip);
  EXPECT_TRUE(netf_sent.empty());

  // Longer on the wire than a frame: skipped, whatever the capture kept.
  netf_bytes big = ping_frame(801);
  receive(big);
  receive_cut(big, NET_BUF_SIZE, 801);
  EXPECT_TRUE(netf_sent.empty());

  // Cut short by the capture, or shorter than an Ethernet header.
  netf_bytes cut = ping_frame(100);
  receive_cut(cut, 60, 100);
  receive_cut(cut, 13, 13);
  receive_cut(cut, NET_ETH_HLEN, NET_ETH_HLEN);
  EXPECT_TRUE(netf_sent.empty());

  // Exactly one frame's size is taken.
  receive(ping_frame(NET_BUF_SIZE));
  ASSERT_EQ(netf_sent.size(), 1u);
  EXPECT_EQ(netf_sent[0].bytes.size(), NET_BUF_SIZE);
  forget();
}

TEST_F(PktdrvTest, OutputGathersTheApplicationsPayloadBehindTheHeaders) {
  // A TCP segment as tcpip_output hands it over: the 40 header bytes in
  // pkt_buf, the payload in the application's own memory.
  std::array<u8, 300> payload{};
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<u8>(i * 7);
  netf_tcp t;
  t.flags = TCP_ACK | TCP_PSH;
  netf_ip ip;
  ip.src = NETF_HOST;
  ip.dst = NETF_PEER;
  netf_bytes packet = netf_tcp_packet(ip, t, payload);
  std::memset(pkt_buf, 0, sizeof pkt_buf);
  std::memcpy(pkt_buf + NET_IP, packet.data(), NET_TCPIP_HLEN);
  pkt_len = static_cast<u16>(packet.size());

  pktdrv_output(pkt_buf + NET_IP, NET_TCPIP_HLEN, payload.data(), payload.size());
  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& f = netf_sent[0];
  ASSERT_EQ(f.bytes.size(), NET_TCP_DATA + payload.size());
  EXPECT_EQ(0, std::memcmp(f.bytes.data(), NETF_PEER_MAC, 6));
  EXPECT_EQ(0, std::memcmp(f.bytes.data() + NET_ETH_SRC, NETF_OWN_MAC, 6));
  EXPECT_EQ(f.get16(NET_ETH_TYPE), NET_ETHTYPE_IP);
  EXPECT_EQ(0, std::memcmp(f.bytes.data() + NET_IP, packet.data(), packet.size()));

  // One that would not fit the frame is not sent at all.
  forget();
  std::array<u8, NET_BUF_SIZE> too_much{};
  pkt_len = static_cast<u16>(NET_TCPIP_HLEN + too_much.size());
  pktdrv_output(pkt_buf + NET_IP, NET_TCPIP_HLEN, too_much.data(), too_much.size());
  EXPECT_TRUE(netf_sent.empty());
}

// Every failure ends the program with status 1, after the exit hook has
// given the console back (the messages themselves are checked end to end).
void death_exit_hook() { std::fputs("exit hook ran\n", stderr); }
int failing_sink(std::span<const u8>) { return -1; }

using PktdrvDeathTest = NetTest;

TEST_F(PktdrvDeathTest, EveryFailureOfTheLinkEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = [](const char* adapter) {
    pktdrv_start(pktdrv_config{&pktdrv_mem_link, "velmora", adapter});
    netf_run();
  };
  struct row {
    const char* what;
    std::function<void()> fail;
  };
  const row rows[] = {
      {"no argument", [&] { start(nullptr); }},
      {"not an address", [&] { start("10.10.0"); }},
      {"the open fails", [&] {
         pktdrv_mem_fail_open(PKTDRV_MSG_NO_INTERFACE);
         start("10.10.0.1");
       }},
      {"a read fails", [] {
         pktdrv_mem_fail_read(true);
         (void)ek_run_once();
       }},
      {"a send fails", [] {
         pktdrv_mem_set_sink(failing_sink);
         receive(ping_frame(100));
       }},
  };
  for (const row& r : rows) {
    EXPECT_EXIT(
        {
          ek_set_exit_hook(death_exit_hook);
          r.fail();
        },
        ::testing::ExitedWithCode(1), "exit hook ran")
        << r.what;
  }
}

}  // namespace
