// Internet checksums and sequence arithmetic. The host is little-endian and
// protocol fields stay in network order in memory, so sums are taken over
// words in memory order: the complement stored as a little-endian word then
// is the right big-endian checksum, and no byte is swapped per word.
#include <cstdint>
#include <cstring>

#include "net/net.h"

u8 net_seq_acc[4];

namespace {

// One's-complement addition: a carry out of 16 bits comes back in at the
// bottom.
u16 net_add(u16 a, u16 b) {
  u32 s = static_cast<u32>(a) + b;
  return static_cast<u16>((s & 0xFFFF) + (s >> 16));
}

u16 net_word_at(const u8* p) {
  u16 w;
  std::memcpy(&w, p, 2);  // one (possibly unaligned) 16-bit read
  return w;
}

}  // namespace

// Eight bytes at a time into a 64-bit sum, folded once at the end: 2^16 is 1
// modulo 0xFFFF, so a 64-bit word in memory order sums to what its four
// 16-bit words do, and the fold is the end-around carry of every addition
// at once (RFC 1071). Every segment is summed on the way in and out: with
// a fold after every word the checksums took a download a tenth of its time
// and were a fifth of the web server's instructions.
u16 net_chksum(const void* data, u16 len) {
  const u8* p = static_cast<const u8*>(data);
  std::uint64_t sum = 0;
  for (; len >= 8; p += 8, len = static_cast<u16>(len - 8)) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    sum += w;
    sum += sum < w ? 1 : 0;  // the carry out of 64 bits comes back in too
  }
  sum = (sum & 0xFFFFFFFF) + (sum >> 32);  // below 2^33: room for the rest
  for (; len >= 2; p += 2, len = static_cast<u16>(len - 2)) sum += net_word_at(p);
  if (len == 1) sum += *p;
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<u16>(sum);
}

u16 ip_chksum() { return net_chksum(pkt_buf + NET_IP, NET_IP_HLEN); }

namespace {

// The pseudo-header of TCP and UDP added to sum: both addresses as they lie,
// the protocol as it reads in memory order, the transport length swapped.
u16 net_pseudo_sum(u16 sum, u8 proto, u16 len) {
  for (u16 off = NET_IP_SRC; off < NET_IP_DST + 4; off = static_cast<u16>(off + 2))
    sum = net_add(sum, net_word_at(pkt_buf + off));
  sum = net_add(sum, static_cast<u16>(proto << 8));
  return net_add(sum, net_htons(len));
}

}  // namespace

u16 tcp_chksum() {
  u16 total = net_get16(NET_IP_LEN);
  // Callers bound the length first; this only keeps a wrong caller from
  // summing 64 KiB of whatever follows.
  u16 rest = total >= NET_TCPIP_HLEN ? static_cast<u16>(total - NET_TCPIP_HLEN) : 0;
  u16 sum = net_chksum(pkt_buf + NET_TRANSPORT, NET_TCP_HLEN);
  sum = net_add(sum, net_chksum(app_data, rest));
  u16 tcp_len = total >= NET_IP_HLEN ? static_cast<u16>(total - NET_IP_HLEN) : 0;
  return net_pseudo_sum(sum, NET_PROTO_TCP, tcp_len);
}

const u8* seq_add(const u8* seq, u16 n) {
  u32 v = (static_cast<u32>(seq[0]) << 24) | (static_cast<u32>(seq[1]) << 16) |
          (static_cast<u32>(seq[2]) << 8) | seq[3];
  v += n;  // modulo 2^32: the carry out of the top byte is dropped
  for (int i = 0; i < 4; ++i) net_seq_acc[i] = static_cast<u8>(v >> (24 - 8 * i));
  return net_seq_acc;
}

u16 udp_chksum() {
  u16 total = net_get16(NET_IP_LEN);
  u16 len = total >= NET_UDPIP_HLEN ? static_cast<u16>(total - NET_IP_HLEN) : 0;
  return net_pseudo_sum(net_chksum(pkt_buf + NET_TRANSPORT, len), NET_PROTO_UDP, len);
}
