// The client-link runtime as an application sees it: start it once, report progress, ask what
// the client wants, and leave through one of the exits. Every call returns 0 or a negative
// status code unless its comment says otherwise.
#pragma once

#include <string>

struct APP_INIT_DATA;

// Ten integer switches, in this order; tarvo_options_defaults gives the usual values.
struct RUNTIME_OPTIONS {
  int keep_normal_priority;     // 0: the worker thread drops to idle priority
  int is_main_program;          // hold the slot's lock file, write the finish marker
  int watch_heartbeat;          // read heartbeats and end when the client is gone
  int enable_trickle_up;
  int enable_trickle_down;
  int enable_control_messages;
  int send_periodic_status;     // the timer reports status once a second
  int act_on_control;           // 0: only record requests in CLIENT_STATUS
  int suspend_all_threads;      // suspend every thread but the timer, not only the worker
  int kill_child_processes;     // end descendant processes before exiting
};

// What the client has asked for so far (copied out by tarvo_read_status).
struct CLIENT_STATUS {
  int heartbeat_lost;
  int suspended;
  int quit_requested;
  int reread_app_info;
  int abort_requested;
  double wss;
  double max_wss;
  int suspend_network;
};

// Before start-up, for work that must not crash without a trace (reading the job, unpacking
// downloaded data): the crash filter and the terminate handler, a dump going to "stderr.txt" in
// the current directory while standard error stays as it is. Start-up goes on from there.
int tarvo_install_crash_handlers();
// Start-up. A second start-up call in one process is refused with -194.
void tarvo_options_defaults(RUNTIME_OPTIONS& options);
int tarvo_startup(const RUNTIME_OPTIONS& options);
int tarvo_startup_default();
int tarvo_startup_multithread();

// "HH:MM:SS (pid):" into buffer (always terminated when size > 0); returns buffer.
char* log_prefix(char* buffer, int size);
int tarvo_read_status(CLIENT_STATUS& status);
int tarvo_is_standalone();
int tarvo_copy_init_data(APP_INIT_DATA& out);

// Progress and status.
int tarvo_report_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done,
                        int other_pid, double bytes_sent, double bytes_received);
int tarvo_report_progress(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done);
int tarvo_set_fraction_done(double fraction);
double tarvo_get_fraction_done();
int tarvo_wu_cpu_seconds(double& seconds);
double tarvo_elapsed_seconds();
void tarvo_network_usage(double sent, double received);
void tarvo_need_network();
int tarvo_network_poll();  // 1 while the client has not said the network is there
void tarvo_network_done();
void tarvo_set_web_graphics_url(const char* url);
void tarvo_set_remote_desktop_addr(const char* addr);

// Checkpoints: a 1 from tarvo_time_to_checkpoint opens a critical section that
// tarvo_checkpoint_done closes.
int tarvo_time_to_checkpoint();
int tarvo_checkpoint_done();
int tarvo_set_min_checkpoint_period(int seconds);

// Critical sections postpone quit, abort and (when the runtime acts itself) suspension.
void tarvo_enter_critical();
void tarvo_leave_critical();

// Called on the timer thread once a second.
void tarvo_set_timer_callback(void (*callback)());

// Trickle messages and upload requests.
int tarvo_send_trickle_up(const char* variety, const char* text);
// 1 and a terminated file name when a trickle-down file is there and its name fits; else 0.
int tarvo_receive_trickle_down(char* buffer, int size);
int tarvo_upload_file(const std::string& name);
int tarvo_upload_status(const std::string& name);

// Exits. tarvo_exit_temporarily returns -108 only when its marker cannot be written.
[[noreturn]] void tarvo_finish(int status);
int tarvo_exit_temporarily(int delay_seconds, const char* reason);
[[noreturn]] void tarvo_exit(int status);
