#include "diagnostics/heap_probe.h"

#include "diagnostics/thread_list.h"

static HANDLE probe_thread = nullptr;
static HANDLE probe_started = nullptr;
static HANDLE probe_request = nullptr;
static HANDLE probe_done = nullptr;
static HANDLE probe_quit = nullptr;
// A request not yet answered: its answer is still awaited, no second one is made.
static bool probe_pending = false;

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
    HANDLE heap = GetProcessHeap();
    if (HeapLock(heap)) HeapUnlock(heap);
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
  probe_pending = false;
}

bool heap_probe_free(DWORD wait_ms) {
  if (!probe_thread) return true;
  if (!probe_pending) {
    probe_pending = true;
    SetEvent(probe_request);
  }
  if (WaitForSingleObject(probe_done, wait_ms) != WAIT_OBJECT_0) return false;
  probe_pending = false;
  return true;
}
