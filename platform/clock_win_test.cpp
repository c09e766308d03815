/*
 * Checks the Windows clock functions against the C library's time and the system tick count, with
 * margins wide enough for coarse ticks and a busy machine.
 */
#include "platform/clock.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

// Reads the tick count directly, so the sleep test does not depend on monotonic_seconds.
double steady_seconds() { return GetTickCount64() / 1000.0; }

TEST(WallClock, NowMatchesTheLibraryClock) {
  double now = now_seconds();
  EXPECT_NEAR(now, (double)time(nullptr), 2.0);
  double day = day_start_seconds();
  EXPECT_EQ(std::fmod(day, 86400.0), 0.0);
  EXPECT_LE(day, now);
  EXPECT_GT(day, now - 86400.0);
}

TEST(WallClock, ElapsedSinceThePreviousCall) {
  double first = -1;
  elapsed_wall_seconds(first);
  // Holds only if nothing earlier in this process called elapsed_wall_seconds, as the previous
  // sample is shared.
  EXPECT_EQ(first, 0.0);
  Sleep(200);
  double second = -1;
  elapsed_wall_seconds(second);
  EXPECT_GT(second, 0.15);
  EXPECT_LT(second, 2.0);
}

TEST(Sleep, FractionalAndDegenerateRequests) {
  double t0 = steady_seconds();
  tarvo_sleep(0.3);
  double slept = steady_seconds() - t0;
  // Slightly under 0.3 because the tick count advances in coarse steps.
  EXPECT_GE(slept, 0.28);
  EXPECT_LT(slept, 3.0);
  // Negative and sub-millisecond requests come back at once instead of hanging.
  t0 = steady_seconds();
  tarvo_sleep(-5.0);
  tarvo_sleep(0.0005);
  tarvo_sleep(std::nan(""));
  EXPECT_LT(steady_seconds() - t0, 1.0);
}

TEST(CpuTimes, OwnProcessAndThreadAndBadHandles) {
  double s = -1;
  EXPECT_EQ(get_process_cpu_seconds(GetCurrentProcess(), s), 0);
  EXPECT_GE(s, 0.0);
  s = -1;
  EXPECT_EQ(get_thread_cpu_seconds(GetCurrentThread(), s), 0);
  EXPECT_GE(s, 0.0);
  s = -1;
  EXPECT_EQ(current_thread_cpu_seconds(s), 0);
  EXPECT_GE(s, 0.0);

  // An arbitrary marker: both failing calls must leave the output argument alone.
  double untouched = 42;
  EXPECT_EQ(get_process_cpu_seconds(nullptr, untouched), -1);
  EXPECT_EQ(get_thread_cpu_seconds(nullptr, untouched), -1);
  EXPECT_EQ(untouched, 42);
}

}  // namespace
