/*
 * Turns a PROGRESS_VIEW snapshot into one line of text in the caller's buffer. Both public
 * formatters go through format_line, which keeps no state between calls; fit_progress_line calls
 * it again and again on the same buffer until the line is narrow enough.
 */
#include "client_sim/progress_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/text_format.h"

const char* sim_state_name(SIM_STATE state) {
  switch (state) {
    case STATE_STARTING: return "starting";
    case STATE_RUNNING: return "running";
    case STATE_SUSPENDED: return "suspended";
    case STATE_FINISHING: return "finishing";
    case STATE_QUITTING: return "quitting";
    case STATE_ABORTING: return "aborting";
    case STATE_WAITING: return "waiting to restart";
    case STATE_ENDED: return "ended";
  }
  return "?";
}

// The line in its full form, or with single spaces and "ckpt" for narrow terminals.
static int format_line(const PROGRESS_VIEW& v, int bar_width, bool compact, char* out, int size) {
  if (size <= 0) return 0;
  if (bar_width < 1) bar_width = 1;
  // The upper limit matches bar below, whose 101 bytes hold 100 cells and the terminator.
  if (bar_width > 100) bar_width = 100;
  double f = v.fraction;
  // Infinity passes the comparison, so isfinite is what sends it to the unknown form; NaN already
  // fails f >= 0.
  bool known = f >= 0 && std::isfinite(f);
  if (known && f > 1) f = 1;
  // The small addition saves a cell when the product lands just under a whole number: 0.29 * 100
  // is 28.999999999999996 in double and must fill 29 cells.
  int filled = known ? static_cast<int>(f * bar_width + 1e-9) : 0;
  char bar[101];
  for (int i = 0; i < bar_width; i++) bar[i] = i < filled ? '#' : '.';
  bar[bar_width] = 0;
  char percent[16];
  if (known)
    snprintf(percent, sizeof(percent), "%5.1f%%", f * 100);
  else
    snprintf(percent, sizeof(percent), "  ?  %%");
  char start[24] = "";
  const char* gap = compact ? " " : "  ";
  if (v.start_number > 1) snprintf(start, sizeof(start), "%s(start %d)", gap, v.start_number);
  int n = snprintf(out, size, "[%s] %s%scpu %s%s%s %s%selapsed %s%s%s%s", bar, percent, gap,
                   format_duration(v.cpu).c_str(), gap, compact ? "ckpt" : "checkpoint",
                   format_duration(v.checkpoint_cpu).c_str(), gap,
                   format_duration(v.elapsed).c_str(), gap, sim_state_name(v.state), start);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted to write, so a cut line is reported as the size - 1
  // characters really stored.
  return n < size ? n : size - 1;
}

int format_progress_line(const PROGRESS_VIEW& v, int bar_width, char* out, int size) {
  return format_line(v, bar_width, false, out, size);
}

int fit_progress_line(const PROGRESS_VIEW& v, int columns, char* out, int size) {
  if (size <= 0) return 0;
  int limit = (columns > 1 ? columns : 80) - 1;
  for (bool compact : {false, true}) {
    for (int bar = 30; bar >= (compact ? 5 : 10); bar--) {
      int n = format_line(v, bar, compact, out, size);
      if (n <= limit) return n;
    }
  }
  int n = format_line(v, 5, true, out, size);
  if (n > limit) out[n = limit] = 0;
  return n;
}
