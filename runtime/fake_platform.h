// Stand-ins for the runtime's operating-system services, so that its logic runs in one thread
// of a test: each records what was asked of it. Include in exactly one file of a test program.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "runtime/runtime_state.h"

struct EXITED {
  int status;
};

struct FAKE_PLATFORM {
  int suspends = 0;
  int resumes = 0;
  int locks_held = 0;
  int lock_calls = 0;
  int breakpoints = 0;
  bool breakpoint_returns = true;
  bool client_alive = true;
  int client_checks = 0;
  double cpu_seconds = 0;
  int trickle_notices = 0;
  int trickle_reads = 0;
  // The worker's suspend count as the system keeps it: a resume of a running thread does
  // nothing. while_stopping runs inside suspend_worker before the worker is stopped.
  int stopped = 0;
  bool stop_under_way = false;
  std::function<void()> while_stopping;
};

inline FAKE_PLATFORM fake;

int suspend_worker() {
  fake.suspends++;
  fake.stop_under_way = true;
  if (fake.while_stopping) {
    auto meanwhile = fake.while_stopping;
    fake.while_stopping = nullptr;
    meanwhile();
  }
  if (fake.stop_under_way) fake.stopped++;
  fake.stop_under_way = false;
  return 0;
}
int resume_worker() {
  fake.resumes++;
  if (fake.stopped > 0) fake.stopped--;
  return 0;
}
void wait_worker_stopped() {
  if (fake.stop_under_way) fake.stopped++;
  fake.stop_under_way = false;
}
double current_cpu_seconds() { return fake.cpu_seconds; }
bool client_process_exists() { fake.client_checks++; return fake.client_alive; }
void state_lock() {
  fake.locks_held++;
  fake.lock_calls++;
}
void state_unlock() { fake.locks_held--; }
void raise_abort_breakpoint() {
  fake.breakpoints++;
  if (!fake.breakpoint_returns) throw EXITED{-197};
}
void tarvo_exit(int status) { throw EXITED{status}; }
void write_log_raw(const char* text) { fputs(text, stderr); }
// A test of the trickle module itself defines FAKE_PLATFORM_REAL_TRICKLE first and keeps these.
#ifndef FAKE_PLATFORM_REAL_TRICKLE
void send_trickle_notices() { fake.trickle_notices++; }
void read_trickle_down() { fake.trickle_reads++; }
#endif

// A runtime attached to an in-memory block, as start-up leaves it.
inline void fake_runtime(SHARED_AREA& area, bool act_on_control = true) {
  runtime_state_reset();
  tarvo_options_defaults(rt.options);
  rt.options.act_on_control = act_on_control ? 1 : 0;
  area.clear_all();
  rt.area = &area;
  fake = FAKE_PLATFORM();
}

// The exit status a call ends with, or 1000 when it returns.
template <class F>
int exit_status_of(F f) {
  try {
    f();
  } catch (const EXITED& e) {
    return e.status;
  }
  return 1000;
}

inline std::string take(MESSAGE_SLOT& slot) {
  char buf[SLOT_SIZE];
  if (!slot.receive(buf)) return "";
  return buf;
}
