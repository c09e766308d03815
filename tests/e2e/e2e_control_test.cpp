// The client's requests carried out on real processes: suspend and resume (the task alone, or
// every descendant with multi_process), quit, abort, and a client that has gone away.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"
#include "platform/process_control.h"

namespace {

// The task burns CPU itself and has one child that does too; a daemon burns CPU beside it.
std::string busy_job(bool multi_process) {
  return job_of({task_of("--cpu 40", "<daemon/>"),
                 task_of("--spawn 1 1 cpu 40 --cpu 40",
                         multi_process ? "<multi_process/>" : "")});
}

struct TREE {
  int task = 0, child = 0, daemon = 0;
};

// The three task programs below the wrapper, told apart by their parents. (Wine may add
// helper processes of its own, such as a console host, which are left out.)
bool find_tree(SCENARIO& s, TREE& t) {
  for (int i = 0; i < 100; i++) {
    PROCESS_TABLE table;
    build_process_table(table);
    std::vector<int> d;
    for (int pid : s.descendants()) {
      if (strstr(table[pid].image_name, "task_app")) d.push_back(pid);
    }
    if (d.size() == 3) {
      for (int pid : d) {
        if (table[pid].parent_pid != (int)s.pid()) t.child = pid;
      }
      for (int pid : d) {
        if (pid == t.child) continue;
        if (table[t.child].parent_pid == pid) {
          t.task = pid;
        } else {
          t.daemon = pid;
        }
      }
      return t.task && t.child && t.daemon;
    }
    pause_seconds(0.1);
  }
  return false;
}

double growth(int pid, double seconds) {
  double before = own_cpu_of(pid);
  pause_seconds(seconds);
  return own_cpu_of(pid) - before;
}

// The request reaches the wrapper at its next poll, which a loaded machine can delay: wait for
// the effect (up to the deadline) instead of for a fixed time.
bool stops_within(int pid, double deadline_seconds) {
  for (double waited = 0; waited < deadline_seconds; waited += 0.5) {
    if (growth(pid, 0.5) < 0.02) return true;
  }
  return false;
}

bool runs_within(int pid, double deadline_seconds) {
  for (double waited = 0; waited < deadline_seconds; waited += 0.5) {
    if (growth(pid, 0.5) > 0.1) return true;
  }
  return false;
}

void check_suspension(bool multi_process) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", busy_job(multi_process));
  ASSERT_TRUE(s.start());
  TREE t;
  ASSERT_TRUE(find_tree(s, t));
  pause_seconds(1);
  ASSERT_TRUE(s.send_control("<suspend/>"));
  EXPECT_TRUE(stops_within(t.task, 10)) << "the task is stopped";
  if (multi_process) {
    EXPECT_TRUE(stops_within(t.child, 5)) << "its child too";
    EXPECT_TRUE(stops_within(t.daemon, 5)) << "and the daemon";
  }
  double task = growth(t.task, 1.5);
  double child_growth = growth(t.child, 1.0);
  double daemon_growth = growth(t.daemon, 1.0);
  EXPECT_LT(task, 0.05) << "the task is stopped";
  if (multi_process) {
    EXPECT_LT(child_growth, 0.05) << "its child too";
    EXPECT_LT(daemon_growth, 0.05) << "and the daemon";
  } else {
    EXPECT_GT(child_growth, 0.2) << "the task's child keeps running";
    EXPECT_GT(daemon_growth, 0.2) << "the daemon keeps running";
  }
  ASSERT_TRUE(s.send_control("<resume/>"));
  EXPECT_TRUE(runs_within(t.task, 10)) << "the task runs again";
  if (multi_process) {
    EXPECT_TRUE(runs_within(t.child, 5));
    EXPECT_TRUE(runs_within(t.daemon, 5));
  }
  ASSERT_TRUE(s.send_control("<quit/>"));
  EXPECT_EQ(s.wait_exit(20), 0);
}

TEST(Control, SuspendAndResumeTheTaskAlone) { check_suspension(false); }

TEST(Control, SuspendAndResumeEveryDescendantWithMultiProcess) { check_suspension(true); }

void check_stop(const char* request) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", busy_job(false));
  s.write_file("wrapper_checkpoint.txt", "0 5.000000\n");
  ASSERT_TRUE(s.start());
  TREE t;
  ASSERT_TRUE(find_tree(s, t));
  std::vector<int> all = s.descendants();
  ASSERT_TRUE(s.send_control(request));
  EXPECT_EQ(s.wait_exit(20), 0) << request;
  EXPECT_TRUE(all_gone(all, 5)) << "every descendant ends with the wrapper";
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "0 5.000000\n") << "checkpoint untouched";
  EXPECT_FALSE(s.exists("tarvo_finish_called"));
  EXPECT_EQ(s.log().find("called tarvo_finish"), std::string::npos) << s.log();
  EXPECT_FALSE(s.exists("tarvo_lockfile")) << "the slot's lock is released";
}

TEST(Control, SuspendedPollsDoNotCountAgainstTheTimeLimit) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--sleep 60", "<time_limit>4</time_limit>")}));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.wait_log("wrapper: running", 20)) << s.log();
  ASSERT_TRUE(s.send_control("<suspend/>"));
  // At most two polls ran before the suspension took hold; eight suspended seconds would end
  // the task at once if they were counted.
  pause_seconds(8);
  EXPECT_EQ(s.log().find("reached time limit"), std::string::npos) << s.log();
  ASSERT_TRUE(s.send_control("<resume/>"));
  EXPECT_TRUE(s.wait_log("reached time limit 4\n", 15)) << s.log();
  EXPECT_EQ(s.wait_exit(20), 0) << s.log();
}

TEST(Control, QuitEndsEveryDescendant) { check_stop("<quit/>"); }

TEST(Control, AbortEndsEveryDescendant) { check_stop("<abort/>"); }

TEST(Control, ClientGoneEndsEveryDescendant) {
  // A stand-in client process that the test then ends.
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::string line = "\"" + task_app() + "\" --sleep 60";
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  ASSERT_TRUE(CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &si, &pi));
  CloseHandle(pi.hThread);
  SCENARIO s;
  SLOT_SETTINGS settings;
  settings.client_pid = (int)pi.dwProcessId;
  ASSERT_TRUE(s.prepare(settings));
  s.write_file("job.xml", busy_job(false));
  ASSERT_TRUE(s.start());
  TREE t;
  ASSERT_TRUE(find_tree(s, t));
  std::vector<int> all = s.descendants();
  TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(s.wait_exit(25), 0) << s.log();
  EXPECT_TRUE(all_gone(all, 5));
  EXPECT_NE(s.log().find("client no longer exists"), std::string::npos) << s.log();
  EXPECT_FALSE(s.exists("wrapper_checkpoint.txt"));
}

}  // namespace
