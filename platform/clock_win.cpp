/*
 * Turns Windows file times and tick counts into seconds, with CPU times reported through a shared
 * conversion and wall-clock differences as the fallback.
 */
#include "platform/clock.h"

#include <windows.h>

#include "platform/win_text.h"

namespace {
// FILETIME counts 100 ns units, hence 1e-7: 3000000 kernel plus 2000000 user ticks make 0.5 s.
double cpu_of(const FILETIME& kernel, const FILETIME& user) {
  return (double)(filetime_ticks(kernel.dwLowDateTime, kernel.dwHighDateTime) +
                  filetime_ticks(user.dwLowDateTime, user.dwHighDateTime)) * 1e-7;
}
}  // namespace

double now_seconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ticks_to_unix_seconds(filetime_ticks(ft.dwLowDateTime, ft.dwHighDateTime));
}

void tarvo_sleep(double seconds) {
  // A negative or NaN request must not turn into a huge (or INFINITE) millisecond count.
  if (!(seconds > 0)) seconds = 0;
  double ms = seconds * 1000;
  // One below INFINITE, which would make Sleep wait forever.
  if (ms > 4294967294.0) ms = 4294967294.0;
  Sleep((DWORD)ms);
}

double monotonic_seconds() { return (double)GetTickCount64() / 1000.0; }

int get_process_cpu_seconds(void* process_handle, double& seconds) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes((HANDLE)process_handle, &created, &exited, &kernel, &user)) return -1;
  // Written only after the query succeeded, so a failed call leaves seconds as it was.
  seconds = cpu_of(kernel, user);
  return 0;
}

int get_thread_cpu_seconds(void* thread_handle, double& seconds) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes((HANDLE)thread_handle, &created, &exited, &kernel, &user)) return -1;
  seconds = cpu_of(kernel, user);
  return 0;
}

int current_thread_cpu_seconds(double& seconds) {
  // GetCurrentThread returns a pseudo handle, which needs no CloseHandle.
  if (get_thread_cpu_seconds(GetCurrentThread(), seconds) != 0) elapsed_wall_seconds(seconds);
  return 0;
}
