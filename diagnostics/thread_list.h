// The threads diagnostics knows about: diagnostics' own monitors (left out of dumps and of thread
// suspension), threads that faulted (with their exception information), and every thread of the
// process once a dump refreshes the list. Also the process counters and the foreground window.
#pragma once

#include <windows.h>

#include <cstdint>

struct DIAG_THREAD_ENTRY {
  DWORD thread_id;
  HANDLE thread_handle;
  bool is_diagnostics_thread;
  float kernel_time;  // 100 ns ticks
  float user_time;
  float wait_time;    // clock ticks
  int32_t priority;
  int32_t base_priority;
  int32_t state;
  int32_t wait_reason;
  EXCEPTION_POINTERS* exception;
};

struct DIAG_FOREGROUND_WINDOW {
  HWND window;
  char title[256];
  char class_name[256];
  DWORD process_id;
  DWORD thread_id;
};

// Fixed capacity: the list is filled at crash time, when the heap may be broken or locked.
constexpr int DIAG_MAX_THREADS = 1024;

extern HANDLE hThreadListSync;

int diagnostics_init_thread_list();  // 0 or the system error code
int diagnostics_finish_thread_list();
int diagnostics_update_thread_list();  // 0, a system error code, or 50
// Caller holds hThreadListSync.
DIAG_THREAD_ENTRY* diagnostics_find_thread_entry(DWORD thread_id);
int diagnostics_thread_count();                 // caller holds hThreadListSync
DIAG_THREAD_ENTRY* diagnostics_thread_at(int i);  // caller holds hThreadListSync
int diagnostics_mark_monitor_thread();
int diagnostics_record_thread_exception(EXCEPTION_POINTERS* info);
int diagnostics_print_thread(const DIAG_THREAD_ENTRY* entry);
int diagnostics_print_process_statistics();
// Only a window of this process is recorded, with its title and class: another program's
// window title is the volunteer's business, not the dump's. Any other window leaves the record
// cleared, as when the capture is not asked for.
int diagnostics_capture_foreground_window(DIAG_FOREGROUND_WINDOW* record);
int diagnostics_print_foreground_window(const DIAG_FOREGROUND_WINDOW* record);
// Builds the status text of one thread ("Wait Reason: ..., " or "Base Priority: ..., Priority:
// ..., ") into buf.
char* diagnostics_thread_status_text(const DIAG_THREAD_ENTRY* entry, char* buf, size_t size);
