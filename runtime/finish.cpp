// The ways out: finishing, temporary exit, and the one exit routine under both.
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_control.h"

void tarvo_finish(int status) {
  char prefix[256];
  rt.fraction_done = 1;
  fprintf(stderr, "%s called tarvo_finish\n", log_prefix(prefix, sizeof(prefix)));
  rt.finish_requested = 1;
  // The timer sends the last status (fraction done 1) on its next tick and stops.
  tarvo_sleep(2);
  rt.timer_stopped = 1;
  if (rt.options.is_main_program && status == 0) {
    FILE* f = fopen("tarvo_finish_called", "w");
    if (f) fclose(f);
  }
  tarvo_exit(status);
}

int tarvo_exit_temporarily(int delay_seconds, const char* reason) {
  FILE* f = fopen("tarvo_temporary_exit", "w");
  if (!f) return ERR_FOPEN;
  fprintf(f, "%d\n", delay_seconds);
  if (reason) fprintf(f, "%s\n", reason);
  fclose(f);
  tarvo_exit(0);
}

void tarvo_exit(int status) {
  if (rt.options.is_main_program) release_lock_file();
  if (rt.options.kill_child_processes) terminate_descendants();
  diagnostics_shutdown();
  fflush(nullptr);
  terminate_current_process(status);
  tarvo_sleep(1);
  raise_breakpoint();
  for (;;) tarvo_sleep(1);  // never returns, whatever the breakpoint does
}
