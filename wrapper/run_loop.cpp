#include "wrapper/run_loop.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "runtime/init_data.h"
#include "runtime/tarvo_api.h"
#include "util/str_util.h"
#include "util/win_env.h"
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
static int poll_task(TASK& task, int i, double fraction_before, double weight_sum,
                     double& checkpoint_cpu) {
  double cpu_now = 0;
  int status = 0;
  for (int poll_count = 0; !task.check_done(status); poll_count++) {
    handle_client_requests(task);
    double task_fraction = task.read_fraction_done();
    cpu_now = task.cpu_seconds();  // every poll: what ends between samples is lost
    tarvo_report_progress(cpu_now + task.cpu_base, checkpoint_cpu,
                          fraction_before + weight_share(task_fraction * task.weight, weight_sum));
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

static void run_tasks(int argc, char** argv, int ntasks_completed, double checkpoint_cpu,
                      double weight_sum) {
  double weight_done = 0;
  int ntasks = (int)job_desc.tasks.size();
  for (int i = 0; i < ntasks; i++) {
    TASK& task = job_desc.tasks[i];
    if (i < ntasks_completed) {
      weight_done += task.weight;
      continue;
    }
    double fraction_before = weight_share(weight_done, weight_sum);
    task.cpu_base = checkpoint_cpu;
    int r = task.launch(argc, argv);
    if (r) {
      stop_daemons();
      tarvo_finish(r);
    }
    int status = poll_task(task, i, fraction_before, weight_sum, checkpoint_cpu);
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
}

void wrapper_main(int argc, char** argv) {
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  nthreads = parse_nthreads(argc, argv);
  int rc = read_job_file();
  if (rc) {
    fprintf(stderr, "%s can't parse job file: %d\n", prefix(), rc);
    tarvo_finish(rc);
  }
  unzip_inputs();
  int ntasks_completed;
  double checkpoint_cpu;
  if (read_wrapper_checkpoint(ntasks_completed, checkpoint_cpu) && !job_desc.zip_filename.empty()) {
    write_wrapper_checkpoint(0, 0.0);
    record_initial_files();
  }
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
  run_tasks(argc, argv, ntasks_completed, checkpoint_cpu, weight_sum);
  stop_daemons();
  zip_outputs();
  tarvo_finish(0);
}

void note_dropped_arguments(bool dropped) { args_dropped = dropped; }
