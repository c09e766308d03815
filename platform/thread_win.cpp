#include "platform/thread.h"

#include <windows.h>

#include <new>

namespace {

struct START {
  THREAD_BODY body;
  void* arg;
};

DWORD WINAPI run_body(LPVOID p) {
  START start = *static_cast<START*>(p);
  delete static_cast<START*>(p);
  start.body(start.arg);
  return 0;
}

unsigned long error_or_failure() {
  DWORD err = GetLastError();
  return err ? err : ERROR_GEN_FAILURE;
}

}  // namespace

unsigned long thread_start(THREAD_BODY body, void* arg, unsigned long* id) {
  START* start = new (std::nothrow) START{body, arg};
  if (!start) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD tid = 0;
  HANDLE h = CreateThread(nullptr, 0, run_body, start, 0, &tid);
  if (!h) {
    unsigned long err = error_or_failure();
    delete start;
    return err;
  }
  CloseHandle(h);
  if (id) *id = tid;
  return 0;
}

unsigned long current_thread_id() { return GetCurrentThreadId(); }

unsigned long current_thread_handle(void*& handle) {
  HANDLE self = GetCurrentProcess();
  HANDLE h = nullptr;
  if (!DuplicateHandle(self, GetCurrentThread(), self, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return error_or_failure();
  }
  handle = h;
  return 0;
}

long thread_suspend(void* handle) {
  DWORD previous = SuspendThread((HANDLE)handle);
  return previous == (DWORD)-1 ? -1 : (long)previous;
}

long thread_resume(void* handle) {
  DWORD previous = ResumeThread((HANDLE)handle);
  return previous == (DWORD)-1 ? -1 : (long)previous;
}

void suspend_current_thread() { SuspendThread(GetCurrentThread()); }

bool thread_set_idle_priority(void* handle) {
  return SetThreadPriority((HANDLE)handle, THREAD_PRIORITY_IDLE) != 0;
}

bool thread_lower_current_to_idle() {
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) != 0;
}


unsigned long lock_create(void*& lock) {
  HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
  if (!h) return error_or_failure();
  lock = h;
  return 0;
}

void lock_take(void* lock) { WaitForSingleObject((HANDLE)lock, INFINITE); }

void lock_release(void* lock) { ReleaseMutex((HANDLE)lock); }
