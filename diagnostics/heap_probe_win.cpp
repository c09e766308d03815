#include "diagnostics/heap_probe.h"

#include "diagnostics/thread_list.h"

static HANDLE probe_thread = nullptr;
static HANDLE probe_started = nullptr;
static HANDLE probe_request = nullptr;
static HANDLE probe_done = nullptr;
static HANDLE probe_quit = nullptr;
// Requests are numbered: an answer counts only for the request it was made for, so one that
// comes late for a request given up on cannot pass for the answer to a later one.
static volatile LONG probe_asked = 0;
static volatile LONG probe_answered = 0;

static DWORD WINAPI heap_probe_thread(void*) {
  diagnostics_mark_monitor_thread();
  SetEvent(probe_started);
  HANDLE events[2] = {probe_quit, probe_request};
  for (;;) {
    DWORD rc = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0) return 0;
    if (rc != WAIT_OBJECT_0 + 1) {
      Sleep(100);  // never spin on a broken handle
      continue;
    }
    LONG asked = InterlockedCompareExchange(&probe_asked, 0, 0);
    HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) HeapUnlock(heap);
    InterlockedExchange(&probe_answered, asked);
    SetEvent(probe_done);
  }
}

static void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

int heap_probe_start(HANDLE quit_event) {
  probe_quit = quit_event;
  probe_started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  probe_request = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  probe_done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!probe_started || !probe_request || !probe_done || !quit_event) {
    DWORD error = GetLastError();
    heap_probe_stop();
    return error ? (int)error : ERROR_INVALID_HANDLE;
  }
  // It only waits and takes one lock: a small stack is plenty.
  probe_thread = CreateThread(nullptr, 64 * 1024, heap_probe_thread, nullptr,
                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!probe_thread) {
    DWORD error = GetLastError();
    heap_probe_stop();
    return (int)error;
  }
  HANDLE waits[2] = {probe_started, probe_thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  return 0;
}

void heap_probe_stop() {
  if (probe_thread) WaitForSingleObject(probe_thread, 5000);
  close_handle(probe_thread);
  close_handle(probe_started);
  close_handle(probe_request);
  close_handle(probe_done);
}

bool heap_probe_free(DWORD wait_ms) {
  if (!probe_thread) return true;
  LONG mine = InterlockedIncrement(&probe_asked);
  SetEvent(probe_request);
  DWORD start = GetTickCount();
  for (;;) {
    if (InterlockedCompareExchange(&probe_answered, 0, 0) == mine) return true;
    DWORD spent = GetTickCount() - start;
    if (spent >= wait_ms) return false;
    // An earlier request's answer wakes this too: it is read and waited past.
    WaitForSingleObject(probe_done, wait_ms - spent);
  }
}
