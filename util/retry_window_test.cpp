#include "util/retry_window.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

}  // namespace

TEST(RetryWindow, StopsAtTheFirstTryThatSucceeds) {
  int tries = 0;
  auto t = clock_type::now();
  EXPECT_TRUE(retry_in_window([&] { return ++tries == 3; }));
  EXPECT_EQ(tries, 3);
  EXPECT_LT(seconds_since(t), 6.5);  // three waits of at most 2 s each
}

TEST(RetryWindow, GivesUpAfterAFailedTryOnceFiveSecondsHavePassed) {
  int tries = 0;
  clock_type::time_point last_try;
  auto t = clock_type::now();
  EXPECT_FALSE(retry_in_window([&] {
    ++tries;
    last_try = clock_type::now();
    return false;
  }));
  double waited = seconds_since(t);
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 7.5);
  // The window ends right after a failed try, not after another wait.
  EXPECT_LT(seconds_since(last_try), 0.5);
  EXPECT_GE(tries, 2);
}
