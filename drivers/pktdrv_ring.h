// A ring of frames waiting for the driver's reads, for links that are
// handed frames before the driver asks (the memory link, user-mode NAT).
// Each frame is kept to pkt_buf's size and remembers its length on the
// wire, so a longer one reaches the driver as longer than it was kept.
#pragma once

#include <array>
#include <cstring>
#include <span>

#include "net/net.h"

template <int N>
struct pktdrv_ring {
  struct slot {
    std::array<u8, NET_BUF_SIZE> bytes;
    u16 kept;
    u32 wire_len;
  };
  std::array<slot, N> slots;
  int first;
  int count;
};

template <int N>
void pktdrv_ring_clear(pktdrv_ring<N>& r) {
  r.first = 0;
  r.count = 0;
}

// Queues the frame; false, queuing nothing, when N frames already wait.
template <int N>
[[nodiscard]] bool pktdrv_ring_push(pktdrv_ring<N>& r, std::span<const u8> frame, u32 wire_len) {
  if (r.count == N) return false;
  auto& s = r.slots[static_cast<std::size_t>((r.first + r.count) % N)];
  s.kept = static_cast<u16>(frame.size() < NET_BUF_SIZE ? frame.size() : NET_BUF_SIZE);
  std::memcpy(s.bytes.data(), frame.data(), s.kept);
  s.wire_len = wire_len;
  ++r.count;
  return true;
}

// Takes the oldest frame; false when none waits. Its bytes stay as they are
// until a later push reaches the slot again, which is after the driver has
// copied them.
template <int N>
[[nodiscard]] bool pktdrv_ring_pop(pktdrv_ring<N>& r, std::span<const u8>* frame, u32* wire_len) {
  if (r.count == 0) return false;
  const auto& s = r.slots[static_cast<std::size_t>(r.first)];
  r.first = (r.first + 1) % N;
  --r.count;
  *frame = std::span<const u8>(s.bytes.data(), s.kept);
  *wire_len = s.wire_len;
  return true;
}
