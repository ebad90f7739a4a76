// Crafted DNS answers: for the resolver's tests and the scripted peer's name
// server (peer.h).
#pragma once

#include <string>
#include <vector>

#include "tests/support/net_frames.h"

// "a.b" as labels with the root: 01 'a' 01 'b' 00.
inline netf_bytes dnsm_name(const std::string& name) {
  netf_bytes out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<u8>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// A pointer to the question's name, which always starts at offset 12.
inline netf_bytes dnsm_ptr() { return {0xC0, 0x0C}; }

inline netf_bytes dnsm_record(const netf_bytes& name, u16 type, u16 cls, const netf_bytes& rdata,
                              int rdlength = -1) {
  netf_bytes r = name;
  u16 len = static_cast<u16>(rdlength >= 0 ? rdlength : static_cast<int>(rdata.size()));
  const u8 fixed[10] = {static_cast<u8>(type >> 8), static_cast<u8>(type), static_cast<u8>(cls >> 8),
                        static_cast<u8>(cls), 0, 0, 0x0E, 0x10, static_cast<u8>(len >> 8), static_cast<u8>(len)};
  r.insert(r.end(), fixed, fixed + 10);
  r.insert(r.end(), rdata.begin(), rdata.end());
  return r;
}

inline netf_bytes dnsm_a(const netf_bytes& name, u8 a, u8 b, u8 c, u8 d) {
  return dnsm_record(name, 1, 1, {a, b, c, d});
}

// A response to one question for qname with the given records; ancount
// defaults to their number.
inline netf_bytes dnsm_answer(u16 id, const std::string& qname, const std::vector<netf_bytes>& records,
                              u8 rcode = 0, int ancount = -1) {
  u16 n = static_cast<u16>(ancount >= 0 ? ancount : static_cast<int>(records.size()));
  netf_bytes m = {static_cast<u8>(id >> 8), static_cast<u8>(id), 0x81, static_cast<u8>(0x80 | rcode),
                  0, 1, static_cast<u8>(n >> 8), static_cast<u8>(n), 0, 0, 0, 0};
  netf_bytes q = dnsm_name(qname);
  m.insert(m.end(), q.begin(), q.end());
  const u8 qtail[4] = {0, 1, 0, 1};
  m.insert(m.end(), qtail, qtail + 4);
  for (const netf_bytes& r : records) m.insert(m.end(), r.begin(), r.end());
  return m;
}
