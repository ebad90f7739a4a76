// Initial sequence numbers as RFC 6528 gives them:
//
//   ISN = M + F(local addr, local port, remote addr, remote port, secret)
//
// M is a clock of 4 us steps (our millisecond clock times 250), so that a
// new connection of the same port pair starts above the old one's numbers;
// F is SipHash-2-4 keyed with 128 bits drawn from the host's random source
// at boot. Knowing the numbers of one's own connections then tells nothing
// about anybody else's: before this, a counter moving a fixed step per tick
// let one connection reveal every later one, and a connection "from" any
// address could be completed blind.
#include <cstring>

#include "kernel/clock.h"
#include "net/tcp.h"
#include "platform/platform.h"

u8 tcp_isn_secret[TCP_ISN_SECRET_LEN];

namespace {

using u64 = std::uint64_t;

constexpr u64 sip_rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

struct sip_state {
  u64 v0, v1, v2, v3;
};

void sip_round(sip_state& s) {
  s.v0 += s.v1;
  s.v1 = sip_rotl(s.v1, 13);
  s.v1 ^= s.v0;
  s.v0 = sip_rotl(s.v0, 32);
  s.v2 += s.v3;
  s.v3 = sip_rotl(s.v3, 16);
  s.v3 ^= s.v2;
  s.v0 += s.v3;
  s.v3 = sip_rotl(s.v3, 21);
  s.v3 ^= s.v0;
  s.v2 += s.v1;
  s.v1 = sip_rotl(s.v1, 17);
  s.v1 ^= s.v2;
  s.v2 = sip_rotl(s.v2, 32);
}

u64 sip_le64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void sip_absorb(sip_state& s, u64 m) {
  s.v3 ^= m;
  sip_round(s);
  sip_round(s);
  s.v0 ^= m;
}

}  // namespace

std::uint64_t net_siphash(const u8* key, std::span<const u8> msg) {
  u64 k0 = sip_le64(key);
  u64 k1 = sip_le64(key + 8);
  sip_state s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
              k1 ^ 0x7465646279746573ULL};
  std::size_t whole = msg.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) sip_absorb(s, sip_le64(msg.data() + i));
  // The last block: the remaining bytes and the length's low byte on top.
  u64 last = static_cast<u64>(msg.size() & 0xFF) << 56;
  for (std::size_t i = whole; i < msg.size(); ++i) last |= static_cast<u64>(msg[i]) << (8 * (i - whole));
  sip_absorb(s, last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) sip_round(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void tcp_isn_seed() {
  for (std::size_t i = 0; i < sizeof tcp_isn_secret; i += 4) {
    u32 r = plat_random_u32();
    std::memcpy(tcp_isn_secret + i, &r, 4);
  }
  // Cookies made under the old secret could not be checked anyway.
  tcp_cookie_forget();
}

u32 tcp_tuple_hash(const ip_addr& local, u16 local_port, const ip_addr& remote, u16 remote_port, u32 tag,
                   u32 extra) {
  u8 msg[20];
  std::memcpy(msg, &local, 4);
  std::memcpy(msg + 4, &local_port, 2);
  std::memcpy(msg + 6, &remote, 4);
  std::memcpy(msg + 10, &remote_port, 2);
  std::memcpy(msg + 12, &tag, 4);
  std::memcpy(msg + 16, &extra, 4);
  return static_cast<u32>(net_siphash(tcp_isn_secret, msg));
}

u32 tcp_isn(const ip_addr& local, u16 local_port, const ip_addr& remote, u16 remote_port) {
  u32 f = tcp_tuple_hash(local, local_port, remote, remote_port, NET_HASH_ISN, 0);
  return clock_ms() * TCP_ISN_STEPS_PER_MS + f;
}
