#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(MonotonicClock, MovesForwardWithTheTimeSlept) {
  double t0 = monotonic_seconds();
  double last = t0;
  for (int i = 0; i < 1000; i++) {
    double t = monotonic_seconds();
    ASSERT_GE(t, last);
    last = t;
  }
  tarvo_sleep(0.25);
  double slept = monotonic_seconds() - t0;
  EXPECT_GE(slept, 0.2);  // the system clock ticks in steps of up to 16 ms
  EXPECT_LT(slept, 3.0);
}

}  // namespace
