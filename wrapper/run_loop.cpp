#include "wrapper/run_loop.h"

#include <cstdio>
#include <cstring>

#include "archive/engine_messages.h"
#include "runtime/init_data.h"
#include "runtime/tarvo_api.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "wrapper/archive_steps.h"
#include "wrapper/checkpoint.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "wrapper/job_desc.h"
#include "wrapper/own_files.h"
#include "wrapper/progress.h"
#include "wrapper/task_supervise.h"
#include "wrapper/wrapper_log.h"

static bool args_dropped = false;

// A console program ended by its console's default handler (logoff or shutdown): not the
// task's failure, so the job runs again.
static const int TASK_INTERRUPTED_STATUS = (int)0xC000013A;
static const int INTERRUPTED_RESTART_SECONDS = 60;

static const char* prefix() {
  static char buf[256];
  return log_prefix(buf, sizeof buf);
}

// How long the client waits before it starts a job again that met a file it could not use
// (held by another program, or a checkpoint that could not be read or written).
const int RETRY_LATER_SECONDS = 300;

enum LEAVE_HOW {
  LEAVE_FINISHING,  // through tarvo_finish: its line, and its marker on status 0
  LEAVE_PLAIN,      // through tarvo_exit: no line of its own
  // Through tarvo_exit_temporarily: the client starts the job again after status seconds
  // (reason its marker's text); without the marker, a plain exit with status 0 as after a quit.
  LEAVE_TEMPORARY,
};

// The one way out of the process. Every process the wrapper started ends first (run is null
// before any exists); the runtime then releases the slot's lock and shuts diagnostics down,
// and ends the process. The runtime need not have started.
[[noreturn]] static void leave(JOB_RUN* run, int status, LEAVE_HOW how,
                               const char* reason = nullptr) {
  if (run) end_all(*run);
  if (status == WRAPPER_TRY_LATER) {
    wrapper_log("%s wrapper: a slot file is held by another program; the job runs again later\n",
                prefix());
    tarvo_exit_temporarily(RETRY_LATER_SECONDS, "Slot files held by another program");
    status = WRAPPER_FATAL;  // the marker itself could not be written
    how = LEAVE_PLAIN;
  }
  if (how == LEAVE_FINISHING) tarvo_finish(status);
  if (how == LEAVE_TEMPORARY) {
    int rc = tarvo_exit_temporarily(status, reason);
    fprintf(stderr, "%s wrapper: can't write the temporary-exit marker (%d)\n", prefix(), rc);
    tarvo_exit(WRAPPER_DONE);
  }
  tarvo_exit(status);
}

// A checkpoint that cannot be written is never passed over: a restart would run again what
// the client was told had been done. A directory in the way stays there, so the job fails;
// anything else is tried again at a later start.
static void checkpoint_or_leave(JOB_RUN* run, int ntasks_completed, double cpu) {
  int rc = write_wrapper_checkpoint(ntasks_completed, cpu);
  if (rc == 0) return;
  if (own_name_taken(WRAPPER_CHECKPOINT_TEMP) || own_name_taken(WRAPPER_CHECKPOINT_FILE)) {
    leave(run, WRAPPER_FATAL, LEAVE_PLAIN);
  }
  wrapper_log("%s can't write %s (%d): the job goes on at a later start\n", prefix(),
              WRAPPER_CHECKPOINT_FILE, rc);
  leave(run, RETRY_LATER_SECONDS, LEAVE_TEMPORARY, "Waiting to write the checkpoint");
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
  // The thread that polls, suspends and packs stays above its tasks' threads (idle class,
  // normal thread priority): at idle thread priority it would wait behind every busy task.
  options.keep_normal_priority = 1;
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
      checkpoint_or_leave(&run, i, checkpoint_cpu);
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
      if (status == TASK_INTERRUPTED_STATUS) {
        fprintf(stderr, "%s wrapper: the task was interrupted (logoff or shutdown); the job "
                "will run again\n", prefix());
        leave(&run, INTERRUPTED_RESTART_SECONDS, LEAVE_TEMPORARY, "Task interrupted");
      }
      leave(&run, WRAPPER_TASK_FAILED, LEAVE_FINISHING);
    }
    checkpoint_cpu = task.cpu_at_exit + task.cpu_base;
    tarvo_report_progress(checkpoint_cpu, checkpoint_cpu,
                          ended_fraction(weight_done, task.desc.weight, weight_sum,
                                         i == ntasks - 1));
    checkpoint_or_leave(&run, i + 1, checkpoint_cpu);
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
// process here with its status. The disk bound is read from the init data here, before the
// runtime reads the rest of it: unpacking must not outgrow it.
static void prepare_slot(const JOB_DESC& job, const char* program, int& ntasks_completed,
                         double& checkpoint_cpu) {
  remove_archive_leftovers(job);
  UNPACK_LIMITS limits;
  if (!job.unzip_filenames.empty()) limits.disk_bound = early_disk_bound();
  limits.wrapper_program = program ? program : "";
  if (int rc = unzip_inputs(job, limits)) leave(nullptr, rc, LEAVE_PLAIN);
  if (!own_files_usable(job)) leave(nullptr, WRAPPER_FATAL, LEAVE_PLAIN);
  // Only a missing checkpoint is a first start; one that is there and cannot be read (held
  // past the retry window) would otherwise run the completed tasks again.
  int rc = read_wrapper_checkpoint(ntasks_completed, checkpoint_cpu);
  if (rc == ERR_IO) {
    wrapper_log("%s can't read %s: the job goes on at a later start\n", prefix(),
                WRAPPER_CHECKPOINT_FILE);
    leave(nullptr, RETRY_LATER_SECONDS, LEAVE_TEMPORARY, "Waiting to read the checkpoint");
  }
  bool first_start = rc == ERR_FOPEN;
  if (job.zip_filename.empty()) return;
  if (first_start) checkpoint_or_leave(nullptr, 0, 0.0);
  // A start cut off between that checkpoint and the list leaves 0 completed tasks and no
  // list: no task can have run yet, so the slot still holds only what came with the job. A
  // list that is there is never taken again: it would count earlier outputs as inputs.
  if ((first_start || ntasks_completed == 0) && !have_initial_file_list()) {
    if (int rc = record_initial_files()) leave(nullptr, rc, LEAVE_PLAIN);
  }
}

void wrapper_main(int argc, char** argv) {
  set_current_process_priority(SPAWN_NORMAL_PRIORITY);
  wrapper_log_to_slot(true);
  engine_set_line_sink(wrapper_log_line);
  // The job file and the downloaded inputs are read before the runtime starts: a fault there
  // must leave its dump in the slot as well.
  if (int rc = tarvo_install_crash_handlers()) {
    wrapper_log("%s wrapper: can't install the crash handlers early: %d\n", prefix(), rc);
  }
  JOB_DESC job;
  read_job(argc, argv, job);
  int ntasks_completed;
  double checkpoint_cpu;
  prepare_slot(job, argc > 0 ? argv[0] : nullptr, ntasks_completed, checkpoint_cpu);
  wrapper_log_to_slot(false);  // from here on standard error is "stderr.txt" itself
  if (int rc = start_runtime()) {
    fprintf(stderr, "%s tarvo_startup() failed: %d\n", prefix(), rc);
    leave(nullptr, WRAPPER_FATAL, LEAVE_PLAIN);
  }
  fprintf(stderr, "%s wrapper: starting\n", prefix());
  if (args_dropped) {
    fprintf(stderr, "%s wrapper: more than %d arguments; the first %d are kept, the rest of "
            "the command line is ignored\n", prefix(), WRAPPER_KEPT_ARGS, WRAPPER_KEPT_ARGS);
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
