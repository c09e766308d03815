/*
 * A thread waits until dump_watchdog_begin sets dump_begun, then polls the progress count and ends
 * the process when the count stands still too long or the time budget runs out. Start must come
 * before begin, which does nothing while the event is missing. Stop closes the handles made here
 * but not quit_event, which the caller passed in.
 */
#include "diagnostics/dump_watchdog.h"

#include "diagnostics/dump_output.h"
#include "diagnostics/thread_list.h"

static volatile DWORD stall_limit_ms = 60000;
// Symbol downloads show life all the time and may still never end: the whole dump has a limit.
static volatile DWORD time_budget_ms = 120000;
static HANDLE watchdog_thread = nullptr;
static HANDLE watchdog_started = nullptr;
static HANDLE dump_begun = nullptr;
static HANDLE watchdog_quit = nullptr;
static DWORD (*dump_exit_code)() = nullptr;

void diagnostics_set_dump_stall_limit(DWORD milliseconds) { stall_limit_ms = milliseconds; }
void diagnostics_set_dump_time_budget(DWORD milliseconds) { time_budget_ms = milliseconds; }

static DWORD WINAPI dump_watchdog_thread(void*) {
  diagnostics_mark_monitor_thread();
  SetEvent(watchdog_started);
  HANDLE events[2] = {watchdog_quit, dump_begun};
  // Quit has the lower index, so it wins when both events are set. Once past this wait, the loop
  // no longer looks at quit.
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
  unsigned long seen = dump_progress_count();
  DWORD begun = GetTickCount(), last_change = begun;
  for (;;) {
    DWORD limit = stall_limit_ms;
    // A limit of 400 ms polls every 101 ms, the default every 250; the + 1 keeps a tiny limit from
    // spinning.
    Sleep(limit < 1000 ? limit / 4 + 1 : 250);
    unsigned long now = dump_progress_count();
    DWORD tick = GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 0x100 is 512 ms.
    if (tick - begun >= time_budget_ms) break;
    if (now != seen) {
      seen = now;
      last_change = tick;
    } else if (tick - last_change >= limit) {
      break;
    }
  }
  dump_text("\nDump did not finish in time.\nExiting...\n");
  TerminateProcess(GetCurrentProcess(), dump_exit_code ? (UINT)dump_exit_code() : 0);
  return 0;
}

static void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

int dump_watchdog_start(HANDLE quit_event, DWORD (*exit_code)()) {
  watchdog_quit = quit_event;
  dump_exit_code = exit_code;
  watchdog_started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  dump_begun = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!watchdog_started || !dump_begun || !quit_event) {
    // Read before the cleanup, whose own calls may change the last error.
    DWORD error = GetLastError();
    dump_watchdog_stop();
    return error ? (int)error : ERROR_INVALID_HANDLE;
  }
  // Needs no runtime library: a plain system thread with a small stack.
  watchdog_thread = CreateThread(nullptr, 64 * 1024, dump_watchdog_thread, nullptr,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!watchdog_thread) {
    DWORD error = GetLastError();
    dump_watchdog_stop();
    return (int)error;
  }
  // Waiting on the thread as well keeps this from hanging if it ends without signalling.
  HANDLE waits[2] = {watchdog_started, watchdog_thread};
  WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  return 0;
}

void dump_watchdog_begin() {
  if (dump_begun) SetEvent(dump_begun);
}

void dump_watchdog_stop() {
  if (watchdog_thread) WaitForSingleObject(watchdog_thread, 5000);
  close_handle(watchdog_thread);
  close_handle(watchdog_started);
  close_handle(dump_begun);
}
