#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/net_fixture.h"

namespace {

using IcmpTest = NetTest;

netf_bytes ping(u16 id, u16 seq, std::span<const u8> data, u8 ttl = 64) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  h.ttl = ttl;
  h.id = 0x4321;
  return netf_ipv4(h, netf_icmp_echo(8, id, seq, data));
}

TEST_F(IcmpTest, EchoIsAnsweredInPlaceWithoutPadding) {
  netf_bytes data = netf_text("0123456789abcdefghijklmnopqrstuvwxyz!");
  netf_bytes req = ping(0x0BAD, 7, data, 37);
  // Five bytes of Ethernet padding behind the packet.
  netf_bytes frame = netf_eth(NETF_OWN_MAC, NETF_PEER_MAC, NET_ETHTYPE_IP, req);
  frame.insert(frame.end(), {0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  netf_receive(frame);

  ASSERT_EQ(netf_sent.size(), 1u);
  const netf_frame& r = netf_sent[0];
  ASSERT_EQ(r.bytes.size(), NET_ETH_HLEN + req.size());
  EXPECT_EQ(0, std::memcmp(r.bytes.data(), NETF_PEER_MAC, 6));
  EXPECT_EQ(r.get16(NET_IP_LEN), req.size());
  EXPECT_NE(r.get16(NET_IP_ID), 0x4321);  // our own, not the request's
  EXPECT_EQ(r.at(NET_IP_TTL), NET_TTL);
  EXPECT_EQ(r.get32(NET_IP_SRC), 0x0A0A000Bu);
  EXPECT_EQ(r.get32(NET_IP_DST), 0x0A0A0002u);
  EXPECT_EQ(r.at(NET_ICMP_TYPE), 0);
  EXPECT_EQ(r.get16(NET_TRANSPORT + 4), 0x0BAD);
  EXPECT_EQ(r.get16(NET_TRANSPORT + 6), 7);
  EXPECT_EQ(0, std::memcmp(r.bytes.data() + NET_TRANSPORT + 8, data.data(), data.size()));
  // Both checksums verify: the header's is ours, the message's adjusted.
  EXPECT_EQ(net_chksum(r.bytes.data() + NET_IP, NET_IP_HLEN), 0xFFFF);
  EXPECT_EQ(net_chksum(r.bytes.data() + NET_TRANSPORT, static_cast<u16>(req.size() - 20)), 0xFFFF);
  EXPECT_TRUE(netf_log.empty());
}

// RFC 1122 3.2.1.7: the reply's TTL is ours, whatever the request's, so a
// request that arrives with TTL 0 or 1 is not answered with one that dies
// on the way.
TEST_F(IcmpTest, ReplyCarriesOurOwnTtl) {
  for (u8 ttl : {0, 1, 255}) {
    forget();
    netf_receive_ip(ping(1, ttl, {}, ttl));
    ASSERT_EQ(netf_sent.size(), 1u) << int(ttl);
    EXPECT_EQ(netf_sent[0].at(NET_IP_TTL), NET_TTL) << int(ttl);
    EXPECT_EQ(net_chksum(netf_sent[0].bytes.data() + NET_IP, NET_IP_HLEN), 0xFFFF) << int(ttl);
  }
}

// The incremental update wraps: requests whose checksums lie around the
// carry point still give verifying replies. The id is chosen so that the
// request's checksum is the wanted value.
TEST_F(IcmpTest, IncrementalChecksumAcrossTheWrap) {
  // 0xF7FF is the echo with id 0, sequence 0 and no data: its reply is all
  // zeros but the checksum, which must then be 0xFFFF.
  for (u16 want : {0x0000, 0x0007, 0xF7F8, 0xF7FE, 0xF7FF, 0xF800, 0xFFF6, 0xFFF7, 0xFFFE}) {
    forget();
    netf_bytes m;
    for (u32 id = 0; id <= 0xFFFF; ++id) {
      m = netf_icmp_echo(8, static_cast<u16>(id), 0, {});
      if (((m[2] << 8) | m[3]) == want) break;
    }
    ASSERT_EQ((m[2] << 8) | m[3], want);
    netf_ip h;
    h.proto = NET_PROTO_ICMP;
    netf_receive_ip(netf_ipv4(h, m));
    ASSERT_EQ(netf_sent.size(), 1u) << want;
    EXPECT_EQ(net_chksum(netf_sent[0].bytes.data() + NET_TRANSPORT, 8), 0xFFFF) << std::hex << want;
  }
}

TEST_F(IcmpTest, OtherTypesAndShortMessagesAreDropped) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  netf_receive_ip(netf_ipv4(h, netf_icmp_echo(0, 1, 1, {})));  // an echo reply
  netf_receive_ip(netf_ipv4(h, netf_bytes{8, 0, 0xF7}));      // 3 bytes of ICMP
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_EQ(netf_log, (std::vector<std::string>{"icmp: not icmp echo.", "ip: packet too short for its protocol."}));
}

// The reply's checksum is only adjusted, so a damaged request is not
// answered: its damage would go back out under our address.
TEST_F(IcmpTest, DamagedEchoIsDropped) {
  netf_bytes req = ping(1, 1, netf_text("payload"));
  req.back() ^= 0x20;
  netf_receive_ip(req);
  EXPECT_TRUE(netf_sent.empty());
  EXPECT_EQ(netf_log, std::vector<std::string>{"icmp: bad checksum."});
}

}  // namespace
