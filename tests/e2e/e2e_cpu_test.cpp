// What the job's processes amount to: the CPU time the client is told covers every process of
// every task, the job's processes end and pause with it even when their parents have ended, a
// task's exit code is never taken for "still running", and what tasks and daemons write to
// stderr.txt lands after the wrapper's lines instead of over them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

// The seconds every task_app process logged for itself at its end, and how many logged.
double logged_cpu(SCENARIO& s, const char* name, int& processes) {
  std::istringstream in(s.read_file(name));
  double sum = 0, seconds;
  unsigned long pid;
  processes = 0;
  while (in >> pid >> seconds) {
    sum += seconds;
    processes++;
  }
  return sum;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int count_lines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l == text;
  return n;
}

// The grandchild that a task started with "--spawn-log FILE --orphan ..." left running.
int orphan_in(SCENARIO& s, const char* log) {
  for (int tries = 0; tries < 200; tries++) {
    std::istringstream in(s.read_file(log));
    std::vector<int> parents, children;
    for (int p, c; in >> p >> c;) {
      parents.push_back(p);
      children.push_back(c);
    }
    if (children.size() >= 2) {
      for (int c : children) {
        bool is_parent = false;
        for (int p : parents) is_parent = is_parent || p == c;
        if (!is_parent) return c;
      }
    }
    pause_seconds(0.05);
  }
  return 0;
}

// Waits until the process's CPU time has grown by at least seconds; false at the deadline.
bool grows(int pid, double seconds, double timeout) {
  double start = own_cpu_of(pid);
  for (double waited = 0; waited < timeout; waited += 0.1) {
    pause_seconds(0.1);
    if (own_cpu_of(pid) > start + seconds) return true;
  }
  return false;
}

// Waits until a whole second passes without the process's CPU time growing.
bool stops_growing(int pid, double timeout) {
  double last = own_cpu_of(pid);
  for (double waited = 0, still = 0; waited < timeout; waited += 0.1) {
    pause_seconds(0.1);
    double now = own_cpu_of(pid);
    still = now > last + 0.005 ? 0 : still + 0.1;
    last = now;
    if (still >= 1.0) return true;
  }
  return false;
}

// Under Wine another process's CPU time is real only while it runs, so what a process uses
// after the last poll before its end may be missed: up to one poll for each process that ends
// while busy.
TEST(JobCpu, CoversEveryProcessOfEveryTask) {
  struct {
    const char* what;
    std::vector<std::string> tasks;
    int busy_ends;
  } cases[] = {
      {"two short tasks", {"--cpu 3", "--cpu 3"}, 2},
      {"a child that ends before its parent", {"--cpu 2 --spawn 1 1 cpu 2 --wait"}, 2},
      {"an orphan that outlives its parent", {"--orphan cpu 2 --sleep 4"}, 1},
      {"an orphan that outlives its task", {"--orphan cpu 2", "--sleep 4"}, 1},
      // What it used during the second task is in that task's figure, not again in the third's.
      {"an orphan that outlives two tasks", {"--orphan cpu 3", "--sleep 2", "--sleep 3"}, 1},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    std::vector<std::string> tasks;
    for (const std::string& t : c.tasks) tasks.push_back(task_of("--cpu-log cpu.log " + t));
    s.write_file("job.xml", job_of(tasks));
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.wait_exit(60), 0) << c.what << "\n" << s.log();
    int processes = 0;
    double used = logged_cpu(s, "cpu.log", processes);
    int n = -1;
    double reported = -1;
    sscanf(s.read_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &n, &reported);
    EXPECT_EQ(n, (int)c.tasks.size()) << c.what;
    EXPECT_GE(used, 1.0 * c.busy_ends) << c.what << ": the processes burnt too little";
    EXPECT_GE(reported, used - 1.0 * c.busy_ends - 0.3) << c.what << ": " << processes
                                                        << " processes used " << used << " s";
    EXPECT_LE(reported, used + 0.5) << c.what;
  }
}

TEST(JobExit, StatusThatReadsAsStillActiveFailsTheJob) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--exit 259"), task_of("--info later.txt")}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 195) << s.log();
  EXPECT_NE(s.log().find("app exit status: 0x103\n"), std::string::npos) << s.log();
  EXPECT_FALSE(s.exists("later.txt"));
}

// An orphan's parent has ended, so no chain of parent ids leads to it from the wrapper.
TEST(JobProcesses, OrphanEndsWithTheJob) {
  const std::string orphan_task = "--spawn-log spawn.log --orphan sleep 60";
  struct {
    const char* what;
    std::vector<std::string> tasks;
    bool limit;  // the first task's time limit ends it, and the orphan with it
    bool quit;   // then the client asks the wrapper to quit
  } cases[] = {
      {"job ends", {task_of(orphan_task), task_of("--sleep 2")}, false, false},
      {"quit", {task_of(orphan_task + " --sleep 60")}, false, true},
      {"time limit",
       {task_of(orphan_task + " --sleep 60", "<time_limit>2</time_limit>"),
        task_of("--sleep 30")},
       true, true},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml", job_of(c.tasks));
    ASSERT_TRUE(s.start());
    int orphan = orphan_in(s, "spawn.log");
    ASSERT_NE(orphan, 0) << c.what << "\n" << s.log();
    if (c.limit) {
      ASSERT_TRUE(s.wait_log("reached time limit", 20)) << s.log();
      EXPECT_TRUE(all_gone({orphan}, 10)) << c.what << ": the orphan outlived its task";
    }
    if (c.quit) {
      ASSERT_TRUE(s.send_control("<quit/>"));
    }
    EXPECT_EQ(s.wait_exit(30), 0) << c.what << "\n" << s.log();
    EXPECT_TRUE(all_gone({orphan}, 10)) << c.what << ": the orphan outlived the job";
  }
}

TEST(JobProcesses, MultiProcessPauseReachesOrphans) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--spawn-log spawn.log --orphan cpu 60 --sleep 60",
                                          "<multi_process>1</multi_process>")}));
  ASSERT_TRUE(s.start());
  int orphan = orphan_in(s, "spawn.log");
  ASSERT_NE(orphan, 0) << s.log();
  ASSERT_TRUE(grows(orphan, 0.2, 10));
  ASSERT_TRUE(s.send_control("<suspend/>"));
  EXPECT_TRUE(stops_growing(orphan, 10)) << "the orphan kept running while the task was paused";
  ASSERT_TRUE(s.send_control("<resume/>"));
  EXPECT_TRUE(grows(orphan, 0.2, 10)) << "the orphan was not resumed";
  ASSERT_TRUE(s.send_control("<quit/>"));
  EXPECT_EQ(s.wait_exit(30), 0);
  EXPECT_TRUE(all_gone({orphan}, 10));
}

// With a position fixed at launch, every line of the daemon lands on what was written after it
// started. Under Wine an append is not atomic between processes (two writers at the same
// instant can still meet), so the writers here are slow enough never to meet in practice.
TEST(JobLog, TasksAndDaemonsWriteAfterTheWrappersLines) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  const int tasks = 3, lines = 3;
  std::vector<std::string> job{task_of("--stderr-lines 0 300 DAEMON-WROTE-THIS", "<daemon/>")};
  std::vector<std::string> running{"(--stderr-lines 0 300 DAEMON-WROTE-THIS)"};
  for (int i = 0; i < tasks; i++) {
    std::string args = "--stderr-lines " + std::to_string(lines) + " 300 TASK-" +
                       std::to_string(i) + "-WROTE-THIS";
    job.push_back(task_of(args));
    running.push_back("(" + args + ")");
  }
  s.write_file("job.xml", job_of(job));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(60), 0) << s.log();
  std::vector<std::string> log = lines_of(s.log());
  EXPECT_GE(count_lines(log, "DAEMON-WROTE-THIS"), 3) << s.log();
  for (int i = 0; i < tasks; i++) {
    std::string text = "TASK-" + std::to_string(i) + "-WROTE-THIS";
    EXPECT_EQ(count_lines(log, text), lines) << text << "\n" << s.log();
  }
  // The wrapper's lines, whole: the log prefix, then the message.
  auto whole_lines = [&](const std::string& message, const std::string& end) {
    int n = 0;
    for (const std::string& l : log) {
      size_t at = l.find(message);
      n += at != std::string::npos && at > 0 && l.size() >= at + message.size() + end.size() &&
           l.compare(l.size() - end.size(), end.size(), end) == 0;
    }
    return n;
  };
  EXPECT_EQ(whole_lines(" wrapper: starting", ""), 1) << s.log();
  for (const std::string& end : running) {
    EXPECT_EQ(whole_lines(" wrapper: running ", end), 1) << end << "\n" << s.log();
  }
  EXPECT_EQ(whole_lines(" called tarvo_finish", ""), 1) << s.log();
}

}  // namespace
