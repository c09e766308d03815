// Time: the wall clock, sleeping, and CPU times.
#pragma once

double now_seconds();              // seconds since 1970-01-01 UTC
double day_start_seconds();        // start of the current UTC day
void tarvo_sleep(double seconds);  // truncated to whole milliseconds; negative sleeps 0
// Seconds on a clock that only moves forward (not the wall clock), from an unspecified start.
double monotonic_seconds();
// Wall-clock seconds since the previous call (0 on the first); process-wide.
void elapsed_wall_seconds(double& seconds);
// User plus kernel seconds of a process or thread by its handle (the system's handle). 0 or -1.
int get_process_cpu_seconds(void* process_handle, double& seconds);
int get_thread_cpu_seconds(void* thread_handle, double& seconds);
// The calling thread's; wall-clock seconds since the previous call where the system has none.
int current_thread_cpu_seconds(double& seconds);  // 0
