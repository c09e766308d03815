#include "platform/process_control.h"

#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

#include "platform/win_text.h"

namespace {

const NTSTATUS STATUS_LENGTH_MISMATCH = (NTSTATUS)0xC0000004L;
const ULONG PROCESS_LIST_CLASS = 5;
const ULONG FIRST_QUERY_BYTES = 131072;
// A list this large means the size answers are nonsense; give up instead of looping.
const ULONG MAX_QUERY_BYTES = 256u * 1024 * 1024;

THREAD_FILTER thread_filter = nullptr;
int own_pid = 0;
std::vector<HANDLE> tracked_jobs;

bool is_app_thread(unsigned long tid) { return thread_filter == nullptr || thread_filter(tid); }

typedef NTSTATUS(NTAPI* QUERY_FN)(ULONG, PVOID, ULONG, PULONG);
typedef NTSTATUS(NTAPI* NEXT_THREAD_FN)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, PHANDLE);

// The raw process list into a heap buffer the caller frees with HeapFree; 0 or -1.
int query_process_list(void*& list) {
  list = nullptr;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  QUERY_FN query = ntdll ? (QUERY_FN)(void*)GetProcAddress(ntdll, "NtQuerySystemInformation")
                         : nullptr;
  if (!query) return -1;
  ULONG size = FIRST_QUERY_BYTES;
  for (;;) {
    void* buf = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (!buf) return -1;
    ULONG reported = 0;
    NTSTATUS status = query(PROCESS_LIST_CLASS, buf, size, &reported);
    if (status == STATUS_LENGTH_MISMATCH) {
      HeapFree(GetProcessHeap(), 0, buf);
      ULONG larger = reported > size ? reported : size;
      if (larger > MAX_QUERY_BYTES / 2) return -1;
      size = 2 * larger;
      continue;
    }
    if (!NT_SUCCESS(status)) {
      HeapFree(GetProcessHeap(), 0, buf);
      return -1;
    }
    list = buf;
    return 0;
  }
}

void copy_image_name(const UNICODE_STRING& name, char* out, size_t size) {
  std::string utf8 = wide_to_utf8(name.Buffer, name.Buffer ? name.Length / 2 : 0);
  snprintf(out, size, "%s", utf8.c_str());
}

void fill_record(const SYSTEM_PROCESS_INFORMATION& info, PROCESS_RECORD& r) {
  r.clear();
  r.pid = (int)(ULONG_PTR)info.UniqueProcessId;
  r.parent_pid = (int)(ULONG_PTR)info.InheritedFromUniqueProcessId;
  r.create_time = info.CreateTime.QuadPart;
  r.swap_bytes = (double)info.VirtualMemoryCounters.PagefileUsage;
  r.working_set_bytes = (double)info.VirtualMemoryCounters.WorkingSetSize;
  r.page_faults = info.VirtualMemoryCounters.PageFaultCount;
  r.user_seconds = (double)info.UserTime.QuadPart * 1e-7;
  r.kernel_seconds = (double)info.KernelTime.QuadPart * 1e-7;
  r.is_low_priority = info.BasePriority < 5;
  copy_image_name(info.ImageName, r.image_name, sizeof r.image_name);
  mark_if_ours(r, own_pid);
}

long long ticks_of(const FILETIME& t) {
  return (long long)filetime_ticks(t.dwLowDateTime, t.dwHighDateTime);
}

NEXT_THREAD_FN next_thread_function() {
  static NEXT_THREAD_FN next_thread = nullptr;
  static bool looked = false;
  if (!looked) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll) next_thread = (NEXT_THREAD_FN)(void*)GetProcAddress(ntdll, "NtGetNextThread");
    looked = true;
  }
  return next_thread;
}

void close_threads(KEPT_PROCESS& k) {
  for (void* t : k.threads) CloseHandle((HANDLE)t);
  k.threads.clear();
}

void release(KEPT_PROCESS& k) {
  close_threads(k);
  if (k.handle) CloseHandle((HANDLE)k.handle);
  k.handle = nullptr;
}

// Keeps the threads listed after the last one kept: the system lists a process's threads in the
// order they were made, so those are the new ones. An ended thread may have left the list, and
// the walk cannot go on from it: the threads are listed afresh then.
void keep_new_threads(KEPT_PROCESS& k) {
  if (k.last_thread_ended) close_threads(k);
  k.last_thread_ended = false;
  NEXT_THREAD_FN next_thread = next_thread_function();
  HANDLE after = k.threads.empty() ? nullptr : (HANDLE)k.threads.back(), next;
  while (next_thread((HANDLE)k.handle, after, THREAD_QUERY_INFORMATION, 0, 0, &next) == 0) {
    k.threads.push_back(next);
    after = next;
  }
}

// Notes the times of every kept thread; lets go of an ended thread once noted, except the last
// (see keep_new_threads). Whether any thread gained time since the last sample.
bool sample_kept_threads(int pid, KEPT_PROCESS& k, CPU_LEDGER& threads) {
  bool gained = false;
  for (size_t i = 0; i < k.threads.size();) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes((HANDLE)k.threads[i], &created, &exited, &kernel, &user)) {
      i++;
      continue;
    }
    std::pair<int, long long> key(pid, ticks_of(created));
    double seconds = (double)(ticks_of(kernel) + ticks_of(user)) * 1e-7;
    auto known = threads.seconds.find(key);
    if (known == threads.seconds.end() || seconds > known->second) gained = true;
    threads.note(pid, key.second, seconds);
    bool ended = ticks_of(exited) != 0;
    if (ended && i + 1 < k.threads.size()) {
      CloseHandle((HANDLE)k.threads[i]);
      k.threads.erase(k.threads.begin() + (long)i);
      continue;
    }
    if (ended) k.last_thread_ended = true;
    i++;
  }
  return gained;
}

// Living members of every tracked job, added to pids when not listed yet.
void add_job_members(std::vector<int>& pids) {
  for (HANDLE job : tracked_jobs) {
    std::vector<int> members;
    job_process_ids(job, members);
    for (int pid : members) {
      if (!pid_in_list(pid, pids)) pids.push_back(pid);
    }
  }
}

}  // namespace

unsigned long kill_on_close_job_limits() {
  // A crashing task ends at once instead of waiting behind the error report's window on an
  // unattended machine, whatever error mode it sets for itself.
  return JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
}

void* create_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = kill_on_close_job_limits();
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    DWORD err = GetLastError();
    CloseHandle(job);
    SetLastError(err);
    return nullptr;
  }
  return job;
}

unsigned long assign_to_job(void* job, void* process_handle) {
  if (AssignProcessToJobObject((HANDLE)job, (HANDLE)process_handle)) return 0;
  DWORD err = GetLastError();
  return err ? err : ERROR_ACCESS_DENIED;
}

void track_job(void* job) {
  for (HANDLE j : tracked_jobs) {
    if (j == job) return;
  }
  tracked_jobs.push_back((HANDLE)job);
}

void untrack_job(void* job) {
  for (auto it = tracked_jobs.begin(); it != tracked_jobs.end(); ++it) {
    if (*it == job) {
      tracked_jobs.erase(it);
      return;
    }
  }
}

int job_process_ids(void* job, std::vector<int>& out) {
  out.clear();
  // Room for the list to grow between the calls.
  for (DWORD room = 64; room <= 65536; room *= 4) {
    std::vector<char> buf(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR));
    JOBOBJECT_BASIC_PROCESS_ID_LIST* list = (JOBOBJECT_BASIC_PROCESS_ID_LIST*)buf.data();
    BOOL ok = QueryInformationJobObject((HANDLE)job, JobObjectBasicProcessIdList, list,
                                        (DWORD)buf.size(), nullptr);
    if (!ok && GetLastError() != ERROR_MORE_DATA) return -1;
    if (ok && list->NumberOfProcessIdsInList >= list->NumberOfAssignedProcesses) {
      for (DWORD i = 0; i < list->NumberOfProcessIdsInList; i++) {
        out.push_back((int)list->ProcessIdList[i]);
      }
      return 0;
    }
  }
  return -1;
}

int job_cpu_seconds(void* job, double& seconds) {
  unsigned long active;
  return job_cpu_seconds(job, seconds, active);
}

int job_cpu_seconds(void* job, double& seconds, unsigned long& active_processes) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  if (!QueryInformationJobObject((HANDLE)job, JobObjectBasicAccountingInformation, &info,
                                 sizeof info, nullptr)) {
    return -1;
  }
  seconds = (double)(info.TotalUserTime.QuadPart + info.TotalKernelTime.QuadPart) * 1e-7;
  active_processes = info.ActiveProcesses;
  return 0;
}

OUTER_JOB caller_outer_job() {
  OUTER_JOB outer;
  BOOL in_job = FALSE;
  if (!IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) || !in_job) return outer;
  outer.in_job = true;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ZeroMemory(&limits, sizeof limits);
  // A null handle: the job of the calling process.
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits, nullptr)) {
    return outer;
  }
  DWORD flags = limits.BasicLimitInformation.LimitFlags;
  outer.limits_known = true;
  outer.breakaway_ok = (flags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
  outer.silent_breakaway = (flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK) != 0;
  return outer;
}

bool terminate_job(void* job) {
  TerminateJobObject((HANDLE)job, 0);
  ULONGLONG deadline = GetTickCount64() + (ULONGLONG)(JOB_END_WAIT_SECONDS * 1000);
  for (;;) {
    std::vector<int> members;
    if (job_process_ids(job, members) != 0) return false;
    if (members.empty()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
}

int sample_thread(int pid, void* thread_handle, CPU_LEDGER& threads) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes((HANDLE)thread_handle, &created, &exited, &kernel, &user)) return -1;
  threads.note(pid, ticks_of(created), (double)(ticks_of(kernel) + ticks_of(user)) * 1e-7);
  return 0;
}

int sample_process_threads(int pid, void* process_handle, CPU_LEDGER& threads) {
  NEXT_THREAD_FN next_thread = next_thread_function();
  if (!next_thread) return -1;
  HANDLE process = process_handle ? (HANDLE)process_handle
                                  : OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
  if (!process) return 0;
  HANDLE thread = nullptr, next;
  while (next_thread(process, thread, THREAD_QUERY_INFORMATION, 0, 0, &next) == 0) {
    if (thread) CloseHandle(thread);
    thread = next;
    sample_thread(pid, thread, threads);
  }
  if (thread) CloseHandle(thread);
  if (!process_handle) CloseHandle(process);
  return 0;
}

int sample_processes_threads(const std::vector<int>& pids, KEPT_PROCESSES& kept,
                             CPU_LEDGER& threads) {
  if (!next_thread_function()) return -1;
  for (auto it = kept.begin(); it != kept.end();) {
    if (pid_in_list(it->first, pids)) {
      ++it;
    } else {
      release(it->second);
      it = kept.erase(it);
    }
  }
  for (int pid : pids) {
    auto held = kept.find(pid);
    if (held == kept.end()) {
      HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
      if (!h) continue;
      held = kept.emplace(pid, KEPT_PROCESS()).first;
      held->second.handle = h;
    }
    KEPT_PROCESS& k = held->second;
    if (!k.pace.due()) continue;
    keep_new_threads(k);
    k.pace.sampled(sample_kept_threads(pid, k, threads));
  }
  return 0;
}

void release_kept_processes(KEPT_PROCESSES& kept) {
  for (auto& entry : kept) release(entry.second);
  kept.clear();
}

int handle_cpu_seconds(void* process_handle, double& seconds, long long& create_time) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes((HANDLE)process_handle, &created, &exited, &kernel, &user)) return -1;
  seconds = (double)(ticks_of(kernel) + ticks_of(user)) * 1e-7;
  create_time = ticks_of(created);
  return 0;
}

void set_thread_filter(THREAD_FILTER filter) { thread_filter = filter; }

int build_process_table(PROCESS_TABLE& table) {
  table.clear();
  if (own_pid == 0) own_pid = (int)GetCurrentProcessId();
  void* list = nullptr;
  if (query_process_list(list) != 0) return 0;
  const char* at = (const char*)list;
  for (;;) {
    const SYSTEM_PROCESS_INFORMATION& info = *(const SYSTEM_PROCESS_INFORMATION*)at;
    PROCESS_RECORD r;
    fill_record(info, r);
    table.emplace(r.pid, r);  // an id already present keeps its first record
    if (info.NextEntryOffset == 0) break;
    at += info.NextEntryOffset;
  }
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

int set_threads_suspended(const std::vector<int>& pids, unsigned long spared_tid, bool resume,
                          bool spare_diagnostics) {
  std::vector<unsigned long> spared;
  if (spared_tid != 0) spared.push_back(spared_tid);
  return set_threads_suspended(pids, spared, resume, spare_diagnostics);
}

int set_threads_suspended(const std::vector<int>& pids,
                          const std::vector<unsigned long>& spared_tids, bool resume,
                          bool spare_diagnostics) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "CreateToolhelp32Snapshot failed\n");
    return -1;
  }
  THREADENTRY32 entry;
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
  return set_threads_suspended(std::vector<int>{pid}, 0, resume, false);
}

int set_descendants_suspended(bool resume) {
  std::vector<int> pids;
  get_descendants((int)GetCurrentProcessId(), pids);
  add_job_members(pids);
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
    if (!process) continue;
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
}

void terminate_descendants() {
  // The jobs first: they hold orphans that no parent id leads to.
  for (HANDLE job : tracked_jobs) terminate_job(job);
  std::vector<int> pids;
  get_descendants((int)GetCurrentProcessId(), pids);
  terminate_processes(pids);
}

double process_cpu_seconds(int pid) {
  PROCESS_TABLE table;
  build_process_table(table);
  PROCESS_RECORD r;
  r.pid = pid;
  add_tree_totals(r, nullptr, table, nullptr);
  return r.user_seconds + r.kernel_seconds;
}
