#include "diagnostics/message_monitor.h"

#include <windows.h>
#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "diagnostics/foreign_message.h"
#include "diagnostics/thread_list.h"
#include "util/str_util.h"
#include "util/text_format.h"
#include "platform/clock.h"

// One kept message. Fixed storage: the dump reads these while the heap may be unusable.
struct DIAG_DEBUG_MESSAGE {
  double time;  // seconds since 1970-01-01 UTC
  char text[4092];
};

static HANDLE hMessageMonitorSync = nullptr;
static HANDLE hMessageAckEvent = nullptr;
static HANDLE hMessageReadyEvent = nullptr;
static HANDLE hMessageQuitEvent = nullptr;
static HANDLE hMessageQuitFinishedEvent = nullptr;
static HANDLE hMessageSharedMap = nullptr;
static BYTE* pMessageBuffer = nullptr;
static HANDLE hMessageMonitorThread = nullptr;
static unsigned message_monitor_thread_id = 0;
static HANDLE message_monitor_started = nullptr;

// A ring: first is the oldest, count at most DIAG_MAX_MESSAGES.
static DIAG_DEBUG_MESSAGE messages[DIAG_MAX_MESSAGES];
static int first_message = 0;
static int message_count = 0;

static const DWORD buffer_size = 4096;

static void clear_messages() {
  first_message = 0;
  message_count = 0;
}

static void keep_message(const char* text) {
  DIAG_DEBUG_MESSAGE* m;
  if (message_count < DIAG_MAX_MESSAGES) {
    m = &messages[(first_message + message_count++) % DIAG_MAX_MESSAGES];
  } else {
    m = &messages[first_message];  // the oldest makes room
    first_message = (first_message + 1) % DIAG_MAX_MESSAGES;
  }
  m->time = now_seconds();
  strlcpy(m->text, text, sizeof m->text);
}

static HANDLE report(HANDLE object, const char* what) {
  if (!object) {
    fprintf(stderr, "diagnostics_init_message_monitor(): %s failed, GLE %d\n", what,
            (int)GetLastError());
  }
  return object;
}

static void take_own_message() {
  char text[buffer_size - 4];
  memcpy(text, pMessageBuffer + 4, sizeof text);
  text[sizeof text - 1] = 0;
  if (WaitForSingleObject(hMessageMonitorSync, INFINITE) == WAIT_OBJECT_0) {
    keep_message(text);
    ReleaseMutex(hMessageMonitorSync);
  }
  memset(pMessageBuffer, 0, buffer_size);
  Sleep(0);
  SetEvent(hMessageAckEvent);
}

// Another consumer's message: hand it on, but free the buffer once nobody else takes it.
static void pass_foreign_message(FOREIGN_MESSAGE_TRACK* last, DWORD pid) {
  char text[FOREIGN_TEXT_SIZE];
  memcpy(text, pMessageBuffer + 4, sizeof text);
  text[sizeof text - 1] = 0;
  FOREIGN_VERDICT verdict = foreign_message_seen(last, pid, text);
  Sleep(0);
  if (verdict == FOREIGN_RELEASE) {
    SetEvent(hMessageAckEvent);
  } else {
    SetEvent(hMessageReadyEvent);
    Sleep(100);
  }
}

static unsigned __stdcall diagnostics_message_monitor_thread(void*) {
  diagnostics_mark_monitor_thread();
  SetEvent(message_monitor_started);
  DWORD own_pid = GetCurrentProcessId();
  static FOREIGN_MESSAGE_TRACK last;  // static: 4 KiB off this thread's stack
  memset(&last, 0, sizeof last);
  Sleep(0);
  SetEvent(hMessageAckEvent);
  HANDLE events[2] = {hMessageQuitEvent, hMessageReadyEvent};
  for (;;) {
    DWORD rc = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (rc == WAIT_OBJECT_0) {
      SetEvent(hMessageQuitFinishedEvent);
      return 0;
    }
    if (rc != WAIT_OBJECT_0 + 1) {
      if (rc == WAIT_FAILED) Sleep(100);
      continue;
    }
    DWORD pid;
    memcpy(&pid, pMessageBuffer, 4);
    if (pid == own_pid) {
      take_own_message();
    } else {
      pass_foreign_message(&last, pid);
    }
  }
}

typedef BOOL(WINAPI* IS_DEBUGGER_FN)();

static void create_protocol_objects(SECURITY_ATTRIBUTES* sa) {
  hMessageAckEvent = report(CreateEventA(sa, FALSE, FALSE, "DBWIN_BUFFER_READY"),
                            "Creating hMessageAckEvent");
  hMessageReadyEvent = report(CreateEventA(sa, FALSE, FALSE, "DBWIN_DATA_READY"),
                              "Creating hMessageReadyEvent");
  hMessageQuitEvent =
      report(CreateEventA(nullptr, FALSE, FALSE, nullptr), "Creating hMessageQuitEvent");
  hMessageQuitFinishedEvent = report(CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                     "Creating hMessageQuitFinishedEvent");
  hMessageSharedMap = report(CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0,
                                                buffer_size, "DBWIN_BUFFER"),
                             "CreateFileMapping hMessageSharedMap");
  if (hMessageSharedMap) {
    pMessageBuffer = (BYTE*)MapViewOfFile(hMessageSharedMap, FILE_MAP_READ | FILE_MAP_WRITE, 0,
                                          0, 0);
    report(pMessageBuffer, "MapViewOfFile pMessageBuffer");
  }
}

int diagnostics_init_message_monitor() {
  static SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, TRUE};
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE)) {
    sa.lpSecurityDescriptor = nullptr;
  }
  hMessageMonitorSync = CreateMutexA(nullptr, TRUE, nullptr);
  if (!hMessageMonitorSync) {
    fprintf(stderr, "diagnostics_init_message_monitor(): Creating hMessageMonitorSync failed, GLE %d\n",
            (int)GetLastError());
  }
  clear_messages();
  DWORD capture = 0, type = 0, size = sizeof capture;
  if (!diagnostics_get_registry_value("CaptureMessages", &type, &size, &capture)) capture = 0;
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  IS_DEBUGGER_FN is_debugger =
      kernel ? (IS_DEBUGGER_FN)(void*)GetProcAddress(kernel, "IsDebuggerPresent") : nullptr;
  if (!is_debugger) {
    if (hMessageMonitorSync) ReleaseMutex(hMessageMonitorSync);
    return 0;
  }
  if (is_debugger() || !hMessageMonitorSync || !capture) {
    if (hMessageMonitorSync) ReleaseMutex(hMessageMonitorSync);
    return ERROR_NOT_SUPPORTED;
  }
  create_protocol_objects(&sa);
  if (hMessageAckEvent && hMessageReadyEvent && hMessageQuitEvent && hMessageQuitFinishedEvent &&
      pMessageBuffer) {
    message_monitor_started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    hMessageMonitorThread = (HANDLE)_beginthreadex(
        nullptr, 0, diagnostics_message_monitor_thread, nullptr, 0, &message_monitor_thread_id);
    if (!hMessageMonitorThread) {
      fprintf(stderr, "diagnostics_init_message_monitor(): _beginthreadex, errno %d\n", errno);
    } else if (message_monitor_started) {
      // Marked as ours before set-up returns: a thread that has not yet run needs the heap to
      // start, and a fault that holds it would find this one among the application's threads.
      HANDLE waits[2] = {message_monitor_started, hMessageMonitorThread};
      WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
  }
  ReleaseMutex(hMessageMonitorSync);
  return 0;
}

static void close_handle(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

int diagnostics_finish_message_monitor() {
  if (hMessageMonitorThread) {
    SetEvent(hMessageQuitEvent);
    WaitForSingleObject(hMessageQuitFinishedEvent, INFINITE);
    WaitForSingleObject(hMessageMonitorThread, 5000);
  }
  if (hMessageMonitorSync && WaitForSingleObject(hMessageMonitorSync, INFINITE) == WAIT_OBJECT_0) {
    clear_messages();
    ReleaseMutex(hMessageMonitorSync);
  }
  if (pMessageBuffer) UnmapViewOfFile(pMessageBuffer);
  pMessageBuffer = nullptr;
  close_handle(hMessageSharedMap);
  close_handle(hMessageAckEvent);
  close_handle(hMessageReadyEvent);
  close_handle(hMessageQuitEvent);
  close_handle(hMessageQuitFinishedEvent);
  close_handle(hMessageMonitorThread);
  close_handle(message_monitor_started);
  close_handle(hMessageMonitorSync);
  return 0;
}

int diagnostics_dump_messages() {
  bool locked =
      hMessageMonitorSync && WaitForSingleObject(hMessageMonitorSync, INFINITE) == WAIT_OBJECT_0;
  dump_text("\n*** Debug Message Dump ****\n");
  for (int i = 0; i < message_count; i++) {
    const DIAG_DEBUG_MESSAGE& m = messages[(first_message + i) % DIAG_MAX_MESSAGES];
    dump_printf("[%s] %s", format_local_time(m.time), m.text);
  }
  dump_text("\n\n");
  if (locked) ReleaseMutex(hMessageMonitorSync);
  return 0;
}
