/*
 * Timers keep only a start and an interval and are compared with clock_ms() when asked, so nothing
 * runs in the background. Block pools mark each block in its leading count byte and find blocks by
 * walking the storage. A pool must be initialised before its first alloc, since a zero count is
 * what marks a block free.
 */
#include "kernel/clock.h"

#include <cstring>

#include "kernel/check.h"
#include "platform/platform.h"

namespace {
clock_source_fn clock_source;
}

u32 clock_ms() { return clock_source != nullptr ? clock_source() : plat_clock_ms(); }

void clock_set_source(clock_source_fn source) { clock_source = source; }

void timer_set(timer* t, u32 interval) {
  t->interval = interval;
  t->start = clock_ms();
}

// Keeps the period free of drift: start 1000, interval 100, noticed at 1130 gives 1100, where
// timer_restart would give 1130.
void timer_advance(timer* t) { t->start += t->interval; }

void timer_restart(timer* t) { t->start = clock_ms(); }

// Unsigned subtraction survives the clock's wrap: start 0xFFFFFFF0 and now 0x10 give 0x20, 32 ms
// elapsed.
u8 timer_expired(const timer* t) { return static_cast<u32>(clock_ms() - t->start) >= t->interval ? 1 : 0; }

u32 timer_remaining(const timer* t) {
  u32 elapsed = clock_ms() - t->start;
  return elapsed >= t->interval ? 0 : t->interval - elapsed;
}

void block_pool_init(block_pool* pool) {
  std::memset(pool->storage, 0, pool->block_count * block_pool_stride(pool->block_size));
}

void* block_pool_alloc(block_pool* pool) {
  u8* b = pool->storage;
  for (u16 i = 0; i < pool->block_count; ++i, b += block_pool_stride(pool->block_size)) {
    if (b[0] == 0) {
      b[0] = 1;
      return b + BLOCK_POOL_ALIGN;
    }
  }
  return nullptr;
}

// A block given to the wrong pool, or given back twice, means its owner
// still holds a record the pool may hand to someone else.
u8 block_pool_free(block_pool* pool, void* block) {
  u8* b = pool->storage;
  for (u16 i = 0; i < pool->block_count; ++i, b += block_pool_stride(pool->block_size)) {
    if (b + BLOCK_POOL_ALIGN == block) {
      ek_check(b[0] > 0, "a pool block is given back only while it is taken");
      --b[0];
      return b[0];
    }
  }
  ek_check_failed("a block is given back only to the pool it came from", __FILE__, __LINE__);
}

u16 block_pool_in_use(const block_pool* pool) {
  u16 n = 0;
  const u8* b = pool->storage;
  for (u16 i = 0; i < pool->block_count; ++i, b += block_pool_stride(pool->block_size)) n += b[0] != 0 ? 1 : 0;
  return n;
}
