#include "wrapper/run_loop.h"

#include <cstdio>
#include <cstring>

#include "runtime/init_data.h"
#include "runtime/tarvo_api.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "wrapper/archive_steps.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/progress.h"
#include "wrapper/task_supervise.h"
#include "wrapper/wrapper_log.h"

static bool args_dropped = false;

static const char* prefix() {
  static char buf[256];
  return log_prefix(buf, sizeof buf);
}

// How long the client waits before a start that found slot files held runs the job again.
const int TRY_LATER_DELAY_SECONDS = 300;

enum LEAVE_HOW {
  LEAVE_FINISHING,  // through tarvo_finish: its line, and its marker on status 0
  LEAVE_PLAIN,      // through tarvo_exit: no line of its own
};

// The one way out of the process. Every process the wrapper started ends first (run is null
// before any exists); the runtime then releases the slot's lock and shuts diagnostics down,
// and ends the process. The runtime need not have started.
[[noreturn]] static void leave(JOB_RUN* run, int status, LEAVE_HOW how) {
  if (run) end_all(*run);
  if (status == WRAPPER_TRY_LATER) {
    wrapper_log("%s wrapper: a slot file is held by another program; the job runs again later\n",
                prefix());
    tarvo_exit_temporarily(TRY_LATER_DELAY_SECONDS, "Slot files held by another program");
    status = WRAPPER_FATAL;  // the marker itself could not be written
    how = LEAVE_PLAIN;
  }
  if (how == LEAVE_FINISHING) tarvo_finish(status);
  tarvo_exit(status);
}

static int start_runtime() {
  RUNTIME_OPTIONS options;
  memset(&options, 0, sizeof options);
  options.is_main_program = 1;
  options.watch_heartbeat = 1;
  options.enable_control_messages = 1;
  // A quit or abort that arrives while the checkpoint is written is carried out by the runtime
  // when the critical section ends; the tasks must not outlive the wrapper then.
  options.kill_child_processes = 1;
  return tarvo_startup(options);
}

// The client's requests of this poll. Quit, abort and a lost heartbeat end the job here with
// status 0 and the checkpoint untouched, so the next start resumes it; suspension is the
// task's to follow.
static void follow_client(JOB_RUN& run, TASK& task) {
  CLIENT_STATUS status;
  tarvo_read_status(status);
  if (status.heartbeat_lost || status.quit_requested || status.abort_requested) {
    leave(&run, WRAPPER_DONE, LEAVE_PLAIN);
  }
  follow_suspension(task, status.suspended != 0);
}

// Polls task i until it ends; returns its exit status. checkpoint_cpu follows the task's own
// checkpoints.
static int poll_task(JOB_RUN& run, int i, double weight_done, double weight_sum,
                     double& checkpoint_cpu) {
  TASK& task = run.tasks[i];
  double cpu_now = 0;
  int status = 0;
  for (int poll_count = 0; !check_done(run, i, status); poll_count++) {
    follow_client(run, task);
    double task_fraction = task.read_fraction_done();
    cpu_now = task_cpu_seconds(run, i);  // every poll: what ends between samples is lost
    tarvo_report_progress(cpu_now + task.cpu_base, checkpoint_cpu,
                          running_fraction(weight_done, task.desc.weight, task_fraction,
                                           weight_sum));
    if (task.checkpoint_changed()) {
      cpu_now = task_cpu_seconds(run, i);
      checkpoint_cpu = cpu_now + task.cpu_base;
      write_wrapper_checkpoint(i, checkpoint_cpu);
    }
    tarvo_sleep(1.0);
    if (!task.is_suspended) task.run_seconds += 1.0;
  }
  return status;
}

// A launch that failed: a missing program is a fatal error of the wrapper; any other failure
// finishes with the launch's code.
[[noreturn]] static void leave_after_launch(JOB_RUN& run, int r) {
  if (r == LAUNCH_PROGRAM_MISSING) leave(&run, WRAPPER_FATAL, LEAVE_PLAIN);
  leave(&run, r, LEAVE_FINISHING);
}

// Runs the tasks not yet completed; returns the job's CPU time at the end.
static double run_tasks(JOB_RUN& run, const WRAPPER_INPUTS& in, int ntasks_completed,
                        double checkpoint_cpu, double weight_sum) {
  double weight_done = 0;
  int ntasks = (int)run.tasks.size();
  for (int i = 0; i < ntasks; i++) {
    TASK& task = run.tasks[i];
    if (i < ntasks_completed) {
      weight_done += task.desc.weight;
      continue;
    }
    task.cpu_base = checkpoint_cpu;
    if (int r = task.launch(in)) leave_after_launch(run, r);
    int status = poll_task(run, i, weight_done, weight_sum, checkpoint_cpu);
    if (status != 0) {
      fprintf(stderr, "%s app exit status: 0x%x\n", prefix(), (unsigned)status);
      leave(&run, WRAPPER_TASK_FAILED, LEAVE_FINISHING);
    }
    checkpoint_cpu = task.cpu_at_exit + task.cpu_base;
    tarvo_report_progress(checkpoint_cpu, checkpoint_cpu,
                          ended_fraction(weight_done, task.desc.weight, weight_sum,
                                         i == ntasks - 1));
    write_wrapper_checkpoint(i + 1, checkpoint_cpu);
    weight_done += task.desc.weight;
  }
  return checkpoint_cpu;
}

// Reads the job; a job that can't be read ends the process here.
static void read_job(int argc, char** argv, JOB_DESC& job) {
  // The init data is not known yet: $PROJECT_DIR in the job's texts stands for ".".
  MACRO_INPUTS macros;
  macros.nthreads = parse_nthreads(argc, argv);
  int rc = read_job_file(macros, job);
  if (rc == JOB_BAD_PATTERN) leave(nullptr, WRAPPER_FATAL, LEAVE_PLAIN);
  if (rc) {
    wrapper_log("%s can't parse job file: %d\n", prefix(), rc);
    leave(nullptr, rc, LEAVE_FINISHING);
  }
}

// The slot before the runtime starts: inputs unpacked, the checkpoint read (and, at a first
// start of a job with outputs, written with the initial file list). A step that fails ends the
// process here with its status.
static void prepare_slot(const JOB_DESC& job, int& ntasks_completed, double& checkpoint_cpu) {
  remove_archive_leftovers(job);
  if (int rc = unzip_inputs(job)) leave(nullptr, rc, LEAVE_PLAIN);
  bool first_start = read_wrapper_checkpoint(ntasks_completed, checkpoint_cpu) != 0;
  if (job.zip_filename.empty()) return;
  if (first_start) write_wrapper_checkpoint(0, 0.0);
  // A start cut off between that checkpoint and the list leaves 0 completed tasks and no
  // list: no task can have run yet, so the slot still holds only what came with the job.
  if (first_start || (ntasks_completed == 0 && !have_initial_file_list())) {
    if (int rc = record_initial_files()) leave(nullptr, rc, LEAVE_PLAIN);
  }
}

void wrapper_main(int argc, char** argv) {
  set_current_process_priority(SPAWN_NORMAL_PRIORITY);
  wrapper_log_to_slot(true);
  JOB_DESC job;
  read_job(argc, argv, job);
  int ntasks_completed;
  double checkpoint_cpu;
  prepare_slot(job, ntasks_completed, checkpoint_cpu);
  wrapper_log_to_slot(false);  // from here on standard error is "stderr.txt" itself
  if (int rc = start_runtime()) {
    fprintf(stderr, "%s tarvo_startup() failed: %d\n", prefix(), rc);
    leave(nullptr, WRAPPER_FATAL, LEAVE_PLAIN);
  }
  fprintf(stderr, "%s wrapper: starting\n", prefix());
  if (args_dropped) {
    fprintf(stderr, "%s wrapper: more than %d arguments; the rest of the command line is "
            "ignored\n", prefix(), WRAPPER_MAX_ARGS - 1);
  }
  APP_INIT_DATA init_data;
  tarvo_copy_init_data(init_data);
  WRAPPER_INPUTS in;
  in.argc = argc;
  in.argv = argv;
  in.project_dir = init_data.project_dir;
  int ntasks = (int)job.tasks.size();
  if (ntasks_completed > ntasks) {
    fprintf(stderr, "%s Checkpoint file: ntasks_completed too large: %d > %d\n", prefix(),
            ntasks_completed, ntasks);
    leave(nullptr, WRAPPER_FATAL, LEAVE_FINISHING);
  }
  double weight_sum = 0;
  for (const TASK_DESC& t : job.tasks) weight_sum += t.weight;
  JOB_RUN run(job);
  if (int r = start_daemons(run, in)) {
    if (r != LAUNCH_PROGRAM_MISSING) fprintf(stderr, "%s start_daemons(): %d\n", prefix(), r);
    leave_after_launch(run, r);
  }
  double job_cpu = run_tasks(run, in, ntasks_completed, checkpoint_cpu, weight_sum);
  // A start that finds every task done has reported nothing yet: without this the client's
  // last status would carry only this start's own few seconds as the job's CPU time.
  tarvo_report_progress(job_cpu, job_cpu, 1.0);
  stop_daemons(run);
  if (int rc = zip_outputs(job)) leave(&run, rc, LEAVE_PLAIN);
  leave(&run, WRAPPER_DONE, LEAVE_FINISHING);
}

void note_dropped_arguments(bool dropped) { args_dropped = dropped; }
