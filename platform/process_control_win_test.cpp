#include "platform/process_control.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

std::string temp_file(const char* tag) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  static int n = 0;
  char name[MAX_PATH + 64];
  snprintf(name, sizeof name, "%starvo_pc_%lu_%s_%d.txt", dir, GetCurrentProcessId(), tag, ++n);
  DeleteFileA(name);
  return name;
}

// Starts task_app with args; the caller gets the process handle and id.
PROCESS_INFORMATION start_task(const std::string& args) {
  std::string line = "\"" + windows_path_of(TASK_APP_PATH) + "\" " + args;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
    return pi;
  }
  CloseHandle(pi.hThread);
  return pi;
}

// Descendants that are task programs. Wine may start helper processes of its own (a console
// host) below a task now and then; they are not the tree under test.
std::vector<int> task_descendants(int pid) {
  std::vector<int> all, tasks;
  get_descendants(pid, all);
  PROCESS_TABLE table;
  build_process_table(table);
  for (int d : all) {
    auto it = table.find(d);
    if (it != table.end() && _stricmp(it->second.image_name, "task_app.exe") == 0) {
      tasks.push_back(d);
    }
  }
  return tasks;
}

void stop_task(PROCESS_INFORMATION& pi) {
  if (!pi.hProcess) return;
  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  pi.hProcess = nullptr;
}

// Parent -> children in spawn order, read from a task_app spawn log once it has n lines.
// Waits for n lines; gives up only after 20 s in which no new line came (a loaded machine starts
// processes slowly, but it starts them).
std::map<int, std::vector<int>> read_spawn_log(const std::string& path, size_t n) {
  std::map<int, std::vector<int>> tree;
  size_t seen = 0;
  for (ULONGLONG last_progress = GetTickCount64(); GetTickCount64() - last_progress < 20000;) {
    tree.clear();
    size_t lines = 0;
    if (FILE* f = fopen(path.c_str(), "r")) {
      int parent, child;
      while (fscanf(f, "%d %d", &parent, &child) == 2) {
        tree[parent].push_back(child);
        lines++;
      }
      fclose(f);
    }
    if (lines >= n) return tree;
    if (lines > seen) {
      seen = lines;
      last_progress = GetTickCount64();
    }
    Sleep(50);
  }
  ADD_FAILURE() << "spawn log " << path << " did not reach " << n << " lines";
  return tree;
}

void preorder(std::map<int, std::vector<int>>& tree, int pid, std::vector<int>& out) {
  std::vector<int> kids = tree[pid];
  std::sort(kids.begin(), kids.end());
  for (int k : kids) {
    out.push_back(k);
    preorder(tree, k, out);
  }
}

// Waits until the tree of pid has used at least seconds of CPU; gives up only after 10 s in
// which it gained nothing (a loaded machine runs it slowly, but it runs it).
double wait_for_cpu(int pid, double seconds) {
  double cpu = process_cpu_seconds(pid);
  ULONGLONG last_gain = GetTickCount64();
  while (cpu < seconds && GetTickCount64() - last_gain < 10000) {
    Sleep(50);
    double now = process_cpu_seconds(pid);
    if (now > cpu) last_gain = GetTickCount64();
    cpu = now;
  }
  return cpu;
}

// The same for the own CPU time of each of pids.
bool wait_for_own_cpu(const std::vector<int>& pids, double seconds) {
  std::map<int, double> cpu;
  for (ULONGLONG last_gain = GetTickCount64(); GetTickCount64() - last_gain < 10000;) {
    PROCESS_TABLE table;
    build_process_table(table);
    bool all = true;
    for (int pid : pids) {
      double now = table[pid].user_seconds + table[pid].kernel_seconds;
      if (now > cpu[pid]) last_gain = GetTickCount64();
      cpu[pid] = now;
      all = all && now >= seconds;
    }
    if (all) return true;
    Sleep(50);
  }
  return false;
}

// CPU gained by pid's tree over a wait, once a suspension has taken hold.
double cpu_gain(int pid, DWORD ms) {
  Sleep(200);
  double before = process_cpu_seconds(pid);
  Sleep(ms);
  return process_cpu_seconds(pid) - before;
}

struct PROCESS_FACTS {
  int parent;
  std::string exe;
};

std::map<int, PROCESS_FACTS> toolhelp_processes() {
  std::map<int, PROCESS_FACTS> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  // The wide records, in UTF-8 as the table gives names: another test may run a program
  // named outside the code page.
  PROCESSENTRY32W e;
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    char name[4 * MAX_PATH];
    int n = WideCharToMultiByte(CP_UTF8, 0, e.szExeFile, -1, name, sizeof name, nullptr, nullptr);
    out[(int)e.th32ProcessID] = {(int)e.th32ParentProcessID, n > 0 ? name : ""};
  }
  CloseHandle(snap);
  return out;
}

TEST(ProcessControl, SuspendedProcessStopsAccruingCpuAndSuspensionsNest) {
  PROCESS_INFORMATION pi = start_task("--cpu 60");
  int pid = (int)pi.dwProcessId;
  ASSERT_GE(wait_for_cpu(pid, 0.3), 0.3) << "task never accrued CPU time";

  ASSERT_EQ(set_process_suspended(pid, false), 0);
  EXPECT_LT(cpu_gain(pid, 1000), 0.1);
  ASSERT_EQ(set_process_suspended(pid, false), 0);
  ASSERT_EQ(set_process_suspended(pid, true), 0);
  EXPECT_LT(cpu_gain(pid, 1000), 0.1) << "one resume undid two suspensions";
  ASSERT_EQ(set_process_suspended(pid, true), 0);
  EXPECT_GT(cpu_gain(pid, 1000), 0.4) << "task did not run again after resuming";
  stop_task(pi);
}

TEST(ProcessControl, DescendantsSuspendedTogether) {
  PROCESS_INFORMATION pi = start_task("--spawn 1 2 cpu 60 --cpu 60");
  int pid = (int)pi.dwProcessId;
  ASSERT_GE(wait_for_cpu(pid, 1.0), 1.0);
  ASSERT_EQ(set_descendants_suspended(false), 0);
  EXPECT_LT(cpu_gain(pid, 1000), 0.1);
  ASSERT_EQ(set_descendants_suspended(true), 0);
  EXPECT_GT(cpu_gain(pid, 1000), 0.4);
  terminate_descendants();
  CloseHandle(pi.hProcess);
}

volatile LONG spin_counts[2];
volatile LONG stop_spinning;
DWORD filtered_tid;

DWORD WINAPI spin(LPVOID arg) {
  volatile LONG* count = &spin_counts[(int)(INT_PTR)arg];
  while (!stop_spinning) *count = *count + 1;
  return 0;
}

bool not_filtered(unsigned long tid) { return tid != filtered_tid; }

TEST(ProcessControl, SparedAndFilteredThreadsKeepRunning) {
  HANDLE threads[2];
  DWORD ids[2];
  for (int i = 0; i < 2; i++) {
    threads[i] = CreateThread(nullptr, 0, spin, (LPVOID)(INT_PTR)i, 0, &ids[i]);
    ASSERT_NE(threads[i], nullptr);
  }
  filtered_tid = ids[1];
  set_thread_filter(not_filtered);
  std::vector<int> self{(int)GetCurrentProcessId()};

  struct {
    bool spare_diagnostics;
    bool spare_first;  // the first spinner's id is spared too, besides the caller's
    bool filtered_runs;
  } cases[] = {{true, false, true}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    std::vector<unsigned long> spared{GetCurrentThreadId(), ids[0]};
    if (c.spare_first) {
      ASSERT_EQ(set_threads_suspended(self, spared, false, c.spare_diagnostics), 0);
    } else {
      ASSERT_EQ(set_threads_suspended(self, GetCurrentThreadId(), false, c.spare_diagnostics), 0);
    }
    Sleep(100);
    LONG a = spin_counts[0], b = spin_counts[1];
    Sleep(300);
    LONG a2 = spin_counts[0], b2 = spin_counts[1];
    if (c.spare_first) {
      ASSERT_EQ(set_threads_suspended(self, spared, true, c.spare_diagnostics), 0);
    } else {
      ASSERT_EQ(set_threads_suspended(self, GetCurrentThreadId(), true, c.spare_diagnostics), 0);
    }
    EXPECT_EQ(a2 != a, c.spare_first) << "spare_first " << c.spare_first;
    EXPECT_EQ(b2 != b, c.filtered_runs) << "spare_diagnostics " << c.spare_diagnostics;
  }
  set_thread_filter(nullptr);
  stop_spinning = 1;
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
}

TEST(ProcessControl, DescendantsListAChildThenItsDescendantsThenTheNextChild) {
  std::string log = temp_file("tree");
  PROCESS_INFORMATION pi = start_task("--spawn-log \"" + log + "\" --spawn 3 2 sleep 30 --sleep 30");
  std::map<int, std::vector<int>> tree = read_spawn_log(log, 3 + 9);
  std::vector<int> expected;
  preorder(tree, (int)pi.dwProcessId, expected);
  ASSERT_EQ(expected.size(), 12u);

  std::vector<int> got = task_descendants((int)pi.dwProcessId);
  EXPECT_EQ(got, expected);
  std::vector<int> mine = task_descendants((int)GetCurrentProcessId());
  ASSERT_FALSE(mine.empty());
  EXPECT_EQ(mine[0], (int)pi.dwProcessId);
  EXPECT_FALSE(pid_in_list((int)GetCurrentProcessId(), mine));

  terminate_descendants();
  CloseHandle(pi.hProcess);
  DeleteFileA(log.c_str());
}

TEST(ProcessControl, CreationTimeIsTheOneTheSystemReports) {
  PROCESS_INFORMATION pi = start_task("--sleep 30");
  PROCESS_TABLE table;
  ASSERT_EQ(build_process_table(table), 0);
  FILETIME created, exited, kernel, user;
  ASSERT_TRUE(GetProcessTimes(pi.hProcess, &created, &exited, &kernel, &user));
  long long expected = ((long long)created.dwHighDateTime << 32) | created.dwLowDateTime;
  ASSERT_EQ(table.count((int)pi.dwProcessId), 1u);
  EXPECT_EQ(table[(int)pi.dwProcessId].create_time, expected);
  EXPECT_GE(table[(int)pi.dwProcessId].create_time,
            table[(int)GetCurrentProcessId()].create_time);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
}

TEST(ProcessControl, CpuSecondsCoverChildrenAndGrandchildren) {
  std::string log = temp_file("cpu");
  PROCESS_INFORMATION pi = start_task("--spawn-log \"" + log + "\" --spawn 1 2 cpu 60 --cpu 60");
  int root = (int)pi.dwProcessId;
  std::map<int, std::vector<int>> tree = read_spawn_log(log, 2);
  std::vector<int> members{root};
  preorder(tree, root, members);
  ASSERT_EQ(members.size(), 3u);
  ASSERT_TRUE(wait_for_own_cpu(members, 0.3));

  auto sum_members = [&] {
    PROCESS_TABLE table;
    build_process_table(table);
    double sum = 0;
    for (int pid : members) {
      EXPECT_EQ(table.count(pid), 1u) << pid;
      sum += table[pid].user_seconds + table[pid].kernel_seconds;
    }
    return sum;
  };
  double before = sum_members();
  double total = process_cpu_seconds(root);
  double after = sum_members();
  EXPECT_GE(total, before - 1e-6);
  EXPECT_LE(total, after + 1e-6);
  double leaf = process_cpu_seconds(members[2]);
  EXPECT_GT(leaf, 0.2);
  EXPECT_GT(total, process_cpu_seconds(members[1]) + 0.2);

  terminate_descendants();
  CloseHandle(pi.hProcess);
  DeleteFileA(log.c_str());
}

TEST(ProcessControl, TerminateProcessesEndsAWholeTree) {
  std::string log = temp_file("kill");
  PROCESS_INFORMATION pi = start_task("--spawn-log \"" + log + "\" --spawn 2 2 sleep 30 --sleep 30");
  read_spawn_log(log, 6);
  std::vector<int> tree{(int)pi.dwProcessId};
  std::vector<int> rest = task_descendants((int)pi.dwProcessId);
  ASSERT_EQ(rest.size(), 6u);
  tree.insert(tree.end(), rest.begin(), rest.end());
  std::vector<HANDLE> handles;
  for (int pid : tree) {
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
    ASSERT_NE(h, nullptr) << pid;
    handles.push_back(h);
  }
  terminate_processes(tree);
  for (HANDLE h : handles) {
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(h, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(h);
  }
  CloseHandle(pi.hProcess);
  DeleteFileA(log.c_str());
}

TEST(ProcessControl, TerminateDescendantsEndsEveryDescendantAndSparesTheCaller) {
  std::string log = temp_file("desc");
  PROCESS_INFORMATION a = start_task("--spawn-log \"" + log + "\" --spawn 1 2 sleep 30 --sleep 30");
  PROCESS_INFORMATION b = start_task("--sleep 30");
  read_spawn_log(log, 2);
  std::vector<int> mine = task_descendants((int)GetCurrentProcessId());
  ASSERT_EQ(mine.size(), 4u);
  std::vector<HANDLE> handles;
  for (int pid : mine) handles.push_back(OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid));
  terminate_descendants();
  for (HANDLE h : handles) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  EXPECT_TRUE(task_descendants((int)GetCurrentProcessId()).empty());
  CloseHandle(a.hProcess);
  CloseHandle(b.hProcess);
  DeleteFileA(log.c_str());
}

TEST(ProcessControl, EndedProcessHasNoCpuAndNoThreadsToSuspend) {
  PROCESS_INFORMATION pi = start_task("--exit 0");
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(process_cpu_seconds((int)pi.dwProcessId), 0.0);
  EXPECT_EQ(set_process_suspended((int)pi.dwProcessId, false), 0);
}

typedef NTSTATUS(NTAPI* QUERY_FN)(ULONG, PVOID, ULONG, PULONG);

ULONG process_list_bytes() {
  QUERY_FN query =
      (QUERY_FN)(void*)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
  std::vector<char> buf(16 << 20);
  ULONG used = 0;
  if (query(5, buf.data(), (ULONG)buf.size(), &used) != 0) return 0;
  return used;
}

TEST(ProcessControl, ProcessListLargerThanTheFirstBufferIsReadWhole) {
  // Every thread adds a record to its process's entry, so a few processes with many threads
  // push the list past the first 128 KiB buffer.
  ULONG base = process_list_bytes();
  std::vector<PROCESS_INFORMATION> tasks;
  for (int i = 0; i < 4; i++) tasks.push_back(start_task("--threads 900 --sleep 30"));
  ULONG bytes = 0;
  for (int tries = 0; tries < 200 && bytes < base + 200 * 1024; tries++) {
    Sleep(100);
    bytes = process_list_bytes();
  }
  ASSERT_GE(bytes, 200u * 1024) << "list was " << base << " bytes without the tasks";

  std::map<int, PROCESS_FACTS> before = toolhelp_processes();
  PROCESS_TABLE table;
  EXPECT_EQ(build_process_table(table), 0);
  std::map<int, PROCESS_FACTS> after = toolhelp_processes();

  int checked = 0;
  for (const auto& p : before) {
    auto a = after.find(p.first);
    if (a == after.end() || a->second.exe != p.second.exe) continue;  // came or went
    auto t = table.find(p.first);
    ASSERT_NE(t, table.end()) << "pid " << p.first << " " << p.second.exe;
    EXPECT_EQ(t->second.parent_pid, p.second.parent) << p.second.exe;
    EXPECT_EQ(p.second.exe, t->second.image_name);
    checked++;
  }
  EXPECT_GT(checked, 3);
  for (const PROCESS_INFORMATION& pi : tasks) {
    EXPECT_EQ(table.count((int)pi.dwProcessId), 1u);
  }
  const PROCESS_RECORD& self = table[(int)GetCurrentProcessId()];
  EXPECT_TRUE(self.is_ours);
  EXPECT_STREQ(self.image_name, "process_control_win_test.exe");
  for (PROCESS_INFORMATION& pi : tasks) stop_task(pi);
}

// Starts task_app in a new job before its first instruction, as the wrapper starts a task.
PROCESS_INFORMATION start_in_job(const std::string& args, void*& job) {
  std::string line = "\"" + windows_path_of(TASK_APP_PATH) + "\" " + args;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  job = create_kill_on_close_job();
  if (!job) {
    ADD_FAILURE() << "no job: " << GetLastError();
    return pi;
  }
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << line << ": " << GetLastError();
    return pi;
  }
  EXPECT_EQ(assign_to_job(job, pi.hProcess), 0u);
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  return pi;
}

// The grandchild of a process started with --orphan, once its parent has ended.
int orphan_of(const std::string& log, HANDLE task) {
  std::map<int, std::vector<int>> tree = read_spawn_log(log, 2);
  EXPECT_EQ(WaitForSingleObject(task, 10000), WAIT_OBJECT_0);
  for (const auto& parent_children : tree) {
    for (int child : parent_children.second) {
      if (tree.count(child) == 0) return child;
    }
  }
  ADD_FAILURE() << "no grandchild in " << log;
  return 0;
}

// No parent id leads from this process to an orphan; its job still holds it.
TEST(ProcessControl, TrackedJobsOrphansAreSuspendedResumedAndTerminated) {
  std::string log = temp_file("orphan");
  void* job = nullptr;
  PROCESS_INFORMATION pi = start_in_job("--spawn-log \"" + log + "\" --orphan cpu 60", job);
  ASSERT_NE(pi.hProcess, nullptr);
  int orphan = orphan_of(log, pi.hProcess);
  ASSERT_NE(orphan, 0);
  std::vector<int> members;
  ASSERT_EQ(job_process_ids(job, members), 0);
  EXPECT_TRUE(pid_in_list(orphan, members));
  track_job(job);
  ASSERT_GE(wait_for_cpu(orphan, 0.3), 0.3);

  ASSERT_EQ(set_descendants_suspended(false), 0);
  EXPECT_LT(cpu_gain(orphan, 1000), 0.1) << "the orphan kept running";
  ASSERT_EQ(set_descendants_suspended(true), 0);
  EXPECT_GT(cpu_gain(orphan, 1000), 0.4);

  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)orphan);
  ASSERT_NE(h, nullptr);
  terminate_descendants();
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0) << "the orphan outlived the job";
  CloseHandle(h);
  ASSERT_EQ(job_process_ids(job, members), 0);
  EXPECT_TRUE(members.empty());
  CloseHandle(pi.hProcess);
  DeleteFileA(log.c_str());
}

TEST(ProcessControl, ClosingTheLastHandleOfAJobEndsItsProcesses) {
  void* job = nullptr;
  PROCESS_INFORMATION pi = start_in_job("--spawn 1 1 sleep 60 --sleep 60", job);
  ASSERT_NE(pi.hProcess, nullptr);
  std::vector<int> members;
  for (int tries = 0; tries < 200 && members.size() < 2; tries++) {
    Sleep(50);
    job_process_ids(job, members);
  }
  ASSERT_EQ(members.size(), 2u);
  double seconds = -1;
  unsigned long active = 0;
  ASSERT_EQ(job_cpu_seconds(job, seconds, active), 0);
  EXPECT_EQ(active, 2u);
  EXPECT_GE(seconds, 0.0);
  std::vector<HANDLE> handles;
  for (int pid : members) handles.push_back(OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid));
  CloseHandle((HANDLE)job);
  for (HANDLE h : handles) {
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
  CloseHandle(pi.hProcess);
}

// A crashing task ends at once, never held by the system's error report.
TEST(ProcessControl, TaskJobsEndOnCloseAndOnAnUnhandledException) {
  EXPECT_EQ(kill_on_close_job_limits(),
            (unsigned long)(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                            JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION));
  void* job = create_kill_on_close_job();  // the system takes the limits
  ASSERT_NE(job, nullptr) << GetLastError();
  CloseHandle((HANDLE)job);
}

TEST(ProcessControl, HandleTimesCarryTheCreationTimeOfTheProcessList) {
  PROCESS_INFORMATION pi = start_task("--cpu 0.5");
  double seconds = -1;
  long long created = 0;
  ASSERT_EQ(handle_cpu_seconds(pi.hProcess, seconds, created), 0);
  PROCESS_TABLE table;
  build_process_table(table);
  ASSERT_EQ(table.count((int)pi.dwProcessId), 1u);
  EXPECT_EQ(table[(int)pi.dwProcessId].create_time, created);
  EXPECT_GE(seconds, 0.0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(handle_cpu_seconds(pi.hProcess, seconds, created), 0) << "readable after the end";
  EXPECT_EQ(handle_cpu_seconds(nullptr, seconds, created), -1);
  CloseHandle(pi.hProcess);
}

TEST(ProcessControl, ThreadSamplesAddUpToTheProcessTimes) {
  PROCESS_INFORMATION pi = start_task("--threads 2 --cpu 60");
  int pid = (int)pi.dwProcessId;
  ASSERT_GE(wait_for_cpu(pid, 0.5), 0.5);
  CPU_LEDGER threads;
  ASSERT_EQ(set_process_suspended(pid, false), 0);  // still, so that both sources agree
  Sleep(200);
  ASSERT_EQ(sample_process_threads(pid, nullptr, threads), 0);
  EXPECT_EQ(threads.seconds.size(), 3u);
  EXPECT_NEAR(threads.total(), process_cpu_seconds(pid), 0.05);
  CPU_LEDGER by_handle;
  ASSERT_EQ(sample_process_threads(pid, pi.hProcess, by_handle), 0);
  EXPECT_EQ(by_handle.seconds.size(), threads.seconds.size());
  EXPECT_NEAR(by_handle.total(), threads.total(), 0.05);
  // Our handle keeps the id from being handed to another process meanwhile.
  TerminateProcess(pi.hProcess, 9);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 5000), WAIT_OBJECT_0);
  CPU_LEDGER none;
  EXPECT_EQ(sample_process_threads(pid, nullptr, none), 0) << "an ended process adds nothing";
  EXPECT_TRUE(none.seconds.empty());
  CloseHandle(pi.hProcess);
}

TEST(ProcessControl, KeptHandlesFollowTheListedProcesses) {
  PROCESS_INFORMATION a = start_task("--cpu 60"), b = start_task("--sleep 60");
  int pa = (int)a.dwProcessId, pb = (int)b.dwProcessId;
  ASSERT_GE(wait_for_cpu(pa, 0.3), 0.3);
  KEPT_PROCESSES handles;
  CPU_LEDGER threads;
  ASSERT_EQ(sample_processes_threads({pa, pb}, handles, threads), 0);
  ASSERT_EQ(handles.size(), 2u);
  void* kept = handles[pa].handle;
  double first = threads.total();
  EXPECT_GT(first, 0.2);
  Sleep(600);
  ASSERT_EQ(sample_processes_threads({pa}, handles, threads), 0);
  ASSERT_EQ(handles.size(), 1u) << "the unlisted process's handle is closed";
  EXPECT_EQ(handles[pa].handle, kept) << "the listed one's is kept";
  EXPECT_GT(threads.total(), first + 0.1);
  ASSERT_EQ(sample_processes_threads({}, handles, threads), 0);
  EXPECT_TRUE(handles.empty());
  stop_task(a);
  stop_task(b);
}

// Samples through kept handles every 200 ms until done says so (or 20 s pass); the number of
// samples taken.
template <class DONE>
int sample_until(int pid, KEPT_PROCESSES& kept, CPU_LEDGER& threads, DONE done) {
  int samples = 0;
  for (ULONGLONG start = GetTickCount64(); GetTickCount64() - start < 20000;) {
    EXPECT_EQ(sample_processes_threads({pid}, kept, threads), 0);
    samples++;
    if (done()) break;
    Sleep(200);
  }
  return samples;
}

size_t threads_of(const CPU_LEDGER& ledger, int pid) {
  size_t n = 0;
  for (const auto& entry : ledger.seconds) n += entry.first.first == pid;
  return n;
}

TEST(ProcessControl, KeptSamplesFindThreadsStartedLaterAndAddUpToTheProcessTimes) {
  PROCESS_INFORMATION pi = start_task("--sleep 1 --threads 2 --cpu 60");
  int pid = (int)pi.dwProcessId;
  KEPT_PROCESSES kept;
  CPU_LEDGER threads;
  ASSERT_EQ(sample_processes_threads({pid}, kept, threads), 0);
  ASSERT_EQ(threads_of(threads, pid), 1u) << "sampled before the other threads started";
  sample_until(pid, kept, threads, [&] { return threads.total() > 0.5; });
  EXPECT_EQ(threads_of(threads, pid), 3u);
  EXPECT_EQ(kept[pid].threads.size(), 3u);
  ASSERT_EQ(set_process_suspended(pid, false), 0);  // still, so that both sources agree
  Sleep(200);
  // Due again: it gained at its last sample.
  ASSERT_EQ(sample_processes_threads({pid}, kept, threads), 0);
  EXPECT_NEAR(threads.total(), process_cpu_seconds(pid), 0.05);
  release_kept_processes(kept);
  EXPECT_TRUE(kept.empty());
  stop_task(pi);
}

TEST(ProcessControl, KeptSamplesTakeABusyProcessEveryPollAndASleeperThatWakesWithinTheGap) {
  PROCESS_INFORMATION busy = start_task("--cpu 60"), sleeper = start_task("--sleep 3 --cpu 60");
  int pb = (int)busy.dwProcessId, ps = (int)sleeper.dwProcessId;
  ASSERT_GE(wait_for_cpu(pb, 0.3), 0.3);
  KEPT_PROCESSES kept;
  CPU_LEDGER threads;
  for (int poll = 0; poll < 6; poll++) {
    Sleep(300);
    double used = process_cpu_seconds(pb);  // before the sample: all of it must be in it
    ASSERT_EQ(sample_processes_threads({pb}, kept, threads), 0);
    EXPECT_GE(threads.total(), used - 0.011) << "poll " << poll << " skipped the busy process";
  }
  stop_task(busy);
  // The sleeper falls to the longest gap before it wakes; once the process list shows it busy,
  // its kept samples show it within one gap.
  KEPT_PROCESSES kept_sleeper;
  CPU_LEDGER sleeper_threads;
  double asleep = -1;
  int polls_awake = 0;
  sample_until(ps, kept_sleeper, sleeper_threads, [&] {
    if (asleep < 0) asleep = sleeper_threads.total();
    if (polls_awake > 0 || process_cpu_seconds(ps) > asleep + 0.05) polls_awake++;
    return sleeper_threads.total() > asleep + 0.05;
  });
  ASSERT_GT(polls_awake, 0) << "never woke";
  EXPECT_LE(polls_awake, IDLE_POLL_GAP);
  EXPECT_EQ(kept_sleeper[ps].pace.idle_samples, 0);
  release_kept_processes(kept);
  release_kept_processes(kept_sleeper);
  stop_task(sleeper);
}

DWORD WINAPI return_at_once(LPVOID) { return 0; }
DWORD WINAPI wait_for_event(LPVOID event) { return WaitForSingleObject((HANDLE)event, 20000); }

long long creation_of(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  return ((long long)created.dwHighDateTime << 32) | created.dwLowDateTime;
}

// This process's own threads: one that has ended while listed last, then a new one.
TEST(ProcessControl, KeptSamplesLetAnEndedThreadGoAndStillFindTheNextOne) {
  int self = (int)GetCurrentProcessId();
  KEPT_PROCESSES kept;
  CPU_LEDGER threads;
  auto sample = [&] {
    auto held = kept.find(self);
    if (held != kept.end()) held->second.pace = SAMPLE_PACE();  // due whatever we gained
    ASSERT_EQ(sample_processes_threads({self}, kept, threads), 0);
  };
  sample();
  size_t before = kept[self].threads.size();
  ASSERT_GT(before, 0u);

  HANDLE ended = CreateThread(nullptr, 0, return_at_once, nullptr, 0, nullptr);
  ASSERT_NE(ended, nullptr);
  ASSERT_EQ(WaitForSingleObject(ended, 10000), WAIT_OBJECT_0);
  sample();  // our handle keeps it listed
  EXPECT_TRUE(threads.has(self, creation_of(ended)));
  CloseHandle(ended);

  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE next = CreateThread(nullptr, 0, wait_for_event, event, 0, nullptr);
  ASSERT_NE(next, nullptr);
  sample();
  EXPECT_TRUE(threads.has(self, creation_of(next))) << "the thread after an ended one is lost";
  EXPECT_EQ(kept[self].threads.size(), before + 1) << "the ended thread's handle is kept";
  SetEvent(event);
  EXPECT_EQ(WaitForSingleObject(next, 10000), WAIT_OBJECT_0);
  CloseHandle(next);
  CloseHandle(event);
  release_kept_processes(kept);
}

}  // namespace
