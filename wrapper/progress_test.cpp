#include "wrapper/progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Fraction, WeightsOneOneTwo) {
  double sum = 4;
  EXPECT_DOUBLE_EQ(running_fraction(0, 1, 0.5, sum), 0.125);
  // Done tasks give 2/4 and half of the running one gives 0.5 * 2/4, together 0.75.
  EXPECT_DOUBLE_EQ(running_fraction(2, 2, 0.5, sum), 0.75);
  EXPECT_DOUBLE_EQ(ended_fraction(0, 1, sum, false), 0.25);
  EXPECT_DOUBLE_EQ(ended_fraction(1, 1, sum, false), 0.5);
  EXPECT_DOUBLE_EQ(ended_fraction(2, 2, sum, true), 1.0);
}

TEST(Fraction, ZeroWeightSumNeverGivesNaN) {
  for (double part : {0.0, 1.0}) {
    // Without the guard in weight_share, 0/0 would give NaN and 1/0 infinity.
    double f = running_fraction(part, 0, 0.7, 0);
    EXPECT_FALSE(std::isnan(f));
    EXPECT_EQ(f, 0);
  }
  EXPECT_EQ(ended_fraction(0, 0, 0, false), 0);
  EXPECT_EQ(ended_fraction(0, 0, 0, true), 1);
  EXPECT_EQ(weight_share(1, -1), 0);
}

TEST(Fraction, LastTaskEndsAtExactlyOne) {
  // Ten tasks of 0.1: the running sum falls short of 1 by rounding.
  double sum = 0, done = 0;
  for (int i = 0; i < 10; i++) sum += 0.1;
  for (int i = 0; i < 9; i++) done += 0.1;
  // EXPECT_EQ asks for exactly 1, where EXPECT_DOUBLE_EQ would also accept a value that is off by
  // rounding.
  EXPECT_EQ(ended_fraction(done, 0.1, sum, true), 1.0);
}

}  // namespace
