// Milliseconds since start, passive timers and fixed-size block pools.
#pragma once

#include "kernel/types.h"

// Wraps after about 49 days; all timer arithmetic is modulo 2^32.
u32 clock_ms();

// Tests drive time themselves; null gives the host's monotonic clock back.
using clock_source_fn = u32 (*)();
void clock_set_source(clock_source_fn source);

struct timer {
  u32 start;
  u32 interval;
};

void timer_set(timer* t, u32 interval);
void timer_advance(timer* t);
void timer_restart(timer* t);
[[nodiscard]] u8 timer_expired(const timer* t);
// Milliseconds until t expires, 0 when it has (for the main loop's wait).
u32 timer_remaining(const timer* t);

// Each block is a one-byte reference count followed by `block_size` bytes.
// The data of every block starts on a max_align_t boundary (records in pools
// hold pointers), so a block takes block_pool_stride(size) bytes of storage:
// the count byte padded to the alignment, then the data rounded up to it.
inline constexpr u16 BLOCK_POOL_ALIGN = alignof(std::max_align_t);
constexpr std::size_t block_pool_stride(std::size_t size) {
  return BLOCK_POOL_ALIGN + (size + BLOCK_POOL_ALIGN - 1) / BLOCK_POOL_ALIGN * BLOCK_POOL_ALIGN;
}

struct block_pool {
  u16 block_size;
  u16 block_count;
  u8* storage;
};

void block_pool_init(block_pool* pool);
[[nodiscard]] void* block_pool_alloc(block_pool* pool);
// Returns the block's remaining count (0: free again). A block of another
// pool, or one not taken, stops the system (kernel/check.h).
u8 block_pool_free(block_pool* pool, void* block);
u16 block_pool_in_use(const block_pool* pool);

// Static storage for a pool of N blocks of T, with room for the count bytes.
template <typename T, u16 N>
struct block_pool_storage {
  alignas(std::max_align_t) u8 bytes[N * block_pool_stride(sizeof(T))];
};
