#include "platform/process.h"

#include <windows.h>
#include <stdlib.h>

#include <vector>

#include "platform/process_control.h"
#include "platform/win_text.h"

namespace {

bool has_ended(void* handle) { return WaitForSingleObject((HANDLE)handle, 0) == WAIT_OBJECT_0; }

// The block in UTF-16, as CREATE_UNICODE_ENVIRONMENT expects: the conversion keeps every NUL.
std::vector<wchar_t> wide_environment_block(const std::vector<std::string>& entries) {
  std::vector<char> block = environment_block(entries);
  std::wstring w = utf8_to_wide(std::string(block.begin(), block.end()));
  return std::vector<wchar_t>(w.begin(), w.end());
}

// A thread attribute list that holds only PROC_THREAD_ATTRIBUTE_HANDLE_LIST; the list of
// handles must outlive it.
class HANDLE_LIST_ATTRIBUTE {
 public:
  ~HANDLE_LIST_ATTRIBUTE() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  // 0 or the system's code.
  unsigned long build(std::vector<void*>& handles) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);  // only asks the size
    if (size == 0) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    storage_.resize(size);
    auto* list = (LPPROC_THREAD_ATTRIBUTE_LIST)storage_.data();
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return GetLastError();
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return GetLastError();
    }
    return 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// CreateProcessW with the main thread created suspended (extra_flags may say so). The child
// inherits its three streams and nothing else of ours: an inheritable handle of the caller
// (its own log, one its own launcher left inheritable) must not reach a task. 0 or the
// system's code; both handles are the caller's.
unsigned long create(const SPAWN_DESC& desc, DWORD extra_flags, PROCESS_INFORMATION& pi) {
  STARTUPINFOEXW si;
  ZeroMemory(&si, sizeof si);
  si.StartupInfo.cb = sizeof si;
  DWORD flags = extra_flags;
  std::vector<void*> inherited = inherited_handles(desc);
  HANDLE_LIST_ATTRIBUTE attribute;
  if (desc.set_streams) {
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = (HANDLE)desc.std_in;
    si.StartupInfo.hStdOutput = (HANDLE)desc.std_out;
    si.StartupInfo.hStdError = (HANDLE)desc.std_err;
  }
  if (!inherited.empty()) {
    if (unsigned long err = attribute.build(inherited)) return err;
    si.lpAttributeList = attribute.list();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  if (desc.priority == SPAWN_IDLE_PRIORITY) flags |= IDLE_PRIORITY_CLASS;
  if (desc.no_window) flags |= CREATE_NO_WINDOW;
  std::vector<wchar_t> env;
  if (!desc.environment.empty()) {
    env = wide_environment_block(desc.environment);
    flags |= CREATE_UNICODE_ENVIRONMENT;
  }
  std::wstring program = utf8_to_wide(desc.program);
  std::wstring line = utf8_to_wide(desc.command_line);
  std::wstring dir = utf8_to_wide(desc.work_dir);
  ZeroMemory(&pi, sizeof pi);
  // The line is the system's to modify, so it goes in a buffer of its own.
  std::vector<wchar_t> line_buf(line.begin(), line.end());
  line_buf.push_back(0);
  if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), line_buf.data(), nullptr,
                      nullptr, inherited.empty() ? FALSE : TRUE, flags,
                      env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : dir.c_str(),
                      &si.StartupInfo, &pi)) {
    DWORD err = GetLastError();
    return err ? err : ERROR_GEN_FAILURE;
  }
  return 0;
}

// Lowers the suspended process and its main thread as asked and lets it run; on failure the
// process is ended and both handles closed. 0 or the system's code.
unsigned long release(const SPAWN_DESC& desc, PROCESS_INFORMATION& pi) {
  // The class once more, on the process itself: a system that ignores the creation flag (Wine
  // does) or a job that changed it still leaves the process at the class asked for.
  if (desc.priority == SPAWN_IDLE_PRIORITY) SetPriorityClass(pi.hProcess, IDLE_PRIORITY_CLASS);
  if (desc.idle_main_thread) SetThreadPriority(pi.hThread, THREAD_PRIORITY_IDLE);
  if (ResumeThread(pi.hThread) != (DWORD)-1) return 0;
  DWORD err = GetLastError();
  TerminateProcess(pi.hProcess, 0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return err ? err : ERROR_GEN_FAILURE;
}

// A new container holding the (still suspended) process, tracked; null when none can be had.
// Once a container could not be had, none is tried again: the failure is the caller's to say
// once, and a system that refused one job will refuse the next.
void* contain(HANDLE process, unsigned long& container_error) {
  static bool unavailable = false;
  container_error = 0;
  if (unavailable) return nullptr;
  void* job = create_kill_on_close_job();
  unsigned long err = job ? assign_to_job(job, process) : GetLastError();
  if (job && err == 0) {
    track_job(job);
    return job;
  }
  if (job) CloseHandle((HANDLE)job);
  unavailable = true;
  container_error = err ? err : ERROR_ACCESS_DENIED;
  return nullptr;
}

// The main process's own times from its handles once it has ended (while it runs the samples
// hold them): exact from the process handle on Windows; under Wine only the thread's times are
// real, and only for a moment after the end.
void note_main_process(PROCESS_TREE& tree) {
  if (!has_ended(tree.main.handle)) return;
  double seconds;
  long long created;
  if (tree.create_time != 0 &&  // its samples' key is unknown: never twice
      handle_cpu_seconds(tree.main.handle, seconds, created) == 0) {
    tree.cpu_by_process.note((int)tree.main.pid, tree.create_time, seconds);
  }
  if (tree.main.thread) {
    sample_thread((int)tree.main.pid, tree.main.thread, tree.cpu_by_thread);
  }
}

// The living tree. With a container, its members' threads: cheap, and under Wine the one exact
// source (the process list costs a system-wide query that reads every thread's times). Without
// one, or where threads cannot be listed, the process list and parent ids. False when the
// container is known to hold no process any more.
bool sample_living(PROCESS_TREE& tree) {
  std::vector<int> members;
  bool listed = tree.container && job_process_ids(tree.container, members) == 0;
  if (listed && sample_processes_threads(members, tree.member_handles, tree.cpu_by_thread) == 0) {
    return !members.empty();
  }
  PROCESS_TABLE table;
  build_process_table(table);
  ledger_sample(tree.cpu_by_process, table, (int)tree.main.pid, tree.create_time,
                listed ? &members : nullptr);
  return !listed || !members.empty();
}

}  // namespace

void* open_child_stream(const std::string& path, const char* mode) {
  SECURITY_ATTRIBUTES sa;
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  std::wstring name = utf8_to_wide(path);
  std::string m(mode ? mode : "");
  HANDLE h = INVALID_HANDLE_VALUE;
  if (m == "r") {
    h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (m == "w") {
    h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (m == "a") {
    // Without FILE_WRITE_DATA every write goes to the end of the file.
    h = CreateFileW(name.c_str(), FILE_GENERIC_WRITE & ~FILE_WRITE_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
  }
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void close_child_stream(void* stream) {
  if (stream) CloseHandle((HANDLE)stream);
}

unsigned long process_start(const SPAWN_DESC& desc, PROCESS& process) {
  PROCESS_INFORMATION pi;
  unsigned long err = create(desc, desc.idle_main_thread ? CREATE_SUSPENDED : 0, pi);
  if (err) return err;
  if (desc.idle_main_thread) {
    err = release(desc, pi);
    if (err) return err;
  }
  CloseHandle(pi.hThread);
  process.handle = pi.hProcess;
  process.thread = nullptr;
  process.pid = pi.dwProcessId;
  return 0;
}

bool process_running(const PROCESS& process) {
  return process.handle && WaitForSingleObject((HANDLE)process.handle, 0) == WAIT_TIMEOUT;
}

bool process_wait(const PROCESS& process, double timeout_seconds) {
  if (!process.handle) return false;
  DWORD ms = timeout_seconds < 0 ? INFINITE : (DWORD)(timeout_seconds * 1000);
  return WaitForSingleObject((HANDLE)process.handle, ms) == WAIT_OBJECT_0;
}

unsigned long process_exit_code(const PROCESS& process, int& code) {
  DWORD c;
  if (!GetExitCodeProcess((HANDLE)process.handle, &c)) {
    DWORD err = GetLastError();
    return err ? err : ERROR_INVALID_HANDLE;
  }
  code = (int)c;
  return 0;
}

bool process_terminate(const PROCESS& process, int exit_code) {
  return TerminateProcess((HANDLE)process.handle, (UINT)exit_code) != 0;
}

void process_close(PROCESS& process) {
  if (process.thread) CloseHandle((HANDLE)process.thread);
  if (process.handle) CloseHandle((HANDLE)process.handle);
  process.thread = nullptr;
  process.handle = nullptr;
}

unsigned long tree_start(const SPAWN_DESC& desc, PROCESS_TREE& tree,
                         unsigned long& container_error) {
  container_error = 0;
  // Asked once: the caller's own job does not change while it runs.
  static const JOB_PLACEMENT placement = job_placement(caller_outer_job());
  DWORD flags = CREATE_SUSPENDED;
  if (placement == JOB_PLACE_BREAKAWAY) flags |= CREATE_BREAKAWAY_FROM_JOB;
  PROCESS_INFORMATION pi;
  unsigned long err = create(desc, flags, pi);
  // Refused after all (the limits were misread, or changed): created inside, as without a job.
  if (err == ERROR_ACCESS_DENIED && (flags & CREATE_BREAKAWAY_FROM_JOB)) {
    err = create(desc, CREATE_SUSPENDED, pi);
  }
  if (err) return err;
  // In its container before its first instruction, so that nothing it starts escapes.
  unsigned long contained = 0;
  void* container = contain(pi.hProcess, contained);
  container_error = contained;
  err = release(desc, pi);
  if (err) return err;
  tree = PROCESS_TREE();
  tree.main.handle = pi.hProcess;
  tree.main.thread = pi.hThread;
  tree.main.pid = pi.dwProcessId;
  tree.container = container;
  double ignored;
  handle_cpu_seconds(pi.hProcess, ignored, tree.create_time);
  return 0;
}

bool tree_poll_end(const PROCESS_TREE& tree, int& code, unsigned long& code_error) {
  code_error = 0;
  // The signalled state, not the exit code: a task may really end with 259.
  if (!tree.main.handle || !has_ended(tree.main.handle)) return false;
  code_error = process_exit_code(tree.main, code);
  if (code_error) code = -1;  // ended all the same: a failure, not a process to poll forever
  return true;
}

// Every source undercounts in its own way (a sample misses what ran since the last one, an
// ended process's figure may read 0, a job's accounting reads 0 under Wine), so the largest
// figure is kept.
void tree_sample(PROCESS_TREE& tree) {
  if (!tree.main.handle) return;
  double in_job = 0;
  unsigned long active = 0;
  bool accounted = tree.container && job_cpu_seconds(tree.container, in_job, active) == 0;
  if (accounted && in_job > 0 && !tree.job_exact) {
    // Exact from now on (Windows; under Wine it stays 0): the threads need no more walks.
    tree.job_exact = true;
    release_kept_processes(tree.member_handles);
  }
  bool living = tree.job_exact && accounted ? active > 0 : sample_living(tree);
  note_main_process(tree);
  double x = tree.cpu_by_process.total();
  if (tree.cpu_by_thread.total() > x) x = tree.cpu_by_thread.total();
  if (accounted && in_job > x) x = in_job;
  if (x > tree.cpu_seen) tree.cpu_seen = x;
  // An empty container can gain no process: only its members start processes in it.
  if (!living && has_ended(tree.main.handle)) tree.ended = true;
}

void tree_suspend(PROCESS_TREE& tree, bool whole_family) {
  if (whole_family) {
    set_descendants_suspended(false);
  } else {
    set_process_suspended((int)tree.main.pid, false);
  }
}

void tree_resume(PROCESS_TREE& tree, bool whole_family) {
  if (whole_family) {
    set_descendants_suspended(true);
  } else {
    set_process_suspended((int)tree.main.pid, true);
  }
}

void tree_end(PROCESS_TREE& tree) {
  if (tree.container) terminate_job(tree.container);
  if (!tree.main.handle) return;
  // Its end, not only the request: its files are closed then.
  if (TerminateProcess((HANDLE)tree.main.handle, 0)) {
    WaitForSingleObject((HANDLE)tree.main.handle, (DWORD)(JOB_END_WAIT_SECONDS * 1000));
  }
}

void tree_close(PROCESS_TREE& tree) {
  release_kept_processes(tree.member_handles);
  process_close(tree.main);
  if (tree.container) {
    untrack_job(tree.container);
    CloseHandle((HANDLE)tree.container);
    tree.container = nullptr;
  }
}

std::string windows_directory() {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "";
  return wide_to_utf8(dir, n);
}

int command_interpreter_path(std::string& out) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return -1;
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64)) wow64 = FALSE;  // then not under WoW64
  std::string windows = windows_directory();
  if (wow64 && windows.empty()) return -1;
  out = command_interpreter_of(wow64 != FALSE, windows, wide_to_utf8(dir, n));
  return 0;
}

std::string process_command_line_utf8() {
  const wchar_t* line = GetCommandLineW();
  return line ? wide_to_utf8(line) : std::string();
}

std::string current_program_path() {
  // Grown until the name fits: a path may exceed MAX_PATH.
  for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
    std::vector<wchar_t> buf(size);
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
    if (n == 0) return "";
    if (n < size) return wide_to_utf8(buf.data(), n);
  }
  return "";
}

unsigned long current_process_id() { return GetCurrentProcessId(); }

void* current_process_handle() { return GetCurrentProcess(); }

bool set_current_process_priority(SPAWN_PRIORITY priority) {
  DWORD c = priority == SPAWN_IDLE_PRIORITY ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS;
  return SetPriorityClass(GetCurrentProcess(), c) != 0;
}

void suppress_error_dialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  _set_error_mode(_OUT_TO_STDERR);
}

void terminate_current_process(int status) { TerminateProcess(GetCurrentProcess(), (UINT)status); }

void raise_breakpoint() { DebugBreak(); }

bool process_id_terminate(int pid, int exit_code, double wait_seconds) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, (DWORD)pid);
  if (!h) return false;
  bool ended = TerminateProcess(h, (UINT)exit_code) != 0;
  if (ended) WaitForSingleObject(h, (DWORD)(wait_seconds * 1000));
  CloseHandle(h);
  return ended;
}

WATCH_OPEN watch_open_outcome(unsigned long open_error) {
  return open_error == ERROR_ACCESS_DENIED ? WATCH_DENIED : WATCH_GONE;
}

// Waiting needs SYNCHRONIZE only; the limited query right is granted across accounts where
// the full one is not, so the open succeeds for as many callers as possible.
WATCH_OPEN process_watch_open(int pid, void*& handle) {
  handle = nullptr;
  if (pid <= 0) return WATCH_GONE;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)pid);
  if (!h) return watch_open_outcome(GetLastError());
  handle = h;
  return WATCH_HELD;
}

bool process_watch_ended(void* handle) { return !handle || has_ended(handle); }

void process_watch_close(void*& handle) {
  if (handle) CloseHandle((HANDLE)handle);
  handle = nullptr;
}
