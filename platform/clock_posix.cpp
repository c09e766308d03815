/*
 * Reads the system's realtime, monotonic and per-thread CPU clocks as seconds, and sleeps in whole
 * milliseconds.
 */
#include "platform/clock.h"

#include <time.h>

#include <cmath>

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

void tarvo_sleep(double seconds) {
  if (!(seconds > 0)) return;
  double ms = std::floor(seconds * 1000);
  if (ms > 4294967294.0) ms = 4294967294.0;
  struct timespec ts;
  ts.tv_sec = (time_t)(ms / 1000);
  // The remainder after whole seconds: 2.5 s gives 2500 ms, so tv_sec 2 and tv_nsec 500000000.
  ts.tv_nsec = (long)std::fmod(ms, 1000.0) * 1000000L;
  // A signal ends nanosleep early with the unslept time written back to ts, so the loop sleeps
  // only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

double monotonic_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Process and thread handles are Windows' own: none is valid here.
int get_process_cpu_seconds(void*, double&) { return -1; }
int get_thread_cpu_seconds(void*, double&) { return -1; }

int current_thread_cpu_seconds(double& seconds) {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) {
    elapsed_wall_seconds(seconds);
    return 0;
  }
  seconds = (double)ts.tv_sec + ts.tv_nsec * 1e-9;
  return 0;
}
