#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "net/net.h"
#include "tests/support/net_frames.h"

namespace {

TEST(Chksum, SumsInMemoryOrderWithEndAroundCarry) {
  struct row {
    const char* what;
    std::array<u8, 6> bytes;
    u16 len;
    u16 sum;
  };
  const row rows[] = {
      {"empty", {}, 0, 0},
      {"abc: words 0x6261 and 0x0063", {'a', 'b', 'c'}, 3, 0x62C4},
      {"0xFFFF + 0x0001 folds to 1", {0xFF, 0xFF, 0x01, 0x00}, 4, 0x0001},
      {"odd byte is a low byte", {0x00, 0x00, 0x7F}, 3, 0x007F},
      {"repeated carry", {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 6, 0x0002},
  };
  for (const row& r : rows) EXPECT_EQ(net_chksum(r.bytes.data(), r.len), r.sum) << r.what;
}

TEST(Chksum, WideSumsAgreeWithOneWordAtATime) {
  // The sum takes eight bytes at a time: every length and start offset up
  // to a full frame must give what one 16-bit word per addition gives, on
  // bytes that carry on every word (0xFF) and on mixed ones.
  const auto by_words = [](const u8* p, u16 len) {
    u32 sum = 0;
    for (; len >= 2; p += 2, len = static_cast<u16>(len - 2)) {
      sum += static_cast<u32>(p[0] | p[1] << 8);
      sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (len == 1) sum += p[0];
    return static_cast<u16>((sum & 0xFFFF) + (sum >> 16));
  };
  std::array<u8, NET_BUF_SIZE + 8> ones;
  ones.fill(0xFF);
  std::array<u8, NET_BUF_SIZE + 8> mixed;
  u32 x = 12345;
  for (u8& b : mixed) b = static_cast<u8>((x = x * 1103515245u + 12345u) >> 24);
  for (const auto* bytes : {&ones, &mixed}) {
    for (u16 offset = 0; offset < 8; ++offset) {
      for (u16 len = 0; len <= NET_BUF_SIZE; ++len) {
        const u8* p = bytes->data() + offset;
        ASSERT_EQ(net_chksum(p, len), by_words(p, len)) << "offset " << offset << " length " << len;
      }
    }
  }
}

TEST(Chksum, SeqAddIsBigEndianModulo32Bits) {
  struct row {
    std::array<u8, 4> in;
    u16 n;
    std::array<u8, 4> out;
  };
  const row rows[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, 1, {0x00, 0x00, 0x00, 0x00}},
      {{0x00, 0x00, 0xFF, 0x80}, 0x0100, {0x00, 0x01, 0x00, 0x80}},
      {{0x12, 0x34, 0x56, 0x78}, 0, {0x12, 0x34, 0x56, 0x78}},
      {{0x00, 0xFF, 0xFF, 0xFF}, 0xFFFF, {0x01, 0x00, 0xFF, 0xFE}},
  };
  for (const row& r : rows) {
    const u8* got = seq_add(r.in.data(), r.n);
    EXPECT_EQ(got, net_seq_acc);
    EXPECT_EQ(0, std::memcmp(got, r.out.data(), 4)) << netf_seq(r.in.data()) << " + " << r.n;
  }
  // The accumulator may be its own input.
  netf_put_seq(net_seq_acc, 0xFFFFFFF0);
  (void)seq_add(net_seq_acc, 0x20);
  EXPECT_EQ(netf_seq(net_seq_acc), 0x10u);
}

TEST(Chksum, HtonsSwapsBothWays) {
  EXPECT_EQ(net_htons(0x1234), 0x3412);
  EXPECT_EQ(net_htons(net_htons(0xBEEF)), 0xBEEF);
}

// The stack's checksums against the builders' textbook big-endian ones: a
// correct header sums to 0xFFFF, and the complement of a zeroed header's
// sum, stored little-endian, is what the builder computed.
TEST(Chksum, IpAndTcpAgreeWithTheTextbookSum) {
  netf_tcp t;
  t.options = netf_mss_option(1460);
  netf_bytes data = netf_text("odd-length payload");
  netf_bytes p = netf_tcp_packet(netf_ip{}, t, data);
  std::memcpy(pkt_buf + NET_IP, p.data(), p.size());
  app_data = pkt_buf + NET_TCP_DATA;
  EXPECT_EQ(ip_chksum(), 0xFFFF);
  EXPECT_EQ(tcp_chksum(), 0xFFFF);

  u16 want = net_get16(NET_TCP_CHKSUM);
  net_put16(NET_TCP_CHKSUM, 0);
  u16 c = static_cast<u16>(~tcp_chksum());
  u8 le[2];
  std::memcpy(le, &c, 2);
  EXPECT_EQ((le[0] << 8) | le[1], want);

  // On output the payload lies elsewhere: the sum covers it where it is.
  static u8 elsewhere[64];
  std::memcpy(elsewhere, pkt_buf + NET_TCP_DATA, p.size() - 40);
  std::memset(pkt_buf + NET_TCP_DATA, 0xAA, p.size() - 40);
  net_put16(NET_TCP_CHKSUM, want);
  app_data = elsewhere;
  EXPECT_EQ(tcp_chksum(), 0xFFFF);
}

}  // namespace
