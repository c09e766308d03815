// Start-up: diagnostics, the slot's lock file, the init data, the shared area, the timer.
#include <cstdio>
#include <cstdlib>

#include "diagnostics/diagnostics.h"
#include "runtime/init_data.h"
#include "runtime/runtime_state.h"
#include "runtime/shared_area.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/lock_file.h"
#include "platform/system.h"

struct FILE_LOCK {
  void* handle = nullptr;
  bool locked = false;
};

static const char LOCK_FILE_NAME[] = "tarvo_lockfile";
static FILE_LOCK lock_file;
// Filled once by startup_sequence(), then the source for take_init_values() and for the copies
// handed to the application.
static APP_INIT_DATA init_data;

// 0, or the system error code of the failed open.
static int take_lock_file() {
  void* h = nullptr;
  if (unsigned long err = lock_file_take(LOCK_FILE_NAME, h)) return static_cast<int>(err);
  lock_file.handle = h;
  lock_file.locked = true;
  return 0;
}

void release_lock_file() {
  if (!lock_file.locked) return;
  lock_file_release(lock_file.handle);
  tarvo_delete_file(LOCK_FILE_NAME);
  lock_file.handle = nullptr;
  lock_file.locked = false;
}

// True, after a line on standard error, when name holds a directory: a fixed-name file of the
// runtime cannot be made there, and nothing but a person will take the directory away.
static bool directory_in_the_way(const char* name, const char* what) {
  OS_STAT st;
  if (!os_stat(name, st) || st.kind != OS_DIRECTORY) return false;
  char prefix[256];
  fprintf(stderr, "%s %s is a directory, not a file: %s\n", log_prefix(prefix, sizeof(prefix)),
          name, what);
  return true;
}

// 0, or -108 when the lock cannot be had because a directory holds its name.
static int acquire_lock_or_leave() {
  char prefix[256];
  if (directory_in_the_way(LOCK_FILE_NAME, "the slot cannot be locked")) return ERR_FOPEN;
  int e = take_lock_file();
  if (e == 0) return 0;
  fprintf(stderr, "%s Can't acquire lockfile (%d) - waiting %ds\n",
          log_prefix(prefix, sizeof(prefix)), e, 35);
  tarvo_sleep(35);
  e = take_lock_file();
  if (e == 0) return 0;
  char text[256];
  system_error_text(static_cast<unsigned long>(e), text, sizeof(text));
  fprintf(stderr, "%s Can't acquire lockfile (%d) - exiting\n", log_prefix(prefix, sizeof(prefix)),
          e);
  fprintf(stderr, "%s Error: %s\n", log_prefix(prefix, sizeof(prefix)), text);
  // Returns only when the marker cannot be written; start-up then goes on without the lock.
  tarvo_exit_temporarily(600, "Waiting to acquire lock");
  return 0;
}

// Standard error goes to "stderr.txt" from here on. Reopening it on a name that cannot be
// appended to would close standard error, and every later line, this one's reason included,
// would be lost; so the name is tried first, the usual retry window given to a passing lock.
static int setup_diagnostics() {
  if (diagnostics_is_ready()) return 0;
  const char* name = "stderr.txt";
  if (directory_in_the_way(name, "standard error cannot be kept")) return ERR_FOPEN;
  FILE* f = fopen_retry(name, "a");
  if (!f) {
    char prefix[256];
    fprintf(stderr, "%s %s cannot be opened for appending: standard error cannot be kept\n",
            log_prefix(prefix, sizeof(prefix)), name);
    return ERR_FOPEN;
  }
  fclose(f);
  return diagnostics_setup_app(DIAG_DEFAULT_FLAGS);
}

int tarvo_copy_init_data(APP_INIT_DATA& out) {
  copy_init_data(out, init_data);
  return 0;
}

// CPU totals start from the time in the init data, so later sums continue it instead of starting
// at 0. The checkpoint period must be copied before checkpoint_interval() reads it.
static void take_init_values() {
  rt.client_pid = init_data.client_pid;
  rt.checkpoint_period = init_data.checkpoint_period;
  rt.fraction_done_start = init_data.fraction_done_start;
  rt.fraction_done_end = init_data.fraction_done_end;
  rt.initial_cpu_seconds = init_data.wu_cpu_time;
  rt.last_cpu_seconds = rt.initial_cpu_seconds;
  rt.last_checkpoint_cpu_seconds = rt.initial_cpu_seconds;
  rt.fraction_done = -1;
  rt.seconds_to_checkpoint = checkpoint_interval();
}

static int startup_sequence(const RUNTIME_OPTIONS& options) {
  rt.options = options;
  if (int rc = setup_diagnostics()) return rc;
  rt.started = 1;  // from here on a second start-up is refused
  rt.status.heartbeat_lost = 0;
  rt.status.suspended = 0;
  rt.status.quit_requested = 0;
  rt.status.abort_requested = 0;
  if (rt.options.is_main_program) {
    if (int rc = acquire_lock_or_leave()) return rc;
  }
  char prefix[256];
  if (read_init_data(init_data, log_prefix(prefix, sizeof(prefix))) != 0) {
    rt.standalone = 1;
  } else {
    int rc = attach_client_area(init_data.comm_obj_name);
    if (rc) {
      fprintf(stderr, "%s Can't set up shared mem: %d. Will run in standalone mode.\n",
              log_prefix(prefix, sizeof(prefix)), rc);
      rt.standalone = 1;
    }
  }
  take_init_values();
  if (rt.standalone) rt.options.watch_heartbeat = 0;
  // A client running as a service or under another account refuses the open: it is there,
  // and only its heartbeats can tell when it is gone.
  if (rt.client_pid != 0 && !rt.standalone &&
      watch_client_process(rt.client_pid) == CLIENT_UNWATCHABLE) {
    rt.client_pid = 0;
  }
  rt.heartbeat_deadline = rt.tick_count + HEARTBEAT_TICKS;
  return create_state_mutex();
}

int tarvo_install_crash_handlers() {
  return diagnostics_setup_early(DIAG_DEFAULT_FLAGS | DIAG_CLIENT_APP, "stderr");
}

int tarvo_startup(const RUNTIME_OPTIONS& options) {
  // Must precede the reset, which would wipe the state a running timer thread is using.
  if (rt.started) {
    char prefix[256];
    fprintf(stderr, "%s tarvo_startup: the runtime is already running\n",
            log_prefix(prefix, sizeof(prefix)));
    return ERR_ALREADY_RUNNING;
  }
  runtime_state_reset();
  int rc = startup_sequence(options);
  if (rc) return rc;
  // Last step, since the thread works on the state and the mutex prepared above.
  return start_timer_thread();
}

int tarvo_startup_default() {
  if (rt.started) return tarvo_startup(rt.options);  // refused with its message
  if (int rc = setup_diagnostics()) return rc;
  RUNTIME_OPTIONS options;
  tarvo_options_defaults(options);
  return tarvo_startup(options);
}

int tarvo_startup_multithread() {
  RUNTIME_OPTIONS options;
  tarvo_options_defaults(options);
  options.suspend_all_threads = 1;
  return tarvo_startup(options);
}
