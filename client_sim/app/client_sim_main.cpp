// client_sim: the volunteer-computing client's part, played on one machine, for trying jobs
// and the wrapper out. See --help.
#include <cstdio>

#include "client_sim/console.h"
#include "client_sim/job_check.h"
#include "client_sim/sim_options.h"
#include "client_sim/sim_session.h"

int main(int argc, char** argv) {
  SIM_OPTIONS options;
  char err[300];
  if (parse_sim_options(argc, argv, options, err, sizeof(err)) != 0) {
    fprintf(stderr, "client_sim: %s\n", err);
    return 2;
  }
  if (options.mode == SIM_HELP) {
    fputs(sim_usage(), stdout);
    return 0;
  }
  if (options.mode == SIM_CHECK) return run_job_check(options);
  static SIM_RESULT result;
  int rc = run_session(options, result);
  stop_key_reader();  // the session may have taken the console over
  if (rc) return rc;
  fputs(format_report(result).c_str(), stdout);
  return job_succeeded(result) ? 0 : 1;
}
