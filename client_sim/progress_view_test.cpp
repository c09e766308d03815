/*
 * Checks the progress line mostly as exact text, so that spacing and rounding are pinned as well
 * as the values. The helper line() supplies fixed times; the tests for small buffers and terminal
 * widths build their own view, since they need control of the buffer or call the fitting function.
 */
#include "client_sim/progress_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

std::string line(double fraction, SIM_STATE state, int width = 10, int start = 1) {
  PROGRESS_VIEW v{fraction, 75, 61, 3725, state, start};
  char out[300];
  int n = format_progress_line(v, width, out, sizeof(out));
  EXPECT_EQ(static_cast<int>(strlen(out)), n);
  return out;
}

TEST(ProgressView, BarPercentTimesAndState) {
  EXPECT_EQ("[####......]  42.0%  cpu 00:01:15  checkpoint 00:01:01  elapsed 01:02:05  running",
            line(0.42, STATE_RUNNING));
}

TEST(ProgressView, BarEdgesAndUnknownFraction) {
  // A find result of 0 ties the text to the very start of the line.
  EXPECT_EQ(0u, line(0, STATE_STARTING).find("[..........]   0.0%"));
  EXPECT_EQ(0u, line(1, STATE_FINISHING).find("[##########] 100.0%"));
  EXPECT_EQ(0u, line(1.7, STATE_RUNNING).find("[##########] 100.0%"));  // clamped
  EXPECT_EQ(0u, line(-1, STATE_STARTING).find("[..........]   ?  %"));
  // Cells are rounded down: 9.99 of 10 fills nine, so the last one stays empty at 99.9%.
  EXPECT_EQ(0u, line(0.999, STATE_RUNNING).find("[#########.]  99.9%"));
}

TEST(ProgressView, StateNamesAndLaterStarts) {
  std::string s = line(0.5, STATE_SUSPENDED, 4, 3);
  EXPECT_NE(std::string::npos, s.find("suspended  (start 3)"));
  EXPECT_NE(std::string::npos, line(0.5, STATE_WAITING).find("waiting to restart"));
  EXPECT_EQ(std::string::npos, line(0.5, STATE_RUNNING, 4, 1).find("(start"));
}

TEST(ProgressView, SmallBuffersAreCutAndTerminated) {
  PROGRESS_VIEW v{0.5, 1, 1, 1, STATE_RUNNING, 1};
  char out[12];
  memset(out, 'x', sizeof(out));
  // Twelve bytes hold 11 characters and the terminator; the 'x' fill proves that the terminator
  // was written.
  EXPECT_EQ(11, format_progress_line(v, 100, out, sizeof(out)));
  EXPECT_EQ(0, out[11]);
  EXPECT_EQ(std::string("[##########"), out);
  EXPECT_EQ(0, format_progress_line(v, 10, out, 0));
}

// Redrawn in place, a line as wide as the terminal wraps and every redraw starts a new row.
TEST(ProgressView, FittedLineStaysNarrowerThanTheTerminal) {
  // Without the cells this view takes 84 characters in full form and 73 in compact form. At 100
  // columns the limit of 99 leaves 15 cells; at 80 the full form needs 94 even with ten cells, so
  // the compact one is used with six.
  PROGRESS_VIEW v{0.42, 75, 61, 3725, STATE_SUSPENDED, 3};
  struct {
    int columns;
    const char* expected;
  } cases[] = {
      {140, "[############..................]  42.0%  cpu 00:01:15  checkpoint 00:01:01  elapsed "
            "01:02:05  suspended  (start 3)"},
      {100, "[######.........]  42.0%  cpu 00:01:15  checkpoint 00:01:01  elapsed 01:02:05  "
            "suspended  (start 3)"},
      {80, "[##....]  42.0% cpu 00:01:15 ckpt 00:01:01 elapsed 01:02:05 suspended (start 3)"},
      {0, "[##....]  42.0% cpu 00:01:15 ckpt 00:01:01 elapsed 01:02:05 suspended (start 3)"},
      {40, "[##...]  42.0% cpu 00:01:15 ckpt 00:01:"},
  };
  for (const auto& c : cases) {
    char out[300];
    int n = fit_progress_line(v, c.columns, out, sizeof(out));
    EXPECT_EQ(std::string(c.expected), out) << c.columns;
    EXPECT_EQ(static_cast<int>(strlen(out)), n);
    EXPECT_LT(n, c.columns > 1 ? c.columns : 80) << c.columns;
  }
}

}  // namespace
