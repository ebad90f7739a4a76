// The NAT link's forwards, kept apart from the link itself so that the
// command line is read the same in a build without libslirp.
#include "drivers/pktdrv_nat.h"

#include <array>

namespace {

std::array<pktdrv_nat_forward, PKTDRV_NAT_FORWARDS> nat_forwards;
std::size_t nat_forward_count;

// A port number ending at *end: 1 to 65535, no leading zero.
bool nat_parse_port(const char* text, const char** end, u16* port) {
  const char* p = text;
  if (*p < '1' || *p > '9') return false;
  u32 value = 0;
  for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
    if (++digits > 5) return false;
    value = value * 10 + static_cast<u32>(*p - '0');
  }
  if (value > 65535) return false;
  *end = p;
  *port = static_cast<u16>(value);
  return true;
}

}  // namespace

bool pktdrv_nat_parse_forward(const char* text, pktdrv_nat_forward* forward) {
  if (text == nullptr) return false;
  const char* p = text;
  pktdrv_nat_forward f{};
  if (!nat_parse_port(p, &p, &f.host_port) || *p++ != ':') return false;
  if (!nat_parse_port(p, &p, &f.port) || *p != 0) return false;
  *forward = f;
  return true;
}

bool pktdrv_nat_set_forwards(std::span<const pktdrv_nat_forward> forwards) {
  nat_forward_count = 0;
  if (forwards.size() > nat_forwards.size()) return false;
  for (const pktdrv_nat_forward& f : forwards) nat_forwards[nat_forward_count++] = f;
  return true;
}

std::span<const pktdrv_nat_forward> pktdrv_nat_forwards() {
  return std::span<const pktdrv_nat_forward>(nat_forwards.data(), nat_forward_count);
}
