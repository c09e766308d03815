#include "diagnostics/exception_monitor.h"

#include <float.h>
#include <process.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "diagnostics/dump_text.h"
#include "diagnostics/dump_watchdog.h"
#include "diagnostics/fatal_handlers.h"
#include "diagnostics/heap_probe.h"
#include "diagnostics/message_monitor.h"
#include "diagnostics/setup.h"
#include "diagnostics/stack_walker.h"
#include "diagnostics/thread_freeze.h"
#include "diagnostics/thread_list.h"
#include "diagnostics/throw_site.h"
#include "util/str_util.h"

HANDLE hExceptionMonitorThread = nullptr;
static HANDLE hExceptionMonitorHalt = nullptr;
static HANDLE hExceptionMonitorStartedEvent = nullptr;
static HANDLE hExceptionDetectedEvent = nullptr;
static HANDLE hExceptionQuitEvent = nullptr;
static HANDLE hExceptionQuitFinishedEvent = nullptr;
// A faulting thread asks for the other threads to be stopped before it writes its first line,
// and waits (bounded) until they are.
static HANDLE hFreezeRequestEvent = nullptr;
static HANDLE hFrozenEvent = nullptr;
static const DWORD freeze_wait_ms = 30000;
// Set by the first thread that ends the process from the filter without a monitor. Needs no
// set-up or teardown, so it also holds before the monitor starts and after it is finished.
static volatile LONG terminating = 0;

static volatile LONG dump_exit_code = 0;
// How long the heap probe may take before the heap counts as held: generous, since a probe that
// is merely slow to be scheduled would cost the dump its symbols.
static const DWORD heap_probe_wait_ms = 5000;
// The first fault's code, kept apart from the thread list, which may have had no room for it.
static volatile LONG first_fault_code = 0;
static EXCEPTION_POINTERS* volatile deferred_report = nullptr;
static void print_filter_report(EXCEPTION_POINTERS* info);

static const char* const runtime_version = "7.2.4";

static HANDLE create_reported(HANDLE object, const char* name) {
  if (!object) {
    fprintf(stderr,
            "diagnostics_init_unhandled_exception_monitor(): Creating %s failed, GLE %d\n", name,
            (int)GetLastError());
  }
  return object;
}

static void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

int diagnostics_print_dump_header() {
  char date[16], time_text[16];
  diagnostics_local_date_time(date, time_text);
  dump_text("\n\n********************\n\n\n");
  dump_printf("TARVO Windows Runtime Debugger Version %s\n\n\n", runtime_version);
  dump_printf("Dump Timestamp    : %s %s\n", date, time_text);
  if (diagnostics_has_flag(DIAG_CLIENT_APP)) {
    dump_printf("Install Directory : %s\n", diagnostics_install_dir());
    dump_printf("Data Directory    : %s\n", diagnostics_data_dir());
    dump_printf("Project Symstore  : %s\n", diagnostics_symstore());
  }
  return 0;
}

// Reads one text of the delay-load information without trusting its pointer.
static void safe_text(const char* p, char* buf, size_t size) {
  buf[0] = 0;
  if (!p || IsBadReadPtr(p, 1)) return;
  size_t i = 0;
  for (; i + 1 < size && !IsBadReadPtr(p + i, 1) && p[i]; i++) buf[i] = p[i];
  buf[i] = 0;
}

// The delay-load information: size, attributes, then the descriptor pointer, library name,
// function import (by name or by ordinal), ...
struct DELAY_INFO {
  DWORD size;
  const void* descriptor;
  void* thunk;
  const char* library;
  BOOL by_name;
  union {
    const char* name;
    DWORD ordinal;
  } function;
};

static void print_delay_load(const EXCEPTION_RECORD* r, bool function) {
  char library[256] = "", name[256] = "";
  const DELAY_INFO* info =
      r->NumberParameters >= 1 ? (const DELAY_INFO*)r->ExceptionInformation[0] : nullptr;
  if (info && !IsBadReadPtr(info, sizeof *info)) {
    safe_text(info->library, library, sizeof library);
    if (info->by_name) {
      safe_text(info->function.name, name, sizeof name);
    } else {
      snprintf(name, sizeof name, "ordinal %lu", (unsigned long)info->function.ordinal);
    }
  }
  if (function) {
    dump_printf("Delay Load Failure: Attempting to find '%s' in '%s' failed.\n\n", name,
                library);
  } else {
    dump_printf("Delay Load Failure: Attempting to load '%s' failed.\n\n", library);
  }
}

static void print_system_text(DWORD code) {
  char text[1024];
  char message[900] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, message, sizeof message, nullptr);
  while (n > 0 && (message[n - 1] == '\n' || message[n - 1] == '\r' || message[n - 1] == ' ')) {
    message[--n] = 0;
  }
  if (n > 0) {
    snprintf(text, sizeof text, "%s (0x%x)", message, (unsigned)code);
  } else {
    strlcpy(text, "(unknown error)", sizeof text);
  }
  dump_printf("%s\n\n", text);
}

int diagnostics_print_exception_record(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* r = info->ExceptionRecord;
  DWORD code = r->ExceptionCode;
  dump_text("- Unhandled Exception Record -\n");
  char address[16];
  snprintf(address, sizeof address, "%08X", (unsigned)(uintptr_t)r->ExceptionAddress);
  switch (code) {
    case 0xC0000005: {
      char detail[64];
      access_violation_detail(r->NumberParameters, (uint32_t)r->ExceptionInformation[0],
                              (uint32_t)r->ExceptionInformation[1], detail, sizeof detail);
      dump_printf("Reason: %s (0x%x) at address 0x%s %s\n\n", "Access Violation",
                  (unsigned)code, address, detail);
      break;
    }
    case 0xC0000135:
    case 0xC0000139:
    case 0xC0000142:
    case 0xC0000143:
      print_system_text(code);
      break;
    case 0xC06D007E:
      print_delay_load(r, false);
      break;
    case 0xC06D007F:
      print_delay_load(r, true);
      break;
    default:
      dump_printf("Reason: %s (0x%x) at address 0x%s\n\n", exception_reason_text(code),
                  (unsigned)code, address);
  }
  return 0;
}

bool diagnostics_dispatch_signal(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  int sig = 0;
  bool reset_fpu = false;
  switch (code) {
    case 0x80000002: case 0xC0000005: case 0xC0000006: case 0xC000008C: case 0xC00000FD:
      sig = SIGSEGV;
      break;
    case 0xC000001D: case 0xC0000096:
      sig = SIGILL;
      break;
    case 0xC000008D: case 0xC000008E: case 0xC000008F: case 0xC0000090: case 0xC0000091:
    case 0xC0000093:
      sig = SIGFPE;
      reset_fpu = true;
      break;
    case 0xC0000094: case 0xC0000095:
      sig = SIGFPE;
      break;
    case 0xC000013A:
      sig = SIGINT;
      break;
    default:
      return false;
  }
  void (*handler)(int) = signal(sig, SIG_DFL);
  if (handler == SIG_DFL || handler == SIG_ERR) return false;
  if (handler == SIG_IGN) {
    signal(sig, SIG_IGN);
    if (sig == SIGSEGV) return false;  // an ignored SIGSEGV still crashes
  } else {
    handler(sig);
    if (sig == SIGILL || sig == SIGINT) signal(sig, handler);
  }
  // Resumed with the fault still flagged, the next floating-point instruction would fault again.
  if (reset_fpu) _fpreset();
  return true;
}

// Exit code of the dump: the abort request wins; else the last recorded exception in list order,
// or the first fault seen when the list had no room to record one.
static DWORD exit_code_of_dump() {
  if (diagnostics_abort_requested()) return (DWORD)-197;
  DWORD code = (DWORD)first_fault_code;
  for (int i = 0; i < diagnostics_thread_count(); i++) {
    DIAG_THREAD_ENTRY* e = diagnostics_thread_at(i);
    if (e->exception) code = e->exception->ExceptionRecord->ExceptionCode;
  }
  return code;
}

// An uncaught C++ exception's record names where it was thrown: the walk may not get there
// through the C++ runtime's frames.
static void print_throw_site(const EXCEPTION_RECORD* r) {
  if (r->ExceptionCode != DIAG_CXX_EXCEPTION_CODE || r->NumberParameters != 2 ||
      r->ExceptionInformation[0] != DIAG_THROW_SITE_TAG) {
    return;
  }
  dump_text("- Thrown From -\n");
  diagnostics_print_return_address(r->ExceptionInformation[1]);
  dump_text("\n");
}

static void walk_thread(int index, DIAG_THREAD_ENTRY* e, bool& heap_free) {
  if (e->exception) {
    if (!heap_free) {
      dump_text("Callstack not walked: the process heap is locked.\n");
      return;
    }
    print_throw_site(e->exception->ExceptionRecord);
    HANDLE self = GetCurrentProcess(), handle = nullptr;
    DuplicateHandle(self, GetCurrentThread(), self, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS);
    CONTEXT context = *e->exception->ContextRecord;
    diagnostics_walk_stack(handle, &context);
    if (handle) CloseHandle(handle);
    return;
  }
  if (!e->thread_handle) return;
  if (!thread_frozen(index)) {  // else stopped before the dump began
    if (!heap_free) {
      SuspendThread(e->thread_handle);
    } else {
      heap_free = suspend_clear_of_heap(e->thread_handle);
    }
  }
  if (!heap_free) {
    dump_text("Callstack not walked: the process heap is locked.\n");
    return;
  }
  CONTEXT context;
  memset(&context, 0, sizeof context);
  context.ContextFlags = 0x10007;
  if (GetThreadContext(e->thread_handle, &context)) {
    diagnostics_walk_stack(e->thread_handle, &context);
  }
}

static void dump_thread(int index, DIAG_THREAD_ENTRY* e, bool walk, bool& heap_free) {
  diagnostics_print_thread(e);
  if (e->exception) diagnostics_print_exception_record(e->exception);
  if (walk) walk_thread(index, e, heap_free);
  dump_text("\n");
}

static bool load_symbols() {
  const char* dir = diagnostics_install_dir()[0] ? diagnostics_install_dir()
                                                 : diagnostics_data_dir();
  return diagnostics_init_symbols(dir, diagnostics_symstore(), diagnostics_uses_proxy(),
                                  diagnostics_proxy()) == 0;
}

// Whatever needs the process heap (the symbol libraries, the registry and window queries) is left
// out while a stopped thread holds its lock: it would wait for good.
static void write_dump() {
  bool heap_free = true;
  freeze_application_threads(heap_probe_wait_ms, heap_free);
  diagnostics_update_thread_list();
  heap_free = heap_free && heap_probe_free(heap_probe_wait_ms);
  DIAG_FOREGROUND_WINDOW window;
  memset(&window, 0, sizeof window);
  if (heap_free) diagnostics_capture_foreground_window(&window);
  WaitForSingleObject(hThreadListSync, INFINITE);
  diagnostics_print_dump_header();
  bool symbols = false;
  if (heap_free) {
    symbols = load_symbols();
  } else {
    dump_text("Symbols not loaded: the process heap is locked.\n");
  }
  if (symbols) diagnostics_dump_modules();
  diagnostics_print_process_statistics();
  bool walk = symbols && diagnostics_has_flag(DIAG_WALK_STACKS);
  for (int i = 0; i < diagnostics_thread_count(); i++) {
    DIAG_THREAD_ENTRY* e = diagnostics_thread_at(i);
    if (e->thread_id == 0 || e->is_diagnostics_thread) continue;
    dump_thread(i, e, walk, heap_free);
  }
  diagnostics_dump_messages();
  diagnostics_print_foreground_window(&window);
  dump_text("Exiting...\n");
  dump_exit_code = (LONG)exit_code_of_dump();
  ReleaseMutex(hThreadListSync);
}

static unsigned __stdcall diagnostics_exception_monitor_thread(void*) {
  diagnostics_mark_monitor_thread();
  WaitForSingleObject(hExceptionMonitorHalt, INFINITE);
  if (hExceptionMonitorStartedEvent) SetEvent(hExceptionMonitorStartedEvent);
  HANDLE events[3] = {hExceptionQuitEvent, hExceptionDetectedEvent, hFreezeRequestEvent};
  DWORD count = hFreezeRequestEvent && hFrozenEvent ? 3 : 2;
  for (;;) {
    DWORD rc = WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0) {
      SetEvent(hExceptionQuitFinishedEvent);
      return 0;
    }
    if (rc == WAIT_OBJECT_0 + 1) break;
    if (rc == WAIT_OBJECT_0 + 2) {
      dump_watchdog_begin();  // a freeze that hangs ends the process all the same
      bool heap_free = true;
      freeze_application_threads(heap_probe_wait_ms, heap_free);
      SetEvent(hFrozenEvent);
      continue;
    }
    if (rc == WAIT_FAILED) Sleep(100);  // never spin hard on a broken handle
  }
  dump_watchdog_begin();
  if (deferred_report) {
    print_filter_report(deferred_report);
    dump_text("Engaging TARVO Windows Runtime Debugger...\n\n");
  }
  write_dump();
  TerminateProcess(GetCurrentProcess(), (UINT)dump_exit_code);
  return 0;
}

static void report_helper(int error, const char* name) {
  if (error) {
    fprintf(stderr, "diagnostics_init_unhandled_exception_monitor(): Starting %s failed, GLE %d\n",
            name, error);
  }
}

int diagnostics_init_unhandled_exception_monitor() {
  hExceptionMonitorHalt = create_reported(CreateMutexA(nullptr, FALSE, nullptr),
                                          "hExceptionMonitorHalt");
  hExceptionMonitorStartedEvent = create_reported(CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                                  "hExceptionMonitorStartedEvent");
  hExceptionDetectedEvent = create_reported(CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                            "hExceptionDetectedEvent");
  // Manual reset: the monitor's helper threads wait on it as well.
  hExceptionQuitEvent =
      create_reported(CreateEventA(nullptr, TRUE, FALSE, nullptr), "hExceptionQuitEvent");
  hExceptionQuitFinishedEvent = create_reported(CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                                "hExceptionQuitFinishedEvent");
  // Without these the dump still stops the threads first, only after the filter's lines.
  hFreezeRequestEvent = create_reported(CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                        "hFreezeRequestEvent");
  hFrozenEvent = create_reported(CreateEventA(nullptr, TRUE, FALSE, nullptr), "hFrozenEvent");
  if (hExceptionMonitorHalt && hExceptionDetectedEvent && hExceptionQuitEvent &&
      hExceptionQuitFinishedEvent) {
    hExceptionMonitorThread = (HANDLE)_beginthreadex(
        nullptr, 0, diagnostics_exception_monitor_thread, nullptr, 0, nullptr);
    if (!hExceptionMonitorThread) {
      fprintf(stderr,
              "diagnostics_init_unhandled_exception_monitor(): Creating hExceptionMonitorThread "
              "failed, errno %d\n",
              errno);
    }
  }
  if (!hExceptionMonitorThread) {
    fprintf(stderr, "WARNING: TARVO Windows Runtime Debugger has been disabled.\n");
    return -124;
  }
  if (hExceptionMonitorStartedEvent) WaitForSingleObject(hExceptionMonitorStartedEvent, INFINITE);
  // Both run before set-up returns: a thread that has not yet run needs the heap to start, and
  // the first fault may come with the heap's lock held.
  report_helper(dump_watchdog_start(hExceptionQuitEvent, exit_code_of_dump), "the dump watchdog");
  report_helper(heap_probe_start(hExceptionQuitEvent), "the heap probe");
  return 0;
}

int diagnostics_finish_unhandled_exception_monitor() {
  if (hExceptionMonitorThread && hExceptionQuitEvent) {
    SetEvent(hExceptionQuitEvent);
    WaitForSingleObject(hExceptionQuitFinishedEvent, INFINITE);
    WaitForSingleObject(hExceptionMonitorThread, 5000);
  }
  dump_watchdog_stop();
  heap_probe_stop();
  close_handle(hExceptionMonitorThread);
  close_handle(hExceptionMonitorStartedEvent);
  close_handle(hExceptionDetectedEvent);
  close_handle(hExceptionQuitEvent);
  close_handle(hExceptionQuitFinishedEvent);
  close_handle(hExceptionMonitorHalt);
  close_handle(hFreezeRequestEvent);
  close_handle(hFrozenEvent);
  return 0;
}

static void print_filter_report(EXCEPTION_POINTERS* info) {
  dump_text("\n\nUnhandled Exception Detected...\n\n");
  diagnostics_print_exception_record(info);
}

long __stdcall diagnostics_exception_filter(EXCEPTION_POINTERS* info) {
  if (diagnostics_dispatch_signal(info)) return EXCEPTION_CONTINUE_EXECUTION;
  // An overflowing thread has about a kilobyte of stack left, too little for formatted output:
  // the monitor prints its report for it, in the same place of the text.
  bool overflow = info->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
  if (hExceptionMonitorThread) {
    // Recorded first: the freeze leaves a thread with a record running, to write its report.
    InterlockedCompareExchange(&first_fault_code, (LONG)info->ExceptionRecord->ExceptionCode, 0);
    diagnostics_record_thread_exception(info);
    if (hFreezeRequestEvent && hFrozenEvent) {
      SetEvent(hFreezeRequestEvent);
      WaitForSingleObject(hFrozenEvent, freeze_wait_ms);
    }
    if (overflow) {
      InterlockedCompareExchangePointer((void* volatile*)&deferred_report, info, nullptr);
    } else {
      print_filter_report(info);
      dump_text("Engaging TARVO Windows Runtime Debugger...\n\n");
    }
    SetEvent(hExceptionDetectedEvent);
    WaitForSingleObject(hExceptionMonitorHalt, INFINITE);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  print_filter_report(info);
  dump_text("TARVO Windows Runtime Debugger not configured, terminating application...\n");
  if (InterlockedExchange(&terminating, 1) != 0) {
    Sleep(INFINITE);  // another thread is ending the process with its own code
  }
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_CONTINUE_SEARCH;
}

static void narrow(const wchar_t* wide, char* buf, int size) {
  buf[0] = 0;
  if (wide && !WideCharToMultiByte(CP_ACP, 0, wide, -1, buf, size, nullptr, nullptr)) {
    buf[size - 1] = 0;
  }
}

void diagnostics_invalid_parameter_handler(const wchar_t* expression, const wchar_t* function,
                                           const wchar_t* file, unsigned int line, uintptr_t) {
  char expr[1024], func[256], path[1024];
  narrow(expression, expr, sizeof expr);
  narrow(function, func, sizeof func);
  narrow(file, path, sizeof path);
  dump_printf("ERROR: Invalid parameter detected in function %s. File: %s Line: %d\n", func, path,
              (int)line);
  dump_printf("ERROR: Expression: %s\n", expr);
  DebugBreak();
}
