// The timer thread and the Windows services the runtime's logic relies on.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "runtime/runtime_state.h"
#include "platform/process_control.h"

static HANDLE worker_thread;
static DWORD timer_thread_id;
static HANDLE state_mutex;

static DWORD WINAPI timer_thread_main(LPVOID) {
  for (;;) {
    Sleep(100);
    timer_handler();
    if (!rt.status.suspended) rt.running_ticks++;
  }
  return 0;
}

int create_state_mutex() {
  state_mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return state_mutex ? 0 : static_cast<int>(GetLastError());
}

void state_lock() {
  if (state_mutex) WaitForSingleObject(state_mutex, INFINITE);
}

void state_unlock() {
  if (state_mutex) ReleaseMutex(state_mutex);
}

int start_timer_thread() {
  char prefix[256];
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, GetCurrentThread(), self, &worker_thread, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    int e = static_cast<int>(GetLastError());
    fprintf(stderr, "%s start_timer_thread(): DuplicateHandle() failed, error %d\n",
            log_prefix(prefix, sizeof(prefix)), e);
    return e;
  }
  HANDLE h = CreateThread(nullptr, 0, timer_thread_main, nullptr, 0, &timer_thread_id);
  if (!h) {
    // CreateThread does not set errno; the system's code is the useful number.
    int e = static_cast<int>(GetLastError());
    fprintf(stderr, "%s start_timer_thread(): CreateThread() failed, errno %d\n",
            log_prefix(prefix, sizeof(prefix)), e);
    return e;
  }
  CloseHandle(h);
  if (!rt.options.keep_normal_priority) SetThreadPriority(worker_thread, THREAD_PRIORITY_IDLE);
  return 0;
}

static int set_suspended(bool resume) {
  if (rt.options.suspend_all_threads) {
    static std::vector<int> pids;
    if (pids.empty()) pids.push_back(static_cast<int>(GetCurrentProcessId()));
    DWORD self = GetCurrentThreadId();
    if (resume || self == timer_thread_id) {
      set_threads_suspended(pids, timer_thread_id, resume, true);
      return 0;
    }
    // A suspension deferred to the end of a critical section runs on the thread that leaves
    // it: stopping itself in the middle of the walk would leave the rest running until the
    // resume, and then stop them for good. It stops the others, then itself.
    set_threads_suspended(pids, std::vector<unsigned long>{timer_thread_id, self}, false, true);
    SuspendThread(GetCurrentThread());
  } else if (resume) {
    ResumeThread(worker_thread);
  } else {
    SuspendThread(worker_thread);
  }
  return 0;
}

int suspend_worker() { return set_suspended(false); }
int resume_worker() { return set_suspended(true); }

// A probe of the worker's suspend count: one more suspension, undone at once. Bounded by time,
// not by a count of sleeps: Sleep(1) can last a whole timer period (15.6 ms).
void wait_worker_stopped() {
  const DWORD limit_ms = 5000;
  DWORD start = GetTickCount();
  for (;;) {
    DWORD previous = SuspendThread(worker_thread);
    if (previous == static_cast<DWORD>(-1)) return;
    ResumeThread(worker_thread);
    if (previous > 0) return;
    if (GetTickCount() - start >= limit_ms) return;
    Sleep(1);
  }
}

double current_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return rt.running_ticks * 0.1;
  }
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return (k.QuadPart + u.QuadPart) * 1e-7;
}

bool client_process_exists(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  // A process that has ended can still be opened while anyone holds a handle to it.
  DWORD code = STILL_ACTIVE;
  bool alive = !GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

void write_log_raw(const char* text) { dump_write_raw(text, strlen(text)); }

void raise_abort_breakpoint() {
  diagnostics_set_abort_requested();
  DebugBreak();
}
