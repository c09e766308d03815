#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(MonotonicClock, NeverGoesBack) {
  double last = monotonic_seconds();
  for (int i = 0; i < 1000; i++) {
    double t = monotonic_seconds();
    ASSERT_GE(t, last);
    last = t;
  }
}

// Under Wine the tick count behind the clock is refreshed by the server, and may lag a busy
// moment behind: the clock must catch up with the time slept, not show it at once.
TEST(MonotonicClock, KeepsPaceWithTheWallClock) {
  double wall0 = now_seconds();
  double t0 = monotonic_seconds();
  tarvo_sleep(0.25);
  double slept = monotonic_seconds() - t0;
  while (slept < 0.2 && now_seconds() - wall0 < 10) {
    tarvo_sleep(0.01);
    slept = monotonic_seconds() - t0;
  }
  double wall = now_seconds() - wall0;
  EXPECT_GE(slept, 0.2);  // the system clock ticks in steps of up to 16 ms
  EXPECT_LT(slept, wall + 0.1);
}

}  // namespace
