/*
 * Compares the finished text of the progress line with expected strings, whole or in part. The
 * line() helper fills a view with fixed times and counts, so the tests for the bar and the state
 * vary just the fraction, state, width and start; the others build their own views to reach the
 * CPU times, small buffers and narrow terminals.
 */
#include "client_sim/progress_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string line(double fraction, SIM_STATE state, int width = 10, int start = 1) {
  // Filled by position, so reordering the members of PROGRESS_VIEW changes what these numbers
  // mean. 3725 seconds is 01:02:05, and 75.25 is shown as 00:01:15.2.
  PROGRESS_VIEW v{fraction, 75.25, 61, 3725, state, start, 1, 2, 3};
  char out[300];
  int n = format_progress_line(v, width, out, sizeof(out));
  EXPECT_EQ(static_cast<int>(strlen(out)), n);
  return out;
}

TEST(ProgressView, BarPercentTimesAndState) {
  EXPECT_EQ("[####......]  42.0%  task 1/2  cpu 00:01:15.2  checkpoint CPU 00:01:01.0  checkpoints 3  "
            "elapsed 01:02:05  running",
            line(0.42, STATE_RUNNING));
}

// The tenth is cut, never rounded up into the next second; no task is shown when none is known.
TEST(ProgressView, CpuToATenthAndTheTaskWhenKnown) {
  // The last two rows begin with "%" to prove that nothing stands between the percentage and the
  // CPU time when either the task or the count is 0.
  struct {
    double cpu;
    int task, tasks;
    const char* part;
  } cases[] = {
      {0.04, 1, 2, "  task 1/2  cpu 00:00:00.0  "},
      {59.99, 2, 2, "  task 2/2  cpu 00:00:59.9  "},
      {3600.5, 3, 3, "  task 3/3  cpu 01:00:00.5  "},
      {1.3, 0, 2, "%  cpu 00:00:01.3  "},
      {1.3, 1, 0, "%  cpu 00:00:01.3  "},
  };
  for (const auto& c : cases) {
    PROGRESS_VIEW v{0.5, c.cpu, 0, 0, STATE_RUNNING, 1, c.task, c.tasks, 0};
    char out[300];
    format_progress_line(v, 4, out, sizeof(out));
    EXPECT_NE(std::string::npos, std::string(out).find(c.part)) << out;
  }
}

TEST(ProgressView, BarEdgesAndUnknownFraction) {
  // Finding the text at position 0 makes this a test of how the line begins.
  EXPECT_EQ(0u, line(0, STATE_STARTING).find("[..........]   0.0%"));
  EXPECT_EQ(0u, line(1, STATE_FINISHING).find("[##########] 100.0%"));
  EXPECT_EQ(0u, line(1.7, STATE_RUNNING).find("[##########] 100.0%"));  // clamped
  EXPECT_EQ(0u, line(-1, STATE_STARTING).find("[..........]   ?  %"));
  // The bar stays one cell short of full while the percentage reads 99.9.
  EXPECT_EQ(0u, line(0.999, STATE_RUNNING).find("[#########.]  99.9%"));
}

TEST(ProgressView, StateNamesAndLaterStarts) {
  std::string s = line(0.5, STATE_SUSPENDED, 4, 3);
  EXPECT_NE(std::string::npos, s.find("suspended  (start 3)"));
  EXPECT_NE(std::string::npos, line(0.5, STATE_WAITING).find("waiting to restart"));
  EXPECT_EQ(std::string::npos, line(0.5, STATE_RUNNING, 4, 1).find("(start"));
}

TEST(ProgressView, SmallBuffersAreCutAndTerminated) {
  // The members left out take their defaults, so no task is shown.
  PROGRESS_VIEW v{0.5, 1, 1, 1, STATE_RUNNING, 1};
  char out[12];
  // Filled with 'x' so that the zero at the end must have been written by the call.
  memset(out, 'x', sizeof(out));
  // Half of 100 cells are filled, so the first 11 characters are '[' and ten '#'.
  EXPECT_EQ(11, format_progress_line(v, 100, out, sizeof(out)));
  EXPECT_EQ(0, out[11]);
  EXPECT_EQ(std::string("[##########"), out);
  EXPECT_EQ(0, format_progress_line(v, 10, out, 0));
}

// Redrawn in place, a line as wide as the terminal wraps and every redraw starts a new row.
TEST(ProgressView, FittedLineStaysNarrowerThanTheTerminal) {
  // Without its cells the full line takes 117 characters. At 130 columns 129 may be used, which
  // leaves 12 cells; at 100 even 10 cells are too many, and the compact line of 77 is used. At 40
  // that line is cut to 39.
  PROGRESS_VIEW v{0.42, 75, 61, 3725, STATE_SUSPENDED, 3, 1, 2, 4};
  struct {
    int columns;
    const char* expected;
  } cases[] = {
      {160, "[############..................]  42.0%  task 1/2  cpu 00:01:15.0  checkpoint CPU 00:01:01.0  "
            "checkpoints 4  elapsed 01:02:05  suspended  (start 3)"},
      {130, "[#####.......]  42.0%  task 1/2  cpu 00:01:15.0  checkpoint CPU 00:01:01.0  checkpoints 4  "
            "elapsed 01:02:05  suspended  (start 3)"},
      {100, "42.0% t1/2 cpu 00:01:15.0 ckpt 00:01:01.0 (4) el 01:02:05 suspended (start 3)"},
      {80, "42.0% t1/2 cpu 00:01:15.0 ckpt 00:01:01.0 (4) el 01:02:05 suspended (start 3)"},
      {0, "42.0% t1/2 cpu 00:01:15.0 ckpt 00:01:01.0 (4) el 01:02:05 suspended (start 3)"},
      {40, "42.0% t1/2 cpu 00:01:15.0 ckpt 00:01:01"},
  };
  for (const auto& c : cases) {
    char out[300];
    int n = fit_progress_line(v, c.columns, out, sizeof(out));
    EXPECT_EQ(std::string(c.expected), out) << c.columns;
    EXPECT_EQ(static_cast<int>(strlen(out)), n);
    // A width of 0 counts as 80 here too, matching the function's own rule.
    EXPECT_LT(n, c.columns > 1 ? c.columns : 80) << c.columns;
  }
}

}  // namespace
