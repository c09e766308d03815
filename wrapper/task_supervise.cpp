// Following the running task: its end and time limit, suspension, CPU time, and the daemons.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/tarvo_api.h"
#include "util/process_control.h"
#include "wrapper/job_desc.h"
#include "wrapper/task_supervise.h"

bool TASK::check_done(int& status) {
  if (time_limit != 0 && time_limit < run_seconds) {
    char prefix[256];
    fprintf(stderr, "%s task %s reached time limit %.0f\n", log_prefix(prefix, sizeof prefix),
            application.c_str(), time_limit);
    terminate();
    cpu_at_exit = cpu_seen;
    status = 0;
    return true;
  }
  DWORD code;
  if (!GetExitCodeProcess((HANDLE)process_handle, &code)) return false;
  if (code == STILL_ACTIVE) return false;
  status = (int)code;
  cpu_at_exit = cpu_seen;
  return true;
}

void TASK::terminate() { terminate_descendants(); }

void TASK::pause() {
  if (multi_process) {
    set_descendants_suspended(false);
  } else {
    set_process_suspended((int)process_id, false);
  }
  is_suspended = true;
}

void TASK::unpause() {
  if (multi_process) {
    set_descendants_suspended(true);
  } else {
    set_process_suspended((int)process_id, true);
  }
  is_suspended = false;
}

double TASK::cpu_seconds() {
  double x = process_cpu_seconds((int)process_id);
  if (x > cpu_seen) cpu_seen = x;
  return cpu_seen;
}

void handle_client_requests(TASK& task) {
  CLIENT_STATUS status;
  tarvo_read_status(status);
  if (status.heartbeat_lost || status.quit_requested || status.abort_requested) {
    terminate_descendants();
    stop_daemons();
    exit(0);
  }
  if (status.suspended && !task.is_suspended) task.pause();
  if (!status.suspended && task.is_suspended) task.unpause();
}

int start_daemons(int argc, char** argv) {
  for (TASK& d : job_desc.daemons) {
    int r = d.launch(argc, argv);
    if (r) return r;
  }
  return 0;
}

void stop_daemons() {
  std::vector<int> pids;
  for (const TASK& d : job_desc.daemons) {
    if (d.process_id) pids.push_back((int)d.process_id);
  }
  terminate_processes(pids);
}
