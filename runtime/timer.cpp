// The timer thread and the operating-system services the runtime's logic relies on.
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "runtime/runtime_state.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/process_control.h"
#include "platform/thread.h"

static void* worker_thread;
static unsigned long timer_thread_id;
static void* state_mutex;

static void timer_thread_main(void*) {
  for (;;) {
    tarvo_sleep(0.1);
    timer_handler();
    if (!rt.status.suspended) rt.running_ticks++;
  }
}

int create_state_mutex() {
  state_mutex = nullptr;
  return static_cast<int>(lock_create(state_mutex));
}

void state_lock() {
  if (state_mutex) lock_take(state_mutex);
}

void state_unlock() {
  if (state_mutex) lock_release(state_mutex);
}

int start_timer_thread() {
  char prefix[256];
  if (unsigned long err = current_thread_handle(worker_thread)) {
    int e = static_cast<int>(err);
    fprintf(stderr, "%s start_timer_thread(): DuplicateHandle() failed, error %d\n",
            log_prefix(prefix, sizeof(prefix)), e);
    return e;
  }
  if (unsigned long err = thread_start(timer_thread_main, nullptr, &timer_thread_id)) {
    // The thread call does not set errno; the system's code is the useful number.
    int e = static_cast<int>(err);
    fprintf(stderr, "%s start_timer_thread(): CreateThread() failed, errno %d\n",
            log_prefix(prefix, sizeof(prefix)), e);
    return e;
  }
  if (!rt.options.keep_normal_priority) thread_set_idle_priority(worker_thread);
  return 0;
}

static int set_suspended(bool resume) {
  if (rt.options.suspend_all_threads) {
    static std::vector<int> pids;
    if (pids.empty()) pids.push_back(static_cast<int>(current_process_id()));
    unsigned long self = current_thread_id();
    if (resume || self == timer_thread_id) {
      set_threads_suspended(pids, timer_thread_id, resume, true);
      return 0;
    }
    // A suspension deferred to the end of a critical section runs on the thread that leaves
    // it: stopping itself in the middle of the walk would leave the rest running until the
    // resume, and then stop them for good. It stops the others, then itself.
    set_threads_suspended(pids, std::vector<unsigned long>{timer_thread_id, self}, false, true);
    suspend_current_thread();
  } else if (resume) {
    thread_resume(worker_thread);
  } else {
    thread_suspend(worker_thread);
  }
  return 0;
}

int suspend_worker() { return set_suspended(false); }
int resume_worker() { return set_suspended(true); }

// A probe of the worker's suspend count: one more suspension, undone at once. Bounded by time,
// not by a count of sleeps: a 1 ms sleep can last a whole timer period (15.6 ms).
void wait_worker_stopped() {
  const double limit_seconds = 5;
  double start = monotonic_seconds();
  for (;;) {
    long previous = thread_suspend(worker_thread);
    if (previous < 0) return;
    thread_resume(worker_thread);
    if (previous > 0) return;
    if (monotonic_seconds() - start >= limit_seconds) return;
    tarvo_sleep(0.001);
  }
}

double current_cpu_seconds() {
  double seconds;
  if (get_process_cpu_seconds(current_process_handle(), seconds) != 0) {
    return rt.running_ticks * 0.1;
  }
  return seconds;
}

// Held from start-up for the life of the process: the handle, not the id, tells the client's
// end, so an id the system gave to another process cannot read as the client.
static void* client_handle;

CLIENT_WATCH watch_client_process(int pid) {
  process_watch_close(client_handle);
  switch (process_watch_open(pid, client_handle)) {
    case WATCH_HELD: return CLIENT_WATCHED;
    case WATCH_DENIED: return CLIENT_UNWATCHABLE;
    case WATCH_GONE: break;
  }
  return CLIENT_GONE;
}

bool client_process_exists() { return !process_watch_ended(client_handle); }

void write_log_raw(const char* text) { dump_write_raw(text, strlen(text)); }

void raise_abort_breakpoint() {
  diagnostics_set_abort_requested();
  raise_breakpoint();
}
