// The live progress line: a bar of the fraction done, the task running, CPU times to a tenth of a
// second, the checkpoints counted, elapsed time and the state.
#pragma once

enum SIM_STATE {
  STATE_STARTING,   // started, nothing reported yet
  STATE_RUNNING,
  STATE_SUSPENDED,
  STATE_FINISHING,  // fraction done 1 reported, or the application is packing up
  STATE_QUITTING,
  STATE_ABORTING,
  STATE_WAITING,    // between an unfinished end and the next start
  STATE_ENDED,
};

struct PROGRESS_VIEW {
  double fraction;        // < 0: not reported yet
  double cpu;             // seconds
  double checkpoint_cpu;  // seconds
  double elapsed;         // wall seconds since the first start
  SIM_STATE state;
  int start_number;       // 1 for the first start
  int task_number = 0;    // the task running (1 for the first); 0: not known
  int task_count = 0;     // the job's tasks, daemons aside; 0: not known
  int checkpoints = 0;    // checkpoints reported since the first start
};

const char* sim_state_name(SIM_STATE state);
// One line without a newline, cut to size (always terminated when size > 0). bar_width is the
// number of cells in the bar (at least 1, at most 100). Returns the length written.
int format_progress_line(const PROGRESS_VIEW& view, int bar_width, char* out, int size);
// The line for a terminal of the given width (<= 1: unknown, taken as 80): shorter than the
// width, so that redrawing it in place never wraps onto a second row. The bar shrinks first
// (30 cells down to 10), then the line takes its compact form (no bar, short labels), and only
// then is it cut.
int fit_progress_line(const PROGRESS_VIEW& view, int columns, char* out, int size);
