/*
 * Checks that random fractions stay within 0 to 1 and spread out, and that the decaying average
 * gives hand-computed results for first samples, decay and zero or negative elapsed time.
 */
#include "util/work_average.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

TEST(RandomFraction, StaysInRangeAndVaries) {
  // Both start outside 0 to 1, so the first draw replaces them.
  double lo = 2, hi = -1;
  for (int i = 0; i < 2000; i++) {
    double f = random_fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, 1.0);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_LT(lo, 0.1);
  EXPECT_GT(hi, 0.9);
}

struct AVERAGE_CASE {
  const char* what;
  double now, work_start, work, half_life;
  double average, average_time;  // before
  double want_average;
};

TEST(DecayingAverage, Table) {
  const double T = 1.0e9, H = 100000.0, LN2DAY = 86400.0 * std::log(2.0);
  const AVERAGE_CASE cases[] = {
      {"first sample is work per day", T + 86400, T, 10, H, 0, 0, 10},
      {"first sample over half a day", T + 43200, T, 10, H, 0, 0, 20},
      {"first sample without work", T + 86400, T, 0, H, 7, 0, 7},
      {"first sample with no elapsed time stays finite", T, T, 10, H, 0, 0, 0},
      {"one half-life without work halves", T + H, T, 0, H, 8, T, 4},
      {"one half-life with work", T + H, T, 3, H, 8, T, 4 + 0.5 * 3 / (H / 86400)},
      {"same time stamp adds the limit", T, T, 5, H, 10, T, 10 + 5 * LN2DAY / H},
      {"time going backwards counts as none", T - 50, T, 5, H, 10, T, 10 + 5 * LN2DAY / H},
  };
  for (const AVERAGE_CASE& c : cases) {
    double average = c.average, average_time = c.average_time;
    update_decaying_average(c.now, c.work_start, c.work, c.half_life, average, average_time);
    EXPECT_NEAR(average, c.want_average, 1e-9 * std::max(1.0, c.want_average)) << c.what;
    // The stored time follows now even when it steps back, here to T - 50.
    EXPECT_EQ(average_time, c.now) << c.what;
  }
}

TEST(DecayingAverage, TwiceAtTheSameTimeStamp) {
  const double T = 2.0e9, H = 7 * 86400.0;
  double average = 0, average_time = 0;
  update_decaying_average(T, T - 86400, 100, H, average, average_time);
  EXPECT_DOUBLE_EQ(average, 100);
  // average_time is now set, so work_start is ignored and the zero-interval limit adds about 9.9.
  update_decaying_average(T, T - 86400, 100, H, average, average_time);
  EXPECT_NEAR(average, 100 + 100 * 59887.91640037928 / H, 1e-9);
}

}  // namespace
