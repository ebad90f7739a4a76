/*
 * Drives the DHCP client with crafted replies and checks both the messages it sends and the
 * addresses it sets. One test feeds the reply parser directly; the others run the client as a
 * process on the test wire. There a request sends a DISCOVER, whose transaction id is read back
 * and put into the OFFER, and the REQUEST that follows is answered with an ACK or a NAK. The
 * client's state lives in the global dhcp, which outlasts a window, so the fixture clears it
 * before each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/tcpip.h"
#include "netsvc/dhcp.h"
#include "netsvc/dns.h"
#include "netsvc/rsock.h"
#include "tests/netsvc/dhcp_msg.h"
#include "tests/support/net_frames.h"

namespace {

// The type option comes last and no end option follows, so every cut loses at least part of it and
// must give 0. Only the whole message, 240 fixed bytes and 27 of options, reads as an OFFER.
TEST(DhcpMessage, ReplyCutAnywhereIsReadInsideItsBytesOnly) {
  const netf_bytes full = dhcpm_reply({0x01020304, dhcpm_cat({dhcpm_full_options(), dhcpm_opt_type(DHCP_OFFER)}), 2,
                                       true, DHCPM_OFFERED, false});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Heap copies of exactly n bytes: the sanitizer reports any read past.
    std::vector<u8> cut(full.begin(), full.begin() + static_cast<long>(n));
    dhcp_reply r{};
    u8 type = dhcp_parse_reply(std::span<const u8>(cut.data(), cut.size()), 0x01020304, &r);
    EXPECT_EQ(type, n == full.size() ? DHCP_OFFER : 0) << n << " bytes";
  }
  dhcp_reply r{};
  std::vector<u8> exact(full);
  ASSERT_EQ(dhcp_parse_reply(std::span<const u8>(exact.data(), exact.size()), 0x01020304, &r), DHCP_OFFER);
  EXPECT_EQ(r.found, DHCP_FOUND_NETMASK | DHCP_FOUND_ROUTER | DHCP_FOUND_DNS | DHCP_FOUND_SERVER_ID);
  EXPECT_TRUE(net_ip_eq(r.dns, net_ip(10, 10, 0, 53)));
  EXPECT_TRUE(net_ip_eq(r.yiaddr, DHCPM_OFFERED));
}

// The DHCP process answers each call from the stack with dhcp_run, as its window would, so
// received replies and periodic polls both drive the client. Calls made on its behalf go through
// netf_as, which runs them as that process.
class DhcpTest : public ::testing::Test {
 protected:
  netf_app* app = nullptr;
  char status[17] = {};

  void SetUp() override {
    netf_boot();
    // The offers name this DNS server; with its hardware address known, a packet to it needs no
    // ARP exchange first.
    arp_learn(net_ip(10, 10, 0, 53), NETF_PEER_MAC);
    dns_start(nullptr);
    // Values from an earlier test's offer would otherwise still be here, and
    // FirstOfferWithoutOptionsLeavesZeroes depends on their absence.
    dhcp = dhcp_client{};
    netf_run();
    app = &netf_app_launch("DHCP");
    app->answer = [](netf_app&) { (void)dhcp_run(); };
    netf_as(*app, [&] { ASSERT_NE(dhcp_init(status), nullptr); });
    netf_sent.clear();
  }
  void TearDown() override { netf_shutdown(); }

  // The window closed and opened again: a new process and a new record.
  void reopen() {
    // Unlike SetUp this leaves dhcp as it is, so that a test can see what survives from one window
    // to the next.
    netf_app_exit(*app);
    app = &netf_app_launch("DHCP");
    app->answer = [](netf_app&) { (void)dhcp_run(); };
    netf_as(*app, [&] { ASSERT_NE(dhcp_init(status), nullptr); });
    netf_sent.clear();
  }

  void request() {
    netf_as(*app, [] { dhcp_request(); });
    netf_run();
  }

  // The one message sent since the last look starts an exchange anew: a
  // DISCOVER of a transaction other than old_xid, nothing applied meanwhile.
  // Returns its transaction id.
  u32 expect_new_exchange(u32 old_xid) {
    // EXPECT is used throughout because gtest's ASSERT macros cannot return from a function with a
    // value. The explicit check for an empty list keeps d[0] valid after a failure.
    std::vector<netf_frame> d = dhcpm_take_sent();
    EXPECT_EQ(d.size(), 1u);
    if (d.empty()) return old_xid;
    EXPECT_EQ(dhcpm_type(d[0]), DHCP_DISCOVER);
    EXPECT_NE(dhcpm_xid(d[0]), old_xid);
    EXPECT_EQ(dhcp.state, DHCP_REQUESTED);
    EXPECT_TRUE(net_ip_is_any(host_addr));
    return dhcpm_xid(d[0]);
  }

  // Runs the exchange up to the REQUEST; returns it.
  netf_frame offer_and_take_request(const netf_bytes& offer_options) {
    // The client must be free to start an exchange, since a request made while one runs sends no
    // DISCOVER. The offer echoes the transaction id just sent; offer_options should include the
    // server id, which the REQUEST repeats.
    request();
    std::vector<netf_frame> d = dhcpm_take_sent();
    EXPECT_EQ(d.size(), 1u);
    if (d.empty()) return {};
    dhcpm_receive(dhcpm_reply({dhcpm_xid(d[0]), dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), offer_options})}));
    std::vector<netf_frame> r = dhcpm_take_sent();
    EXPECT_EQ(r.size(), 1u);
    return r.empty() ? netf_frame{} : r[0];
  }
};

TEST_F(DhcpTest, FullExchangeConfiguresTheSystem) {
  request();
  EXPECT_TRUE(net_ip_is_any(host_addr));
  std::vector<netf_frame> d = dhcpm_take_sent();
  ASSERT_EQ(d.size(), 1u);
  const netf_frame& discover = d[0];
  EXPECT_EQ(discover.get16(NET_IP_LEN), DHCP_MESSAGE_LEN + NET_UDPIP_HLEN);
  EXPECT_EQ(discover.get16(NET_UDP_SRCPORT), DHCP_CLIENT_PORT);
  EXPECT_EQ(discover.get32(NET_IP_DST), 0xFFFFFFFFu);
  EXPECT_EQ(discover.get32(NET_IP_SRC), 0u);
  netf_bytes p = discover.udp_payload();
  ASSERT_EQ(p.size(), DHCP_MESSAGE_LEN);
  EXPECT_EQ(netf_bytes(p.begin(), p.begin() + 4), (netf_bytes{1, 1, 6, 0}));
  EXPECT_EQ(netf_bytes(p.begin() + 28, p.begin() + 34), netf_bytes(NETF_OWN_MAC, NETF_OWN_MAC + 6));
  // After the magic cookie come option 53 with type 1, a DISCOVER, and option 55 asking for three
  // values: 1 netmask, 3 router, 6 DNS server. 255 ends the options, and the 0 behind it is
  // padding.
  EXPECT_EQ(netf_bytes(p.begin() + 236, p.begin() + 250),
            (netf_bytes{0x63, 0x82, 0x53, 0x63, 53, 1, 1, 55, 3, 1, 3, 6, 255, 0}));

  u32 xid = dhcpm_xid(discover);
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()})}));
  std::vector<netf_frame> r = dhcpm_take_sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(dhcpm_xid(r[0]), xid);
  netf_bytes rp = r[0].udp_payload();
  EXPECT_EQ(netf_bytes(rp.begin() + 240, rp.begin() + 256),
            (netf_bytes{53, 1, 3, 54, 4, 10, 10, 0, 1, 50, 4, 10, 10, 0, 50, 255}));
  EXPECT_EQ(dhcp.state, DHCP_OFFERED);
  EXPECT_TRUE(net_ip_is_any(host_addr));  // nothing applied before the ACK

  // This ACK carries no netmask, router or DNS server, so the values checked below can only have
  // been kept from the offer.
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_EQ(dhcp.state, DHCP_ACKED);
  EXPECT_TRUE(net_ip_eq(host_addr, DHCPM_OFFERED));
  EXPECT_TRUE(net_ip_eq(netmask, net_ip(255, 255, 0, 0)));
  EXPECT_TRUE(net_ip_eq(router_addr, net_ip(10, 10, 0, 254)));
  ASSERT_NE(dns_server(), nullptr);
  EXPECT_TRUE(net_ip_eq(*dns_server(), net_ip(10, 10, 0, 53)));
  EXPECT_STREQ(status, "Configured.");

  // A second request after the completed one starts a new exchange, with a
  // new transaction; one more while it runs sends nothing of its own.
  request();
  u32 xid2 = expect_new_exchange(xid);
  request();
  EXPECT_TRUE(dhcpm_take_sent().empty());

  dhcpm_receive(dhcpm_reply({xid2, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()}), 2, true,
                             net_ip(10, 10, 0, 51)}));
  ASSERT_EQ(dhcpm_take_sent().size(), 1u);
  dhcpm_receive(dhcpm_reply({xid2, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_EQ(dhcp.state, DHCP_ACKED);
  EXPECT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 51)));
}

TEST_F(DhcpTest, OnlyAnOfferForOurTransactionMovesTheDiscoverPhaseOn) {
  request();
  std::vector<netf_frame> d = dhcpm_take_sent();
  ASSERT_EQ(d.size(), 1u);
  u32 xid = dhcpm_xid(d[0]);
  const netf_bytes offer = dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()});
  struct ignored_case {
    const char* what;
    netf_bytes msg;
  };
  // Most rows spoil one thing in a message that would otherwise be taken. Option 12 claims 200
  // bytes and so swallows the type option behind it. In the cut message the length byte promises a
  // type that is not there. The 200 bytes of value 2 have the op code of a reply but end before
  // the options could begin at 240.
  const ignored_case cases[] = {
      {"foreign transaction id", dhcpm_reply({xid ^ 1, offer})},
      {"a request, not a reply", dhcpm_reply({xid, offer, 1})},
      {"an ACK in the DISCOVER phase", dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})})},
      {"no message type", dhcpm_reply({xid, dhcpm_full_options()})},
      {"no magic cookie", dhcpm_reply({xid, offer, 2, false})},
      {"type behind an option running past the end", dhcpm_reply({xid, dhcpm_cat({netf_bytes{12, 200, 'x'}, dhcpm_opt_type(DHCP_OFFER)})})},
      {"type option cut by the end of the datagram", dhcpm_reply({xid, netf_bytes{53, 1}, 2, true, DHCPM_OFFERED, false})},
      {"shorter than the fixed part", netf_bytes(200, 2)},
  };
  for (const ignored_case& c : cases) {
    // No ticks pass in this loop, so a repeated DISCOVER cannot be mistaken for a reaction to the
    // message.
    dhcpm_receive(c.msg);
    EXPECT_TRUE(dhcpm_take_sent().empty()) << c.what;
    EXPECT_EQ(dhcp.state, DHCP_REQUESTED) << c.what;
  }
  // Pad bytes are single bytes between options.
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({netf_bytes{0, 0, 0}, offer})}));
  // The same transaction still moves on, so none of the ignored messages ended it or changed its
  // id.
  std::vector<netf_frame> r = dhcpm_take_sent();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(dhcpm_type(r[0]), DHCP_REQUEST);
}

TEST_F(DhcpTest, NakStartsOverWithANewTransaction) {
  netf_frame req = offer_and_take_request(dhcpm_full_options());
  u32 xid = dhcpm_xid(req);
  // Replies to another transaction do not complete ours.
  dhcpm_receive(dhcpm_reply({xid + 1, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  // A second offer for the right transaction comes too late: the REQUEST is already out, and
  // another one must not follow.
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()})}));
  EXPECT_TRUE(dhcpm_take_sent().empty());
  EXPECT_EQ(dhcp.state, DHCP_OFFERED);

  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_NAK), dhcpm_server_id()})}));
  u32 xid2 = expect_new_exchange(xid);
  // The status line is empty again because nothing is configured until the new exchange completes.
  EXPECT_EQ(status[0], '\0');

  // An ACK of the refused transaction is not taken either.
  dhcpm_receive(dhcpm_reply({xid, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_TRUE(net_ip_is_any(host_addr));

  // The offered address differs from the refused transaction's, so the final check tells which of
  // the two was applied.
  dhcpm_receive(dhcpm_reply({xid2, dhcpm_cat({dhcpm_opt_type(DHCP_OFFER), dhcpm_full_options()}), 2, true, net_ip(10, 10, 0, 51)}));
  ASSERT_EQ(dhcpm_take_sent().size(), 1u);
  dhcpm_receive(dhcpm_reply({xid2, dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_TRUE(net_ip_eq(host_addr, net_ip(10, 10, 0, 51)));
}

// A tick is one 500 ms poll, so two seconds are four ticks and the repeats fall on ticks 4 and 8.
TEST_F(DhcpTest, MessagesAreRepeatedEveryTwoSeconds) {
  request();
  ASSERT_EQ(dhcpm_take_sent().size(), 1u);
  std::vector<int> discovers;
  for (int tick = 1; tick <= 8; ++tick) {
    netf_ticks(1);
    for (const netf_frame& f : dhcpm_take_sent()) {
      EXPECT_EQ(dhcpm_type(f), DHCP_DISCOVER);
      discovers.push_back(tick);
    }
  }
  EXPECT_EQ(discovers, (std::vector<int>{4, 8}));

  // The first exchange is still waiting for an offer, and a request made now would send nothing. A
  // new window lets it start over.
  reopen();
  (void)offer_and_take_request(dhcpm_full_options());
  std::vector<int> requests;
  for (int tick = 1; tick <= 4; ++tick) {
    netf_ticks(1);
    for (const netf_frame& f : dhcpm_take_sent()) {
      EXPECT_EQ(dhcpm_type(f), DHCP_REQUEST);
      requests.push_back(tick);
    }
  }
  // The count starts at the REQUEST, so sending it begins a fresh two seconds instead of using up
  // what was left from the DISCOVER.
  EXPECT_EQ(requests, std::vector<int>{4});
}

TEST_F(DhcpTest, OfferWithoutOptionsKeepsTheValuesOfAnEarlierOne) {
  netf_frame req = offer_and_take_request(dhcpm_full_options());
  dhcpm_receive(dhcpm_reply({dhcpm_xid(req), dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  ASSERT_EQ(dhcp.state, DHCP_ACKED);

  // The window is opened again; this server names only itself.
  reopen();
  // The offer now has a server id but no netmask or router, so both must still hold what the first
  // exchange left.
  req = offer_and_take_request(dhcpm_server_id());
  dhcpm_receive(dhcpm_reply({dhcpm_xid(req), dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_TRUE(net_ip_eq(host_addr, DHCPM_OFFERED));
  EXPECT_TRUE(net_ip_eq(netmask, net_ip(255, 255, 0, 0)));
  EXPECT_TRUE(net_ip_eq(router_addr, net_ip(10, 10, 0, 254)));
}

TEST_F(DhcpTest, FirstOfferWithoutOptionsLeavesZeroes) {
  netf_frame req = offer_and_take_request(dhcpm_server_id());
  dhcpm_receive(dhcpm_reply({dhcpm_xid(req), dhcpm_cat({dhcpm_opt_type(DHCP_ACK), dhcpm_server_id()})}));
  EXPECT_TRUE(net_ip_eq(host_addr, DHCPM_OFFERED));
  EXPECT_TRUE(net_ip_is_any(netmask));
  EXPECT_TRUE(net_ip_is_any(router_addr));
}

}  // namespace
