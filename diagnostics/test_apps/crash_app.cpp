// A program that sets diagnostics up in its current directory and then fails in the way named
// by its first argument. The tests read the stderr file it leaves behind.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_watchdog.h"
#include "diagnostics/exception_monitor.h"
#include "diagnostics/thread_list.h"
#include "diagnostics/test_apps/private_registry.h"

static volatile int zero = 0;
static volatile int* volatile null_pointer = nullptr;
static volatile LONG go = 0;

// One statement: optimised, the load would otherwise carry the line of the call that uses it.
__attribute__((noinline)) void crash_read_null() {
  printf("%d\n", *null_pointer);  // CRASH_READ_LINE
}

__attribute__((noinline)) void crash_write_address() {
  *(volatile int*)0x10 = 1;  // CRASH_WRITE_LINE
}

__attribute__((noinline)) int crash_divide(int x) {
  return x / zero;  // CRASH_DIVIDE_LINE
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
__attribute__((noinline)) int recurse_forever(int depth) {
  volatile char pad[512];
  pad[0] = (char)depth;
  return recurse_forever(depth + 1) + pad[0];
}

// Breaks the frame chain before faulting: the walk must give up, not the dump.
__attribute__((noinline)) void crash_with_broken_frames() {
  asm volatile("movl $0x00000104, %%ebp\n\tmovl (%%eax), %%eax"
               :
               : "a"(0)
               : "memory");
}

static void write_thread_ids(DWORD* ids, int n) {
  FILE* f = fopen("threads.txt", "w");
  if (!f) return;
  for (int i = 0; i < n; i++) fprintf(f, "%lu\n", (unsigned long)ids[i]);
  fclose(f);
}

static DWORD WINAPI read_crash_thread(void*) {
  while (!go) Sleep(1);
  crash_read_null();  // CALL_THREAD_READ_LINE
  return 0;
}

static DWORD WINAPI divide_crash_thread(void*) {
  while (!go) Sleep(1);
  return (DWORD)crash_divide(7);
}

static DWORD WINAPI idle_thread(void*) {
  for (;;) Sleep(1000);
}

static volatile LONG lines_printed = 0;

// Set just before the fault; parked once the printing thread holds the lock for good.
static volatile LONG crash_started = 0;
static volatile LONG printer_parked = 0;

// Writes lines in a loop, each under the runtime library's standard-error lock, which it holds
// nearly all the time (as in a long formatted write): a suspension finds it inside. Once the
// fault is on its way it keeps the lock for good and writes no more: under Wine two threads'
// appends through one handle can overwrite each other (on Windows the append-only handle keeps
// both whole), and the test reads the dump back line by line.
static DWORD WINAPI printing_thread(void*) {
  for (;;) {
    _lock_file(stderr);
    fputs("app: a line printed in a loop by the second thread\n", stderr);
    Sleep(20);
    while (crash_started) {
      InterlockedExchange(&printer_parked, 1);
      Sleep(1000);
    }
    _unlock_file(stderr);
    InterlockedIncrement(&lines_printed);
  }
}

__attribute__((noinline)) void throw_uncaught() {
  throw std::runtime_error("no widget left");  // THROW_LINE
}

__attribute__((noinline)) void throw_in_thread() {
  throw std::logic_error("no gadget either");  // THREAD_THROW_LINE
}

static DWORD WINAPI throwing_thread(void*) {
  while (!go) Sleep(1);
  throw_in_thread();
  return 0;
}

// Caught, then thrown on with "throw;": the exception still comes from where it was made.
__attribute__((noinline)) void rethrow_uncaught() {
  try {
    throw_uncaught();
  } catch (const std::exception&) {
    fprintf(stderr, "app: caught, thrown on\n");
    throw;
  }
}

// The runtime library's stream lock is held while the text argument is read.
__attribute__((noinline)) void crash_inside_stderr_write() {
  static const char* volatile bad_text = (const char*)16;
  fprintf(stderr, "app: %s\n", bad_text);
}

// Written without a pause, so that any dump line not yet written when it is stopped would meet
// it: a character the dump never prints shows whose text is whose.
static const char flat_out_line[] = "app: |||||||||||||||||||||||||||||||||||||||||||||||||||\n";
static volatile LONG flat_out_lines = 0;

static void write_flat_out() {
  for (;;) {
    fputs(flat_out_line, stderr);
    InterlockedIncrement(&flat_out_lines);
  }
}

static DWORD WINAPI flat_out_thread(void*) {
  write_flat_out();
  return 0;
}

static DWORD WINAPI read_crash_when_written(void*) {
  while (flat_out_lines < 200) Sleep(1);
  crash_read_null();
  return 0;
}

typedef LONG(NTAPI* LOCK_LOADER_FN)(ULONG, ULONG*, ULONG_PTR*);
typedef LONG(NTAPI* UNLOCK_LOADER_FN)(ULONG, ULONG_PTR);
typedef void(NTAPI* PEB_LOCK_FN)();
static volatile LONG system_lock_taken = 0;

// Each holds a lock of the system most of the time: the loader lock, as a thread starting,
// ending or loading a library does (the dump loads the debugging library), or the process
// block's lock, as a thread reading its environment or directory does (so does the dump).
static DWORD WINAPI loader_lock_thread(void*) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  LOCK_LOADER_FN lock = (LOCK_LOADER_FN)(void*)GetProcAddress(ntdll, "LdrLockLoaderLock");
  UNLOCK_LOADER_FN unlock = (UNLOCK_LOADER_FN)(void*)GetProcAddress(ntdll, "LdrUnlockLoaderLock");
  if (!lock || !unlock) return 1;
  for (;;) {
    ULONG_PTR cookie = 0;
    lock(0, nullptr, &cookie);
    InterlockedExchange(&system_lock_taken, 1);
    Sleep(300);
    unlock(0, cookie);
    Sleep(20);
  }
}

static DWORD WINAPI peb_lock_thread(void*) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  PEB_LOCK_FN lock = (PEB_LOCK_FN)(void*)GetProcAddress(ntdll, "RtlAcquirePebLock");
  PEB_LOCK_FN unlock = (PEB_LOCK_FN)(void*)GetProcAddress(ntdll, "RtlReleasePebLock");
  if (!lock || !unlock) return 1;
  for (;;) {
    lock();
    InterlockedExchange(&system_lock_taken, 1);
    Sleep(300);
    unlock();
    Sleep(20);
  }
}

static void on_signal(int sig) {
  fprintf(stderr, "app: handler called with %d\n", sig);
}

// Starts the given worker threads, records all ids, releases them together, then waits.
static void run_threads(LPTHREAD_START_ROUTINE* bodies, int n) {
  DWORD ids[8] = {GetCurrentThreadId()};
  for (int i = 0; i < n; i++) CreateThread(nullptr, 0, bodies[i], nullptr, 0, &ids[i + 1]);
  write_thread_ids(ids, n + 1);
  InterlockedExchange(&go, 1);
  Sleep(30000);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  // Loaded as in a program with a window, as the platform layer once made every program: with
  // no user32, Wine's dbghelp faults in its own unwinder on a thread caught as it starts, which
  // the full_list mode's hundreds of starting threads meet every time.
  LoadLibraryA("user32.dll");
  use_private_registry_from_environment();
  const char* mode = argv[1];
  uint32_t flags = argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 0) : DIAG_DEFAULT_FLAGS;
  int rc = (flags & DIAG_CLIENT_APP) ? diagnostics_setup_app(flags)
                                     : diagnostics_setup(flags, "stdout", "stderr");
  if (rc) return 3;
  fprintf(stderr, "app: started %s\n", mode);
  DWORD main_id = GetCurrentThreadId();
  if (strcmp(mode, "thread") && strcmp(mode, "two") && strcmp(mode, "thread_throw")) {
    write_thread_ids(&main_id, 1);
  }

  if (const char* limit = getenv("DIAG_TEST_STALL_MS")) {
    diagnostics_set_dump_stall_limit((DWORD)strtoul(limit, nullptr, 10));
  }
  if (const char* budget = getenv("DIAG_TEST_BUDGET_MS")) {
    diagnostics_set_dump_time_budget((DWORD)strtoul(budget, nullptr, 10));
  }
  if (!strcmp(mode, "read")) crash_read_null();  // CALL_READ_LINE
  if (!strcmp(mode, "write")) crash_write_address();
  if (!strcmp(mode, "divide")) crash_divide(5);  // CALL_DIVIDE_LINE
  if (!strcmp(mode, "overflow")) recurse_forever(0);
  if (!strcmp(mode, "breakpoint")) __debugbreak();
  if (!strcmp(mode, "abort")) {
    diagnostics_set_abort_requested();
    __debugbreak();
  }
  if (!strcmp(mode, "thread")) {
    LPTHREAD_START_ROUTINE bodies[] = {idle_thread, read_crash_thread};
    run_threads(bodies, 2);
  }
  if (!strcmp(mode, "full_list")) {  // the list holds no room for the thread that faults
    for (int i = 0; i < DIAG_MAX_THREADS; i++) {
      if (!CreateThread(nullptr, 65536, idle_thread, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                        nullptr)) {
        fprintf(stderr, "app: only %d threads could be started\n", i);
        return 5;
      }
    }
    diagnostics_update_thread_list();
    InterlockedExchange(&go, 1);
    CreateThread(nullptr, 0, read_crash_thread, nullptr, 0, nullptr);
    Sleep(30000);
  }
  if (!strcmp(mode, "two")) {
    LPTHREAD_START_ROUTINE bodies[] = {read_crash_thread, divide_crash_thread};
    run_threads(bodies, 2);
  }
  if (!strcmp(mode, "nomonitor")) {
    diagnostics_finish_unhandled_exception_monitor();
    crash_read_null();
  }
  if (!strcmp(mode, "messages")) {
    char text[64];
    for (int i = 1; i <= 51; i++) {
      snprintf(text, sizeof text, "message %d\n", i);
      OutputDebugStringA(text);
    }
    Sleep(300);  // the last message is read by the monitor thread, not by this one
    crash_read_null();
  }
  if (!strcmp(mode, "few_messages")) {  // a breakpoint: Wine lets a 95-family program read 0
    OutputDebugStringA("first message\n");
    OutputDebugStringA("second message\n");
    Sleep(300);
    __debugbreak();
  }
  if (!strcmp(mode, "sigfpe")) {
    signal(SIGFPE, on_signal);
    crash_divide(3);  // handled once, then the retried division reaches the dump
  }
  if (!strcmp(mode, "sigfpe_ignored")) {
    signal(SIGFPE, SIG_IGN);
    RaiseException(0xC0000095, 0, 0, nullptr);
    fprintf(stderr, "app: resumed\n");
    return 0;
  }
  if (!strcmp(mode, "sigill_twice")) {
    signal(SIGILL, on_signal);
    RaiseException(0xC000001D, 0, 0, nullptr);
    RaiseException(0xC000001D, 0, 0, nullptr);
    fprintf(stderr, "app: resumed\n");
    return 0;
  }
  if (!strcmp(mode, "sigsegv_ignored")) {
    signal(SIGSEGV, SIG_IGN);
    crash_read_null();
  }
  if (!strcmp(mode, "invalid_parameter")) {
    diagnostics_invalid_parameter_handler(L"buffer != NULL", L"copy_text", L"copy.c", 42, 0);
  }
  if (!strcmp(mode, "corrupt")) crash_with_broken_frames();
  if (!strcmp(mode, "stderr_fault")) crash_inside_stderr_write();
  if (!strcmp(mode, "stderr_loop")) {
    DWORD ids[2] = {main_id, 0};
    CreateThread(nullptr, 0, printing_thread, nullptr, 0, &ids[1]);
    write_thread_ids(ids, 2);
    while (lines_printed < 5) Sleep(1);
    InterlockedExchange(&crash_started, 1);
    while (!printer_parked) Sleep(1);
    crash_read_null();
  }
  // Right after set-up, before the monitor's helpers could have run if set-up did not wait.
  if (!strcmp(mode, "heap_early")) {
    HeapLock(GetProcessHeap());
    crash_read_null();
  }
  if (!strcmp(mode, "heap_late")) {
    DWORD ids[2] = {main_id, 0};
    CreateThread(nullptr, 0, idle_thread, nullptr, 0, &ids[1]);
    write_thread_ids(ids, 2);
    Sleep(500);
    HeapLock(GetProcessHeap());
    crash_read_null();
  }
  if (!strcmp(mode, "flat_out_abort")) {  // the way a client's abort ends the process
    DWORD ids[2] = {main_id, 0};
    CreateThread(nullptr, 0, flat_out_thread, nullptr, 0, &ids[1]);
    write_thread_ids(ids, 2);
    while (flat_out_lines < 200) Sleep(1);
    diagnostics_set_abort_requested();
    __debugbreak();
  }
  if (!strcmp(mode, "flat_out_thread")) {  // another thread faults while this one writes
    DWORD ids[2] = {main_id, 0};
    CreateThread(nullptr, 0, read_crash_when_written, nullptr, 0, &ids[1]);
    write_thread_ids(ids, 2);
    write_flat_out();
  }
  if (!strcmp(mode, "loader_lock") || !strcmp(mode, "peb_lock")) {
    DWORD ids[2] = {main_id, 0};
    CreateThread(nullptr, 0, !strcmp(mode, "peb_lock") ? peb_lock_thread : loader_lock_thread,
                 nullptr, 0, &ids[1]);
    write_thread_ids(ids, 2);
    while (!system_lock_taken) Sleep(1);
    crash_read_null();
  }
  if (!strcmp(mode, "throw")) throw_uncaught();
  if (!strcmp(mode, "rethrow")) rethrow_uncaught();
  if (!strcmp(mode, "thread_throw")) {
    LPTHREAD_START_ROUTINE bodies[] = {throwing_thread};
    run_threads(bodies, 1);
  }
  if (!strcmp(mode, "crt_abort")) abort();
  if (!strcmp(mode, "shutdown")) {
    diagnostics_shutdown();
    fprintf(stderr, "app: after shutdown\n");
    return 0;
  }
  return 4;
}
