#include "util/process_control.h"

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "util/error_codes.h"
#include "util/str_util.h"

namespace {

// The status by which the system says that the buffer was too small.
const NTSTATUS STATUS_LENGTH_MISMATCH = (NTSTATUS)0xC0000004L;
const ULONG PROCESS_LIST_CLASS = 5;
const ULONG FIRST_QUERY_BYTES = 131072;
// A list this large means the size answers are nonsense; give up instead of looping.
const ULONG MAX_QUERY_BYTES = 256u * 1024 * 1024;

THREAD_FILTER thread_filter = nullptr;
int own_pid = 0;

bool is_app_thread(unsigned long tid) { return thread_filter == nullptr || thread_filter(tid); }

typedef NTSTATUS(NTAPI* QUERY_FN)(ULONG, PVOID, ULONG, PULONG);

// The raw process list into a heap buffer the caller frees with HeapFree; 0, -101 or -132.
int query_process_list(void*& list) {
  list = nullptr;
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  QUERY_FN query = ntdll ? (QUERY_FN)(void*)GetProcAddress(ntdll, "NtQuerySystemInformation")
                         : nullptr;
  if (!query) return ERR_GETRUSAGE;
  ULONG size = FIRST_QUERY_BYTES;
  for (;;) {
    void* buf = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!buf) return ERR_MALLOC;
    ULONG reported = 0;
    NTSTATUS status = query(PROCESS_LIST_CLASS, buf, size, &reported);
    if (status == STATUS_LENGTH_MISMATCH) {
      HeapFree(GetProcessHeap(), 0, buf);
      // The list can grow between calls, so twice the reported size is requested: a report of
      // 200,000 leads to 400,000 bytes. If the report is no larger than the buffer, the buffer
      // size is doubled instead, so each round grows and the limit ends the loop.
      ULONG larger = reported > size ? reported : size;
      if (larger > MAX_QUERY_BYTES / 2) return ERR_MALLOC;
      size = 2 * larger;
      continue;
    }
    if (!NT_SUCCESS(status)) {
      HeapFree(GetProcessHeap(), 0, buf);
      return ERR_GETRUSAGE;
    }
    list = buf;
    return 0;
  }
}

void copy_image_name(const UNICODE_STRING& name, char* out, size_t size) {
  out[0] = 0;
  // Length counts bytes, not characters, and the text need not be terminated, so the unit count is
  // passed on: 14 bytes are 7 units. An entry without a name leaves an empty string.
  int units = name.Length / 2;
  if (!name.Buffer || units <= 0) return;
  int need = WideCharToMultiByte(CP_ACP, 0, name.Buffer, units, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return;
  std::string narrow(need, '\0');
  WideCharToMultiByte(CP_ACP, 0, name.Buffer, units, &narrow[0], need, nullptr, nullptr);
  // A name that does not fit is cut, but stays terminated.
  strlcpy(out, narrow.c_str(), size);
}

void fill_record(const SYSTEM_PROCESS_INFORMATION& info, PROCESS_RECORD& r) {
  r.clear();
  r.pid = (int)(ULONG_PTR)info.UniqueProcessId;
  r.parent_pid = (int)(ULONG_PTR)info.InheritedFromUniqueProcessId;
  r.create_time = info.CreateTime.QuadPart;
  r.swap_bytes = (double)info.VirtualMemoryCounters.PagefileUsage;
  r.working_set_bytes = (double)info.VirtualMemoryCounters.WorkingSetSize;
  r.page_faults = info.VirtualMemoryCounters.PageFaultCount;
  // Times come in units of 100 nanoseconds: 25,000,000 of them are 2.5 seconds.
  r.user_seconds = (double)info.UserTime.QuadPart * 1e-7;
  r.kernel_seconds = (double)info.KernelTime.QuadPart * 1e-7;
  r.is_low_priority = info.BasePriority < 5;
  copy_image_name(info.ImageName, r.image_name, sizeof r.image_name);
  mark_if_ours(r, own_pid);
}

bool is_nt_family() {
  OSVERSIONINFOA version;
  ZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

void set_thread_filter(THREAD_FILTER filter) { thread_filter = filter; }

// Returns 0 even when no list could be had; the table is then empty, and callers must take that as
// "nothing known".
int build_process_table(PROCESS_TABLE& table) {
  table.clear();
  if (!is_nt_family()) return 0;
  if (own_pid == 0) own_pid = (int)GetCurrentProcessId();
  void* list = nullptr;
  if (query_process_list(list) != 0) return 0;
  const char* at = (const char*)list;
  for (;;) {
    const SYSTEM_PROCESS_INFORMATION& info = *(const SYSTEM_PROCESS_INFORMATION*)at;
    PROCESS_RECORD r;
    fill_record(info, r);
    table.emplace(r.pid, r);  // an id already present keeps its first record
    // Offsets count from the current entry and the last one holds 0, so the entry is stored before
    // this check.
    if (info.NextEntryOffset == 0) break;
    at += info.NextEntryOffset;
  }
  // The records hold their own copies of the names, so the raw list can go before the links are
  // made. Linking waits until all records are in, since a child may be listed before its parent.
  HeapFree(GetProcessHeap(), 0, list);
  link_children(table);
  return 0;
}

static bool tid_in_list(unsigned long tid, const std::vector<unsigned long>& tids) {
  for (unsigned long t : tids) {
    if (t == tid) return true;
  }
  return false;
}

// A single thread id in place of a list; 0 spares none.
int set_threads_suspended(const std::vector<int>& pids, unsigned long spared_tid, bool resume,
                          bool spare_diagnostics) {
  std::vector<unsigned long> spared;
  if (spared_tid != 0) spared.push_back(spared_tid);
  return set_threads_suspended(pids, spared, resume, spare_diagnostics);
}

// Walks the threads of the whole system, since the snapshot cannot be limited to one process, and
// acts on those owned by the listed ones. Returns -1 only if the walk cannot start. Windows counts
// suspensions per thread, so every suspending call needs its own resuming call.
int set_threads_suspended(const std::vector<int>& pids,
                          const std::vector<unsigned long>& spared_tids, bool resume,
                          bool spare_diagnostics) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "CreateToolhelp32Snapshot failed\n");
    return -1;
  }
  THREADENTRY32 entry;
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  if (!Thread32First(snap, &entry)) {
    fprintf(stderr, "Thread32First failed\n");
    CloseHandle(snap);
    return -1;
  }
  do {
    if (spare_diagnostics && !is_app_thread(entry.th32ThreadID)) continue;
    if (tid_in_list(entry.th32ThreadID, spared_tids)) continue;
    if (!pid_in_list((int)entry.th32OwnerProcessID, pids)) continue;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
    // The thread may have ended since the snapshot; the others are still handled.
    if (!thread) continue;
    if (resume) {
      ResumeThread(thread);
    } else {
      SuspendThread(thread);
    }
    CloseHandle(thread);
  } while (Thread32Next(snap, &entry));
  CloseHandle(snap);
  return 0;
}

int set_process_suspended(int pid, bool resume) {
  // Applies to all threads, diagnostic ones included, so a process must not suspend itself this
  // way.
  return set_threads_suspended(std::vector<int>{pid}, 0, resume, false);
}

int set_descendants_suspended(bool resume) {
  std::vector<int> pids;
  get_descendants((int)GetCurrentProcessId(), pids);
  return set_threads_suspended(pids, 0, resume, false);
}

void get_descendants(int pid, std::vector<int>& out) {
  out.clear();
  PROCESS_TABLE table;
  build_process_table(table);
  walk_descendants(table, pid, out);
}

void terminate_processes(const std::vector<int>& pids) {
  for (int pid : pids) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE | READ_CONTROL, FALSE, (DWORD)pid);
    // Processes that are gone or deny access are skipped, and the rest are still ended.
    if (!process) continue;
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
}

void terminate_descendants() {
  std::vector<int> pids;
  get_descendants((int)GetCurrentProcessId(), pids);
  terminate_processes(pids);
}

double process_cpu_seconds(int pid) {
  PROCESS_TABLE table;
  build_process_table(table);
  PROCESS_RECORD r;
  r.pid = pid;
  // The record starts with just the process id; the time returned is what this call adds up from
  // the fresh table.
  add_tree_totals(r, nullptr, table, nullptr);
  return r.user_seconds + r.kernel_seconds;
}
