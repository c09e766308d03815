// The runtime's one process-wide state, shared by the worker (the thread that called start-up)
// and the timer thread. Each field has one writer unless its comment names two; scalars are
// read without a lock, as one stale read costs at most one tick.
//
// Where the runtime knowingly departs from the letter of its design: the client's process is
// opened once at start-up (for waiting and the limited query only) and its handle kept, so a
// client that ended stays ended even when the system gives its id to another process; a client
// this account may not open (a service, an elevated process, another user) is alive, and its
// heartbeats decide as when no id is known.
#pragma once

#include "runtime/message_slot.h"
#include "runtime/tarvo_api.h"

enum { TICKS_PER_SECOND = 10, HEARTBEAT_TICKS = 300, CLIENT_CHECK_TICKS = 100 };

struct RUNTIME_STATE {
  RUNTIME_OPTIONS options;
  CLIENT_STATUS status;
  int started;     // start-up ran (a second call is refused)
  int standalone;  // no client link: nothing is sent or received
  SHARED_AREA* area;  // the attached block; null exactly in standalone mode

  // Copied from the init data at start-up so that the timer needs nothing else. client_pid is 0
  // also when the client's process exists but cannot be opened: the heartbeat decides then.
  int client_pid;
  double checkpoint_period;
  double fraction_done_start;
  double fraction_done_end;

  int tick_count;
  int running_ticks;
  int elapsed_ticks;
  int heartbeat_deadline;
  int critical_depth;
  int suspend_pending;
  // A deferred suspension: the worker stops itself after it released state_mutex. Set by the
  // worker under state_mutex, cleared by the timer when it resumes the worker.
  int worker_stopping;
  int ready_to_checkpoint;    // timer sets, worker clears
  int seconds_to_checkpoint;  // timer counts down, worker resets
  int min_checkpoint_period;
  double initial_cpu_seconds;
  double last_cpu_seconds;
  double last_checkpoint_cpu_seconds;
  // What the application last reported itself (an application that supervises others, like
  // the wrapper, measures CPU time the runtime cannot see in its own process).
  double reported_cpu_seconds;
  double reported_checkpoint_cpu_seconds;
  double fraction_done;  // -1 while unknown
  int want_network;
  int network_available;
  double bytes_sent;
  double bytes_received;

  int have_new_trickle_up;   // worker sets, timer clears once the notice went out
  int have_new_upload_file;
  int have_trickle_down;

  char web_graphics_url[256];
  int web_graphics_url_pending;
  char remote_desktop_addr[256];
  int remote_desktop_addr_pending;

  void (*timer_callback)();
  int finish_requested;
  int timer_stopped;
};

extern RUNTIME_STATE rt;

// Start values of every field (options and init-data copies zeroed, counters at their start).
void runtime_state_reset();
// checkpoint_period cut to whole seconds, raised to min_checkpoint_period, 300 when 0.
int checkpoint_interval();

// Timer steps (timer_tick.cpp).
void timer_handler();
void read_heartbeat();
// The reason line (after the log-line prefix) when the client counts as dead now, else null.
const char* client_is_dead();
// Control requests (control.cpp).
void read_control();
// Resumes the worker that `suspended` says is stopped, first waiting for a deferred suspension
// still under way: resumed before it stopped, it would stay stopped for good.
void resume_suspended_worker();
// Status (status.cpp): true when sent or standalone.
bool send_status_update(double cpu_seconds, double checkpoint_cpu_seconds);
// Trickle steps (trickle.cpp).
void send_trickle_notices();
void read_trickle_down();
void handle_upload_file_status();

// Operating-system services of the runtime (timer.cpp, over the platform; a test can stand in
// for them).
int suspend_worker();
int resume_worker();
// Returns once the worker is suspended (or after a bound of some seconds).
void wait_worker_stopped();
double current_cpu_seconds();
// The client's process, opened once at start-up: CLIENT_UNWATCHABLE when it exists but cannot
// be opened (then client_process_exists says nothing and the heartbeat decides).
enum CLIENT_WATCH { CLIENT_WATCHED, CLIENT_UNWATCHABLE, CLIENT_GONE };
CLIENT_WATCH watch_client_process(int pid);
// Whether the client watched since start-up still runs; false when it was gone at start-up.
bool client_process_exists();
void state_lock();
void state_unlock();
// Flags the abort for diagnostics and raises a breakpoint; returns only if nobody caught it.
void raise_abort_breakpoint();
// One direct write of text to the standard-error handle, past the runtime library's stream
// lock, which a suspended thread may hold; line ends are written as the text-mode stream does.
void write_log_raw(const char* text);
// The same, after the log prefix: for the timer thread's lines (timer_tick.cpp).
void write_log_prefixed_raw(const char* text);

// System-side steps of start-up and exit (startup.cpp, timer.cpp).
int create_state_mutex();   // 0 or the system error code
int start_timer_thread();   // 0 or the system error code
void release_lock_file();   // when held: close, delete, mark free
