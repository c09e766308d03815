/*
 * Turns a PROGRESS_VIEW into one line of text in the caller's buffer. format_line does the work
 * for both public functions: it prepares the optional pieces as strings, empty when they do not
 * apply, and joins them in a single snprintf. fit_progress_line calls it repeatedly with smaller
 * layouts until the result fits the terminal.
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

// Whole seconds as the clock shows them, and the tenth after a point.
static std::string cpu_text(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // The small addition makes up for products that land just below a whole tenth. 59.99 gives
  // 599.9, cut to 599, so 59 seconds and ".9".
  double tenths = std::floor(seconds * 10 + 1e-6);
  char tenth[8];
  snprintf(tenth, sizeof(tenth), ".%d", static_cast<int>(std::fmod(tenths, 10)));
  return format_duration(std::floor(tenths / 10)) + tenth;
}

// The line in its full form, or, for narrow terminals, without the bar, with single spaces and
// short labels.
static int format_line(const PROGRESS_VIEW& v, int bar_width, bool compact, char* out, int size) {
  if (size <= 0) return 0;
  if (bar_width < 1) bar_width = 1;
  if (bar_width > 100) bar_width = 100;
  double f = v.fraction;
  // NaN fails f >= 0 and infinity fails isfinite, so both are shown as unknown, like a negative
  // fraction.
  bool known = f >= 0 && std::isfinite(f);
  if (known && f > 1) f = 1;
  // Cut, not rounded: 0.999 of 10 cells fills 9. The tiny addition keeps 0.29 of 100 cells at 29,
  // where the plain product falls just short.
  int filled = known ? static_cast<int>(f * bar_width + 1e-9) : 0;
  // Holds the widest bar exactly: '[', 100 cells, "] " and the terminator are 104.
  char bar[104] = "";
  if (!compact) {
    bar[0] = '[';
    for (int i = 0; i < bar_width; i++) bar[1 + i] = i < filled ? '#' : '.';
    snprintf(bar + 1 + bar_width, 3, "] ");
  }
  char percent[16];
  // In the full form both variants are six characters wide, so the rest of the line does not shift
  // once a fraction is known.
  if (known)
    snprintf(percent, sizeof(percent), compact ? "%.1f%%" : "%5.1f%%", f * 100);
  else
    snprintf(percent, sizeof(percent), compact ? "?%%" : "  ?  %%");
  char start[24] = "", task[40] = "";
  const char* gap = compact ? " " : "  ";
  if (v.start_number > 1) snprintf(start, sizeof(start), "%s(start %d)", gap, v.start_number);
  if (v.task_count > 0 && v.task_number > 0)
    snprintf(task, sizeof(task), compact ? " t%d/%d" : "  task %d/%d", v.task_number, v.task_count);
  char checkpoints[32];
  snprintf(checkpoints, sizeof(checkpoints), compact ? " (%d)" : "  checkpoints %d", v.checkpoints);
  int n = snprintf(out, size, "%s%s%s%scpu %s%s%s %s%s%s%s %s%s%s%s", bar, percent, task, gap,
                   cpu_text(v.cpu).c_str(), gap, compact ? "ckpt" : "checkpoint CPU",
                   cpu_text(v.checkpoint_cpu).c_str(), checkpoints, gap, compact ? "el" : "elapsed",
                   format_duration(v.elapsed).c_str(), gap, sim_state_name(v.state), start);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf returns the length the whole line would have had; a cut line holds size - 1
  // characters.
  return n < size ? n : size - 1;
}

int format_progress_line(const PROGRESS_VIEW& v, int bar_width, char* out, int size) {
  return format_line(v, bar_width, false, out, size);
}

int fit_progress_line(const PROGRESS_VIEW& v, int columns, char* out, int size) {
  if (size <= 0) return 0;
  int limit = (columns > 1 ? columns : 80) - 1;
  // The widest bar is tried first, so the first line that fits has the longest bar possible.
  for (int bar = 30; bar >= 10; bar--) {
    int n = format_line(v, bar, false, out, size);
    if (n <= limit) return n;
  }
  int n = format_line(v, 0, true, out, size);
  // n > limit means that limit lies inside the text already written, so the terminator stays
  // within the buffer.
  if (n > limit) out[n = limit] = 0;
  return n;
}
