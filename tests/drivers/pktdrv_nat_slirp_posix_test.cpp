// The NAT link over the real libslirp, inside the test's process: libslirp
// answers ARP and DHCP itself, so these exchanges open no host socket. What
// goes out through the host's sockets is tested end to end, in a network
// namespace of its own (tests/e2e/link_nat.sh).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "drivers/pktdrv_nat.h"
#include "drivers/pktdrv_nat_slirp_posix.h"
#include "netsvc/dhcp.h"
#include "netsvc/dns.h"
#include "tests/support/net_fixture.h"

namespace {

class PktdrvNatTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The built-in configuration, with nothing learned yet.
    netmask = net_ip(255, 255, 255, 0);
    router_addr = net_ip(192, 168, 0, 1);
    arp_table = {};
    ASSERT_TRUE(pktdrv_nat_set_forwards({}));
    pktdrv_start(pktdrv_config{&pktdrv_nat_link, "velmora", nullptr});
    netf_run();
    forget();
  }
  void TearDown() override {
    (void)ek_queue_event(pktdrv_process.id, EK_EV_EXIT, nullptr);
    netf_run();
    NetTest::TearDown();
  }

  // Runs the system until libslirp has nothing more to say (bounded).
  static void settle() {
    for (int i = 0; i < 50; ++i) {
      (void)ek_run_once();
      netf_run();
    }
  }

  // Sends an IPv4 packet to dst the way the stack does, so that its first
  // frame is the ARP request for the next hop.
  static void send_to(ip_addr dst) {
    netf_ip ip;
    ip.src = host_addr;
    ip.dst = dst;
    ip.proto = NET_PROTO_UDP;
    netf_bytes p = netf_ipv4(ip, netf_udp(1024, 9, {}));
    std::memcpy(pkt_buf + NET_IP, p.data(), p.size());
    pkt_len = static_cast<u16>(p.size());
    pktdrv_output(pkt_buf + NET_IP, static_cast<u16>(p.size()), nullptr, 0);
    settle();
  }

  static const arp_entry* learned(ip_addr a) {
    for (const arp_entry& e : arp_table) {
      if (net_ip_eq(e.addr, a)) return &e;
    }
    return nullptr;
  }
};

TEST_F(PktdrvNatTest, TheBuiltInRouterAnswersFromOutsideTheVirtualNetwork) {
  ASSERT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 11)));
  EXPECT_EQ(0, std::memcmp(eth_addr, PKTDRV_NAT_HW, 6));
  // The host's own address is off our network, so it goes by the built-in
  // router, 192.168.0.1: libslirp's DNS address, which it answers ARP for.
  send_to(PKTDRV_NAT_HOST);
  const arp_entry* router = learned(net_ip(192, 168, 0, 1));
  ASSERT_NE(router, nullptr);
  const u8 none[6] = {};
  EXPECT_NE(0, std::memcmp(router->hw_addr, none, 6));
  EXPECT_NE(0, std::memcmp(router->hw_addr, PKTDRV_NAT_HW, 6));

  // A router libslirp does not have stays silent.
  router_addr = net_ip(192, 168, 0, 9);
  send_to(net_ip(192, 168, 0, 2));
  EXPECT_EQ(learned(router_addr), nullptr);
}

TEST_F(PktdrvNatTest, TheDhcpClientConfiguresItselfFromTheNat) {
  dns_start(nullptr);
  dhcp = dhcp_client{};
  netf_run();
  char status[17] = {};
  netf_app& app = netf_app_launch("DHCP");
  app.answer = [](netf_app&) { (void)dhcp_run(); };
  netf_as(app, [&] { ASSERT_NE(dhcp_init(status), nullptr); });
  netf_as(app, [] { dhcp_request(); });
  for (int i = 0; i < 200 && dhcp.state != DHCP_ACKED; ++i) {
    (void)ek_run_once();
    netf_run();
  }
  ASSERT_EQ(dhcp.state, DHCP_ACKED);
  EXPECT_STREQ(status, "Configured.");
  EXPECT_TRUE(net_ip_eq(host_addr, PKTDRV_NAT_DHCP_FIRST));
  EXPECT_TRUE(net_ip_eq(netmask, PKTDRV_NAT_NETMASK));
  EXPECT_TRUE(net_ip_eq(router_addr, PKTDRV_NAT_HOST)) << "libslirp gives its host address as the router";
  ASSERT_NE(dns_server(), nullptr);
  EXPECT_TRUE(net_ip_eq(*dns_server(), PKTDRV_NAT_DNS));
  netf_app_exit(app);
  netf_run();
}

bool readable(plat_wait_handle h) {
  pollfd p{static_cast<int>(h.raw), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// The main loop sleeps on the link's handle: it must be ready while an
// answer waits, even for a frame sent outside the driver's own poll (a
// tick's retransmission, an application's first packet), and not once all
// is done, or the loop would never sleep.
TEST_F(PktdrvNatTest, TheWaitHandleIsReadyWhileThereIsWorkAndOnlyThen) {
  settle();
  const plat_wait_handle h = pktdrv_nat_link.wait_handle();
  EXPECT_FALSE(readable(h)) << "idle";

  ASSERT_EQ(pktdrv_nat_link.send(netf_arp_request(PKTDRV_NAT_HW, host_addr, PKTDRV_NAT_DNS)), 0);
  EXPECT_TRUE(readable(h)) << "libslirp's answer waits";

  std::span<const u8> frame;
  u32 wire_len = 0;
  ASSERT_EQ(pktdrv_nat_link.read(&frame, &wire_len), 1);
  ASSERT_GE(frame.size(), 22u);
  EXPECT_EQ((frame[12] << 8) | frame[13], NET_ETHTYPE_ARP);
  EXPECT_EQ(frame[21], 2) << "an ARP reply";
  EXPECT_EQ(0, std::memcmp(frame.data(), PKTDRV_NAT_HW, 6));
  EXPECT_EQ(pktdrv_nat_link.read(&frame, &wire_len), 0);
  EXPECT_FALSE(readable(h)) << "all done";
}

TEST_F(PktdrvNatTest, FramesWaitInOrderAndTheSurplusIsDropped) {
  netf_bytes f(60, 0);
  for (int i = 0; i < PKTDRV_NAT_QUEUE + 2; ++i) {
    f[0] = static_cast<u8>(i);
    pktdrv_nat_deliver(f);
  }
  EXPECT_EQ(pktdrv_nat_dropped(), 2u);
  netf_bytes big(1000, 0xEE);
  for (int i = 0; i < PKTDRV_NAT_QUEUE; ++i) {
    std::span<const u8> frame;
    u32 wire_len = 0;
    ASSERT_EQ(pktdrv_nat_link.read(&frame, &wire_len), 1) << i;
    EXPECT_EQ(frame[0], i);
    EXPECT_EQ(wire_len, 60u);
    if (i == 0) pktdrv_nat_deliver(big);  // into the room the first read made
  }
  // Longer than a frame: kept cut and told at its length, so the driver
  // drops it rather than take it cut.
  std::span<const u8> frame;
  u32 wire_len = 0;
  ASSERT_EQ(pktdrv_nat_link.read(&frame, &wire_len), 1);
  EXPECT_EQ(wire_len, 1000u);
  EXPECT_EQ(frame.size(), NET_BUF_SIZE);
  EXPECT_EQ(pktdrv_nat_link.read(&frame, &wire_len), 0);
  forget();  // the drop's log line
}

TEST_F(PktdrvNatTest, AHostPortAlreadyTakenFailsTheOpenInOneLine) {
  // Taken by a listening socket of the test's own on the loopback; nothing
  // connects to it.
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const u16 port = ntohs(a.sin_port);

  const pktdrv_nat_forward f[] = {{port, 80}};
  ASSERT_TRUE(pktdrv_nat_set_forwards(f));
  pktdrv_nat_link.close();
  u8 hw[6];
  const char* failed = pktdrv_nat_link.open(pktdrv_open_arg{nullptr, NET_IP_ANY, "velmora"}, hw);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(std::string(failed),
            "cannot forward host port " + std::to_string(port) + " to Velmora's port 80: the port is already taken\n");
  close(taken);
  ASSERT_TRUE(pktdrv_nat_set_forwards({}));
}

}  // namespace
