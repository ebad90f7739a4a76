#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/fw.h"
#include "tests/support/net_fixture.h"

namespace {

std::vector<netf_bytes> lan_out;
std::vector<netf_bytes> wan_out;

void lan_output() { lan_out.emplace_back(pkt_buf + NET_IP, pkt_buf + NET_IP + pkt_len); }
void wan_output() { wan_out.emplace_back(pkt_buf + NET_IP, pkt_buf + NET_IP + pkt_len); }

class FwTest : public NetTest {
 protected:
  fw_netif lan{nullptr, net_ip(192, 168, 5, 1), net_ip(255, 255, 255, 0), lan_output};
  fw_netif wan{nullptr, net_ip(0, 0, 0, 0), net_ip(0, 0, 0, 0), wan_output};

  void SetUp() override {
    NetTest::SetUp();
    lan_out.clear();
    wan_out.clear();
    fw_reset();
    fw_netif_add(&lan);
    fw_default_netif = &wan;
    tcpip_forwarding = true;
  }
  void TearDown() override {
    fw_reset();
    tcpip_forwarding = false;
    NetTest::TearDown();
  }
  static netf_bytes udp_to(ip_addr dst, u8 ttl, u16 id = 0x0101) {
    netf_ip h;
    h.dst = dst;
    h.ttl = ttl;
    h.id = id;
    h.proto = NET_PROTO_UDP;
    return netf_ipv4(h, netf_udp(1234, 53, netf_text("query")));
  }
};

TEST_F(FwTest, SwitchClearedForwardsNothing) {
  tcpip_forwarding = false;
  netf_receive_ip(udp_to(net_ip(192, 168, 5, 9), 64));
  EXPECT_TRUE(lan_out.empty());
  EXPECT_TRUE(netf_sent.empty());
  for (const fw_cache_entry& e : fw_cache) EXPECT_EQ(e.timer, 0);
}

TEST_F(FwTest, PacketsForTheHostGoToTheStack) {
  netf_ip h;
  h.proto = NET_PROTO_ICMP;
  netf_receive_ip(netf_ipv4(h, netf_icmp_echo(8, 1, 1, {})));
  EXPECT_TRUE(lan_out.empty());
  EXPECT_TRUE(wan_out.empty());
  EXPECT_EQ(netf_sent.size(), 1u);  // the stack's echo reply
}

// Routed by destination, TTL one lower and the header checksum still
// right; a copy within 20 ticks is dropped, a later one goes again.
TEST_F(FwTest, ForwardsOnceWithinTheCacheLife) {
  netf_bytes p = udp_to(net_ip(192, 168, 5, 9), 64);
  netf_receive_ip(p);
  ASSERT_EQ(lan_out.size(), 1u);
  EXPECT_TRUE(wan_out.empty());
  const netf_bytes& f = lan_out[0];
  EXPECT_EQ(f[8], 63);
  EXPECT_EQ(net_chksum(f.data(), 20), 0xFFFF);
  netf_bytes rest = p;
  rest[8] = 63;
  std::memcpy(&rest[10], &f[10], 2);
  EXPECT_EQ(f, rest);  // nothing else changed

  netf_receive_ip(p);
  EXPECT_EQ(lan_out.size(), 1u);
  netf_receive_ip(udp_to(net_ip(8, 8, 8, 8), 64));  // another packet goes to the default
  EXPECT_EQ(wan_out.size(), 1u);

  netf_ticks(19);
  netf_receive_ip(p);
  EXPECT_EQ(lan_out.size(), 1u);
  netf_ticks(1);
  netf_receive_ip(p);
  EXPECT_EQ(lan_out.size(), 2u);
}

// The two cache entries: a third packet replaces the one closest to expiry
// (the later one on ties), so the other is still suppressed.
// The header checksum follows the lowered TTL by +1 in its little-endian
// reading, +2 from 0xFFFE up: 0xFFFE becomes 0x0000, never the negative
// zero 0xFFFF. The id is chosen so that the packet carries the wanted sum.
TEST_F(FwTest, TtlChecksumAdjustmentAroundTheWrap) {
  struct row {
    u16 before;  // big-endian, as the packet carries it
    u16 after;
  };
  const row rows[] = {
      {0x1234, 0x1334},
      {0xFDFF, 0xFEFF},
      {0xFEFF, 0x0000},  // little-endian 0xFFFE
      {0xFFFF, 0x0100},  // a sender's negative zero: 0xFFFF + 2 wraps to 1
  };
  for (const row& r : rows) {
    lan_out.clear();
    fw_cache = {};
    // No header summed from scratch carries 0xFFFF: write it over the
    // equivalent 0x0000.
    u16 search = r.before == 0xFFFF ? 0x0000 : r.before;
    netf_bytes p;
    for (u32 id = 0; id <= 0xFFFF; ++id) {
      p = udp_to(net_ip(192, 168, 5, 9), 64, static_cast<u16>(id));
      if (((p[10] << 8) | p[11]) == search) break;
    }
    ASSERT_EQ((p[10] << 8) | p[11], search);
    p[10] = static_cast<u8>(r.before >> 8);
    p[11] = static_cast<u8>(r.before);
    netf_receive_ip(p);
    ASSERT_EQ(lan_out.size(), 1u) << std::hex << r.before;
    const netf_bytes& f = lan_out[0];
    EXPECT_EQ(f[8], 63);
    EXPECT_EQ((f[10] << 8) | f[11], r.after) << std::hex << r.before;
    EXPECT_EQ(net_chksum(f.data(), 20), 0xFFFF) << std::hex << r.before;
  }
}

TEST_F(FwTest, CacheReplacesTheEntryClosestToExpiry) {
  netf_bytes a = udp_to(net_ip(192, 168, 5, 9), 64, 1);
  netf_bytes b = udp_to(net_ip(192, 168, 5, 9), 64, 2);
  netf_bytes c = udp_to(net_ip(192, 168, 5, 9), 64, 3);
  netf_receive_ip(a);
  netf_ticks(1);
  netf_receive_ip(b);  // a has 19 left, b 20
  netf_receive_ip(c);  // replaces a
  EXPECT_EQ(lan_out.size(), 3u);
  netf_receive_ip(b);
  netf_receive_ip(c);
  EXPECT_EQ(lan_out.size(), 3u);
  netf_receive_ip(a);
  EXPECT_EQ(lan_out.size(), 4u);
}

TEST_F(FwTest, RunOutTtlIsAnsweredWithTimeExceeded) {
  for (u8 ttl : {1, 0}) {  // 0 on arrival must not wrap around to 255
    forget();
    fw_cache = {};
    lan_out.clear();
    netf_ip h;
    h.src = net_ip(192, 168, 5, 20);
    h.dst = net_ip(8, 8, 8, 8);
    h.ttl = ttl;
    h.id = 0x0101;
    h.proto = NET_PROTO_UDP;
    netf_bytes p = netf_ipv4(h, netf_udp(1234, 53, netf_text("query")));
    netf_receive_ip(p);
    ASSERT_EQ(lan_out.size(), 1u) << int(ttl);  // back towards the source
    EXPECT_TRUE(wan_out.empty());
    const netf_bytes& m = lan_out[0];
    ASSERT_EQ(m.size(), 56u);
    EXPECT_EQ(m[0], 0x45);
    EXPECT_EQ((m[2] << 8) | m[3], 56);
    EXPECT_EQ((m[4] << 8) | m[5], 0x0101);  // identification kept
    EXPECT_EQ(m[8], 255);
    EXPECT_EQ(m[9], NET_PROTO_ICMP);
    EXPECT_EQ(net_chksum(m.data(), 20), 0xFFFF);
    EXPECT_EQ(0, std::memcmp(&m[12], &host_addr, 4));
    EXPECT_EQ(m[16], 192);
    EXPECT_EQ(m[19], 20);
    EXPECT_EQ(m[20], 11);
    EXPECT_EQ(m[21], 0);
    EXPECT_EQ(net_chksum(m.data() + 20, 36), 0xFFFF);
    EXPECT_EQ(0, std::memcmp(&m[28 + 12], &p[12], 16)) << "quoted header and 8 data bytes";
    // The quote is the header as lowered: TTL 0 with its checksum adjusted.
    EXPECT_EQ(m[28 + 8], 0);
    EXPECT_EQ(net_chksum(&m[28], 20), 0xFFFF) << int(ttl);
    EXPECT_EQ(0, std::memcmp(&m[28 + 20], &p[20], 8));
  }
}

TEST_F(FwTest, NoTimeExceededForIcmp) {
  netf_ip h;
  h.dst = net_ip(8, 8, 8, 8);
  h.ttl = 1;
  h.proto = NET_PROTO_ICMP;
  netf_receive_ip(netf_ipv4(h, netf_icmp_echo(8, 1, 1, {})));
  EXPECT_TRUE(lan_out.empty());
  EXPECT_TRUE(wan_out.empty());
  EXPECT_TRUE(netf_sent.empty());
}

TEST_F(FwTest, ShortPacketsAreLeftToTheStacksChecks) {
  netf_bytes p = udp_to(net_ip(192, 168, 5, 9), 64);
  p.resize(27);
  netf_receive_ip(p);
  EXPECT_TRUE(lan_out.empty());
  EXPECT_EQ(netf_log, std::vector<std::string>{"ip: packet shorter than reported in IP header."});
}

}  // namespace
