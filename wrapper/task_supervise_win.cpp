// Following the running task: its end and time limit, suspension, CPU time, and the daemons.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/tarvo_api.h"
#include "platform/process_control.h"
#include "wrapper/job_desc.h"
#include "wrapper/task_supervise.h"

static void settle_leftovers(const TASK& ended);

bool TASK::check_done(int& status) {
  if (time_limit != 0 && time_limit < run_seconds) {
    char prefix[256];
    fprintf(stderr, "%s task %s reached time limit %.0f\n", log_prefix(prefix, sizeof prefix),
            application.c_str(), time_limit);
    cpu_at_exit = cpu_seconds();  // measured while the tree still stands
    tree_cpu_at_exit = cpu_seen;
    settle_leftovers(*this);
    terminate();
    status = 0;
    return true;
  }
  // The handle's signalled state, not the exit code: a task may really end with 259, the code
  // that also means "still running".
  if (WaitForSingleObject((HANDLE)process_handle, 0) != WAIT_OBJECT_0) return false;
  DWORD code;
  if (!GetExitCodeProcess((HANDLE)process_handle, &code)) {
    char prefix[256];
    fprintf(stderr, "%s wrapper: can't read the exit code of %s (error %lu)\n",
            log_prefix(prefix, sizeof prefix), application.c_str(), GetLastError());
    code = (DWORD)-1;  // ended all the same: a failure, not a task to poll forever
  }
  status = (int)code;
  cpu_at_exit = cpu_seconds();
  tree_cpu_at_exit = cpu_seen;
  settle_leftovers(*this);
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

// The main process's own times from its handles once it has ended (while it runs the samples
// hold them): exact from the process handle on Windows; under Wine only the thread's times are
// real, and only for a moment after the end.
static void note_main_process(TASK& task) {
  if (WaitForSingleObject((HANDLE)task.process_handle, 0) != WAIT_OBJECT_0) return;
  double seconds;
  long long created;
  if (task.process_create_time != 0 &&  // its samples' key is unknown: never twice
      handle_cpu_seconds(task.process_handle, seconds, created) == 0) {
    task.cpu_by_process.note((int)task.process_id, task.process_create_time, seconds);
  }
  if (task.thread_handle) {
    sample_thread((int)task.process_id, task.thread_handle, task.cpu_by_thread);
  }
}

// The living tree each poll. With a job, its members' threads: cheap, and under Wine the one
// exact source (the process list costs a system-wide query that reads every thread's times).
// Without a job, or where threads cannot be listed, the process list and parent ids. False when
// the job is known to hold no process any more.
static bool sample_tree(TASK& task) {
  std::vector<int> members;
  bool listed = task.job_handle && job_process_ids(task.job_handle, members) == 0;
  if (listed) {
    // The main process through the handle the task holds, the others through kept handles.
    std::vector<int> others;
    bool walked = true;
    for (int pid : members) {
      if (pid != (int)task.process_id) {
        others.push_back(pid);
      } else if (sample_process_threads(pid, task.process_handle, task.cpu_by_thread) != 0) {
        walked = false;
      }
    }
    if (sample_processes_threads(others, task.member_handles, task.cpu_by_thread) != 0) {
      walked = false;
    }
    if (walked) return !members.empty();
  }
  PROCESS_TABLE table;
  build_process_table(table);
  ledger_sample(task.cpu_by_process, table, (int)task.process_id, task.process_create_time,
                listed ? &members : nullptr);
  return !listed || !members.empty();
}

// Every source undercounts in its own way (a sample misses what ran since the last one, an
// ended process's figure may read 0, a job's accounting reads 0 under Wine), so the largest
// figure is kept, in cpu_seen.
static void measure_tree(TASK& task) {
  bool living = sample_tree(task);
  note_main_process(task);
  double x = task.cpu_by_process.total();
  if (task.cpu_by_thread.total() > x) x = task.cpu_by_thread.total();
  double in_job;
  if (task.job_handle && job_cpu_seconds(task.job_handle, in_job) == 0 && in_job > x) x = in_job;
  if (x > task.cpu_seen) task.cpu_seen = x;
  // An empty job can gain no process: only its members start processes in it.
  if (!living && WaitForSingleObject((HANDLE)task.process_handle, 0) == WAIT_OBJECT_0) {
    task.tree_ended = true;
  }
}

// Processes an earlier task left running (helpers, orphans) are that task's, but nothing polls
// an ended task: what they used since it was last counted is counted here, with the task now
// running.
static double leftover_seconds(const TASK& current) {
  double sum = 0;
  for (TASK& t : job_desc.tasks) {
    if (&t == &current || !t.process_handle || !t.job_handle) continue;
    if (!t.tree_ended) measure_tree(t);
    if (t.cpu_seen > t.tree_cpu_at_exit) sum += t.cpu_seen - t.tree_cpu_at_exit;
  }
  return sum;
}

// The ended task's figure now holds the leftovers of the tasks before it: from here on they
// count from where they stand, or a task's orphan would be counted again with every later task.
static void settle_leftovers(const TASK& ended) {
  for (TASK& t : job_desc.tasks) {
    if (&t != &ended && t.cpu_seen > t.tree_cpu_at_exit) t.tree_cpu_at_exit = t.cpu_seen;
  }
}

double TASK::cpu_seconds() {
  if (!process_handle) return cpu_seen;
  measure_tree(*this);
  return cpu_seen + leftover_seconds(*this);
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

// A daemon's job holds what the daemon started too, which must not outlive it.
void stop_daemons() {
  std::vector<int> pids;
  for (const TASK& d : job_desc.daemons) {
    if (d.job_handle) terminate_job(d.job_handle);
    if (d.process_id) pids.push_back((int)d.process_id);
  }
  terminate_processes(pids);
}
