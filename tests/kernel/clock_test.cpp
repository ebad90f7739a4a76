/*
 * Checks the kernel timers against a clock set by hand, and a fixed-size block pool against
 * exhaustion and misuse. The timer tests share fake_now, which the fixture installs as the clock
 * source; each sets it before starting its timer, then moves it to play elapsed time. The pool
 * test needs no clock and so stands outside the fixture.
 */
#include <gtest/gtest.h>

#include "kernel/check.h"
#include "kernel/clock.h"

namespace {

u32 fake_now;
u32 fake_clock() { return fake_now; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_set_source(fake_clock); }
  void TearDown() override { clock_set_source(nullptr); }
};

TEST_F(ClockTest, ZeroIntervalIsExpiredAtOnce) {
  fake_now = 1000;
  timer t{};
  timer_set(&t, 0);
  EXPECT_EQ(timer_expired(&t), 1);
}

TEST_F(ClockTest, IntervalAcrossThe32BitWrap) {
  fake_now = 0xFFFFFF00u;
  timer t{};
  timer_set(&t, 0x200);
  fake_now = 0x000000FFu;  // 0x1FF later
  // As u32, 0x000000FF - 0xFFFFFF00 is 0x1FF, one short of the interval, although the clock now
  // reads below the start.
  EXPECT_EQ(timer_expired(&t), 0);
  EXPECT_EQ(timer_remaining(&t), 1u);
  fake_now = 0x00000100u;  // exactly the interval
  EXPECT_EQ(timer_expired(&t), 1);
  EXPECT_EQ(timer_remaining(&t), 0u);
}

TEST_F(ClockTest, AdvanceAfterALateCheckCatchesUpOnePeriodAtATime) {
  fake_now = 0;
  timer t{};
  timer_set(&t, 500);
  fake_now = 1600;  // three periods late
  int fired = 0;
  // The bound of 10 ends the loop even if timer_advance fails to move the start.
  for (int i = 0; i < 10 && timer_expired(&t); ++i) {
    ++fired;
    timer_advance(&t);
  }
  // The start steps 0, 500, 1000, 1500; at 1600 only 100 of the next 500 have passed.
  EXPECT_EQ(fired, 3);
  timer_restart(&t);
  EXPECT_EQ(t.start, 1600u);
  EXPECT_EQ(timer_expired(&t), 0);
}

TEST(PoolDeathTest, AllocFreeReuseAndForeignPointers) {
  struct rec {
    void* p;
    u32 n;
  };
  static block_pool_storage<rec, 3> storage;
  static block_pool_storage<rec, 1> other_storage;
  block_pool pool{sizeof(rec), 3, storage.bytes};
  block_pool other{sizeof(rec), 1, other_storage.bytes};
  block_pool_init(&pool);
  block_pool_init(&other);

  void* a = block_pool_alloc(&pool);
  void* b = block_pool_alloc(&pool);
  void* c = block_pool_alloc(&pool);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(block_pool_alloc(&pool), nullptr);
  for (void* blk : {a, b, c}) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blk) % alignof(rec), 0u);

  EXPECT_EQ(block_pool_free(&pool, b), 0);
  // With a and c still taken, b is the one block the pool can return.
  EXPECT_EQ(block_pool_alloc(&pool), b);
  for (void* blk : {a, b, c}) EXPECT_EQ(block_pool_free(&pool, blk), 0);
  EXPECT_EQ(block_pool_in_use(&pool), 0);

  // A block given to the wrong pool, into the middle of a block, or back a
  // second time stops the program: its owner still holds what the pool
  // would hand out again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* foreign = block_pool_alloc(&other);
  const auto stops = ::testing::ExitedWithCode(EK_CHECK_EXIT_STATUS);
  EXPECT_EXIT((void)block_pool_free(&pool, foreign), stops, "only to the pool it came from");
  void* d = block_pool_alloc(&pool);
  EXPECT_EXIT((void)block_pool_free(&pool, static_cast<u8*>(d) + 1), stops, "only to the pool it came from");
  // EXPECT_EXIT ran the bad free in a child process, so here d is still taken.
  EXPECT_EQ(block_pool_free(&pool, d), 0);
  EXPECT_EXIT((void)block_pool_free(&pool, d), stops, "only while it is taken");
}

}  // namespace
