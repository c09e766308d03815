// What a volunteer's Windows machine needs of the wrapper, seen from outside wrapper.exe: no
// window that waits for a user, a supervising thread above its tasks, an interrupted task that
// runs again, a dump for a crash before the job has started, and daemons gone before packing.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"

namespace {

// Runs fn in the process on a thread of its own and returns the thread's exit code, or
// 0xFFFFFFFF. fn lives in kernel32, which is mapped at the same address in every process.
DWORD run_remote(unsigned long pid, LPTHREAD_START_ROUTINE fn) {
  HANDLE p = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                             PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                         FALSE, pid);
  if (!p) return 0xFFFFFFFF;
  HANDLE t = CreateRemoteThread(p, nullptr, 0, fn, nullptr, 0, nullptr);
  DWORD code = 0xFFFFFFFF;
  if (t) {
    if (WaitForSingleObject(t, 20000) != WAIT_OBJECT_0 || !GetExitCodeThread(t, &code)) {
      code = 0xFFFFFFFF;
    }
    CloseHandle(t);
  }
  CloseHandle(p);
  return code;
}

bool wait_file(const SCENARIO& s, const char* name, double seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    if (!s.read_file(name).empty()) return true;
    Sleep(50);
  }
  return false;
}

// The value after "key " in a probe's text; -1 when absent.
long probe_value(const std::string& text, const std::string& key) {
  size_t at = text.find(key + " ");
  if (at == std::string::npos) return -1;
  return (long)strtoul(text.c_str() + at + key.size() + 1, nullptr, 0);
}

long long created_at(HANDLE thread) {
  FILETIME c, e, k, u;
  if (!GetThreadTimes(thread, &c, &e, &k, &u)) return -1;
  return ((long long)c.dwHighDateTime << 32) | c.dwLowDateTime;
}

// The priority of the process's first thread, the one that runs wrapper_main; -100 if unknown.
int main_thread_priority(unsigned long pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -100;
  THREADENTRY32 e;
  e.dwSize = sizeof e;
  long long first = -1;
  int priority = -100;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e)) {
    if (e.th32OwnerProcessID != pid) continue;
    HANDLE t = OpenThread(THREAD_QUERY_INFORMATION, FALSE, e.th32ThreadID);
    if (!t) continue;
    long long c = created_at(t);
    if (c >= 0 && (first < 0 || c < first)) {
      first = c;
      priority = GetThreadPriority(t);
    }
    CloseHandle(t);
  }
  CloseHandle(snap);
  return priority;
}

TEST(Windows, WrapperShowsNoErrorDialogs) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--process-info probe.txt --sleep 30")}));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_file(s, "probe.txt", 30)) << s.log();
  DWORD mode = run_remote(s.pid(), (LPTHREAD_START_ROUTINE)(void*)GetErrorMode);
  const DWORD wanted = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  EXPECT_EQ(mode & wanted, wanted) << "the wrapper's error mode: " << mode;
  ASSERT_TRUE(s.send_control("<quit/>"));
  EXPECT_EQ(s.wait_exit(30), 0) << s.log();
}

TEST(Windows, SupervisorStaysAboveItsTasksWhichKeepTheirThreadPriorities) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--process-info probe.txt --sleep 30")}));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(wait_file(s, "probe.txt", 30)) << s.log();
  std::string probe = s.read_file("probe.txt");
  EXPECT_EQ(probe_value(probe, "priority_class"), (long)IDLE_PRIORITY_CLASS) << probe;
  EXPECT_EQ(probe_value(probe, "thread_priority"), THREAD_PRIORITY_NORMAL) << probe;
  // The runtime's timer is running by now: it would have lowered the main thread at its start.
  EXPECT_EQ(main_thread_priority(s.pid()), THREAD_PRIORITY_NORMAL);
  HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, s.pid());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(GetPriorityClass(p), (DWORD)NORMAL_PRIORITY_CLASS);
  CloseHandle(p);
  ASSERT_TRUE(s.send_control("<quit/>"));
  EXPECT_EQ(s.wait_exit(30), 0) << s.log();
}

TEST(Windows, TaskEndedByLogoffOrShutdownIsATemporaryExit) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info first.txt"), task_of("--exit 0xC000013A"),
                                  task_of("--info third.txt")}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_EQ(s.read_file("tarvo_temporary_exit"), "60\nTask interrupted\n") << s.log();
  EXPECT_FALSE(s.exists("tarvo_finish_called")) << s.log();
  EXPECT_NE(s.log().find("app exit status: 0xc000013a\n"), std::string::npos) << s.log();
  EXPECT_FALSE(s.exists("third.txt"));
  // The next start runs the interrupted task again: the first stays done.
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "1 ") << s.log();
  EXPECT_FALSE(s.exists("tarvo_lockfile"));
}

// A daemon's process may still hold its files for a moment after its job is told to end.
TEST(Windows, DaemonHoldingAnOutputIsGoneAndItsFilePackedWhenTheWrapperPacks) {
  for (int round = 0; round < 3; round++) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml",
                 job_of({task_of("--hold daemon_out.txt 600", "<daemon/>"),
                         task_of("--sleep 1")},
                        "<zip_output><zipfilename>result.zip</zipfilename>"
                        "<filename>^daemon_out</filename></zip_output>\n"));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(60), 0) << s.log();
    bool ok = false;
    auto members = zip_members(s.path("result.zip"), ok);
    ASSERT_TRUE(ok) << s.log();
    ASSERT_EQ(members.count("daemon_out.txt"), 1u) << s.log();
    EXPECT_EQ(members["daemon_out.txt"], "held\n");
  }
}

// A fault while the job file is read, the runtime not started yet: the file is held, as a scanner
// holds it, so the wrapper keeps retrying its open, and a thread of the wrapper's then faults.
TEST(Windows, CrashBeforeTheRuntimeStartsLeavesADumpInTheSlot) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info never.txt")}));
  HANDLE held = CreateFileA(s.path("job.xml").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(s.start());
  // The crash path opens the slot's stderr.txt for its dump once its handlers are in place,
  // before the job file is read.
  for (int i = 0; i < 600 && !s.exists("stderr.txt"); i++) Sleep(50);
  ASSERT_TRUE(s.exists("stderr.txt")) << s.console();
  HANDLE p = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                             PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
                         FALSE, s.pid());
  ASSERT_NE(p, nullptr);
  HANDLE t = CreateRemoteThread(p, nullptr, 0, (LPTHREAD_START_ROUTINE)(ULONG_PTR)0x10, nullptr,
                                0, nullptr);
  EXPECT_NE(t, nullptr);
  if (t) CloseHandle(t);
  CloseHandle(p);
  EXPECT_EQ((unsigned long)s.wait_exit(60), 0xC0000005ul) << s.log();
  CloseHandle(held);
  std::string log = s.log();
  EXPECT_NE(log.find("Unhandled Exception Detected"), std::string::npos) << log;
  EXPECT_NE(log.find("Engaging TARVO Windows Runtime Debugger"), std::string::npos) << log;
  EXPECT_EQ(log.find("can't open job file"), std::string::npos) << "the fault came later";
  EXPECT_FALSE(s.exists("tarvo_lockfile"));
}

}  // namespace
