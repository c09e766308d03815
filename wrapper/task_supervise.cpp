// Following the running task: its end and time limit, suspension, CPU time, and the daemons.
#include "wrapper/task_supervise.h"

#include <cstdio>

#include "runtime/tarvo_api.h"
#include "platform/process_control.h"

JOB_RUN::JOB_RUN(const JOB_DESC& job) : cpu(job.tasks.size()) {
  for (const TASK_DESC& d : job.tasks) tasks.emplace_back(d);
  for (const TASK_DESC& d : job.daemons) daemons.emplace_back(d);
}

static void measure(JOB_RUN& run, size_t i) {
  PROCESS_TREE& tree = run.tasks[i].tree;
  tree_sample(tree);
  TREE_ACCOUNT& account = run.cpu.trees[i];
  account.launched = true;
  account.held = tree.container != nullptr;
  account.note(tree.cpu_seen, tree.ended);
}

double task_cpu_seconds(JOB_RUN& run, size_t i) {
  if (!run.tasks[i].launched) return run.cpu.trees[i].seen;
  measure(run, i);
  for (size_t j : run.cpu.leftover_trees(i)) measure(run, j);
  return run.cpu.task_seconds(i);
}

bool check_done(JOB_RUN& run, size_t i, int& status) {
  TASK& task = run.tasks[i];
  const TASK_DESC& desc = task.desc;
  char prefix[256];
  if (desc.time_limit != 0 && desc.time_limit < task.run_seconds) {
    fprintf(stderr, "%s task %s reached time limit %.0f\n", log_prefix(prefix, sizeof prefix),
            desc.application.c_str(), desc.time_limit);
    task.cpu_at_exit = task_cpu_seconds(run, i);  // measured while the tree still stands
    run.cpu.task_ended(i);
    task.terminate();
    status = 0;
    return true;
  }
  int code = 0;
  unsigned long code_error = 0;
  if (!tree_poll_end(task.tree, code, code_error)) return false;
  if (code_error) {
    fprintf(stderr, "%s wrapper: can't read the exit code of %s (error %lu)\n",
            log_prefix(prefix, sizeof prefix), desc.application.c_str(), code_error);
  }
  status = code;
  task.cpu_at_exit = task_cpu_seconds(run, i);
  run.cpu.task_ended(i);
  return true;
}

void TASK::terminate() { terminate_descendants(); }

void TASK::pause() {
  tree_suspend(tree, desc.multi_process);
  is_suspended = true;
}

void TASK::unpause() {
  tree_resume(tree, desc.multi_process);
  is_suspended = false;
}

void follow_suspension(TASK& task, bool client_suspended) {
  if (client_suspended && !task.is_suspended) task.pause();
  if (!client_suspended && task.is_suspended) task.unpause();
}

int start_daemons(JOB_RUN& run, const WRAPPER_INPUTS& in) {
  for (TASK& d : run.daemons) {
    int r = d.launch(in);
    if (r) return r;
  }
  return 0;
}

// A daemon's container holds what the daemon started too, which must not outlive it.
void stop_daemons(JOB_RUN& run) {
  for (TASK& d : run.daemons) {
    if (d.launched) tree_end(d.tree);
  }
}

// A task without a job of its own (the wrapper in a job that holds no other) may have processes
// that outlive the wrapper, whatever termination misses: none of them stays suspended for good.
void resume_unheld(JOB_RUN& run) {
  for (TASK& t : run.tasks) {
    if (t.launched && t.is_suspended && t.tree.container == nullptr) t.unpause();
  }
}

void end_all(JOB_RUN& run) {
  resume_unheld(run);
  stop_daemons(run);
  terminate_descendants();  // every task's tree (their containers are tracked), and the rest
}
