#include "wrapper/run_loop.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "runtime/init_data.h"
#include "runtime/tarvo_api.h"
#include "util/str_util.h"
#include "platform/clock.h"
#include "wrapper/archive_steps.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/progress.h"
#include "wrapper/task_supervise.h"

static APP_INIT_DATA init_data;
static bool args_dropped = false;

static const char* prefix() {
  static char buf[256];
  return log_prefix(buf, sizeof buf);
}

int split_wrapper_command_line(char* line, char** argv, bool& dropped) {
  size_t len = strlen(line);
  int argc = split_command_line(line, argv, WRAPPER_MAX_ARGS);
  dropped = false;
  if (argc == WRAPPER_MAX_ARGS - 1) {
    const char* last = argv[argc - 1];
    const char* rest = last + strlen(last);
    for (const char* p = rest; p < line + len; p++) {
      if (*p && !is_white_byte((unsigned char)*p) && *p != '"' && *p != '\'') dropped = true;
    }
  }
  return argc;
}

static void start_runtime() {
  RUNTIME_OPTIONS options;
  memset(&options, 0, sizeof options);
  options.is_main_program = 1;
  options.watch_heartbeat = 1;
  options.enable_control_messages = 1;
  // A quit or abort that arrives while the checkpoint is written is carried out by the runtime
  // when the critical section ends; the tasks must not outlive the wrapper then.
  options.kill_child_processes = 1;
  tarvo_startup(options);
}

// Polls task i until it ends; returns its exit status. checkpoint_cpu follows the task's own
// checkpoints.
static int poll_task(TASK& task, int i, double weight_done, double weight_sum,
                     double& checkpoint_cpu) {
  double cpu_now = 0;
  int status = 0;
  for (int poll_count = 0; !task.check_done(status); poll_count++) {
    handle_client_requests(task);
    double task_fraction = task.read_fraction_done();
    cpu_now = task.cpu_seconds();  // every poll: what ends between samples is lost
    tarvo_report_progress(cpu_now + task.cpu_base, checkpoint_cpu,
                          running_fraction(weight_done, task.weight, task_fraction, weight_sum));
    if (task.checkpoint_changed()) {
      cpu_now = task.cpu_seconds();
      checkpoint_cpu = cpu_now + task.cpu_base;
      write_wrapper_checkpoint(i, checkpoint_cpu);
    }
    tarvo_sleep(1.0);
    if (!task.is_suspended) task.run_seconds += 1.0;
  }
  return status;
}

// Runs the tasks not yet completed; returns the job's CPU time at the end.
static double run_tasks(int argc, char** argv, int ntasks_completed, double checkpoint_cpu,
                        double weight_sum) {
  double weight_done = 0;
  int ntasks = (int)job_desc.tasks.size();
  for (int i = 0; i < ntasks; i++) {
    TASK& task = job_desc.tasks[i];
    if (i < ntasks_completed) {
      weight_done += task.weight;
      continue;
    }
    task.cpu_base = checkpoint_cpu;
    int r = task.launch(argc, argv);
    if (r) {
      stop_daemons();
      tarvo_finish(r);
    }
    int status = poll_task(task, i, weight_done, weight_sum, checkpoint_cpu);
    if (status != 0) {
      fprintf(stderr, "%s app exit status: 0x%x\n", prefix(), (unsigned)status);
      stop_daemons();
      tarvo_finish(195);
    }
    checkpoint_cpu = task.cpu_at_exit + task.cpu_base;
    tarvo_report_progress(checkpoint_cpu, checkpoint_cpu,
                          ended_fraction(weight_done, task.weight, weight_sum, i == ntasks - 1));
    write_wrapper_checkpoint(i + 1, checkpoint_cpu);
    weight_done += task.weight;
  }
  return checkpoint_cpu;
}

void wrapper_main(int argc, char** argv) {
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  nthreads = parse_nthreads(argc, argv);
  log_to_slot_file = true;
  int rc = read_job_file();
  if (rc) {
    wrapper_log("%s can't parse job file: %d\n", prefix(), rc);
    tarvo_finish(rc);
  }
  remove_archive_leftovers();
  if (int rc = unzip_inputs()) exit(rc);
  int ntasks_completed;
  double checkpoint_cpu;
  bool first_start = read_wrapper_checkpoint(ntasks_completed, checkpoint_cpu) != 0;
  if (!job_desc.zip_filename.empty()) {
    if (first_start) write_wrapper_checkpoint(0, 0.0);
    // A start cut off between that checkpoint and the list leaves 0 completed tasks and no
    // list: no task can have run yet, so the slot still holds only what came with the job.
    if (first_start || (ntasks_completed == 0 && !have_initial_file_list())) {
      if (int rc = record_initial_files()) exit(rc);
    }
  }
  log_to_slot_file = false;  // from here on standard error is "stderr.txt" itself
  start_runtime();
  fprintf(stderr, "%s wrapper: starting\n", prefix());
  if (args_dropped) {
    fprintf(stderr, "%s wrapper: more than %d arguments; the rest of the command line is "
            "ignored\n", prefix(), WRAPPER_MAX_ARGS - 1);
  }
  tarvo_copy_init_data(init_data);
  macro_project_dir = init_data.project_dir;
  int ntasks = (int)job_desc.tasks.size();
  if (ntasks_completed > ntasks) {
    fprintf(stderr, "%s Checkpoint file: ntasks_completed too large: %d > %d\n", prefix(),
            ntasks_completed, ntasks);
    tarvo_finish(1);
  }
  double weight_sum = 0;
  for (const TASK& t : job_desc.tasks) weight_sum += t.weight;
  int r = start_daemons(argc, argv);
  if (r) {
    fprintf(stderr, "%s start_daemons(): %d\n", prefix(), r);
    stop_daemons();
    tarvo_finish(r);
  }
  double job_cpu = run_tasks(argc, argv, ntasks_completed, checkpoint_cpu, weight_sum);
  // A start that finds every task done has reported nothing yet: without this the client's
  // last status would carry only this start's own few seconds as the job's CPU time.
  tarvo_report_progress(job_cpu, job_cpu, 1.0);
  stop_daemons();
  if (int rc = zip_outputs()) exit(rc);
  tarvo_finish(0);
}

void note_dropped_arguments(bool dropped) { args_dropped = dropped; }
