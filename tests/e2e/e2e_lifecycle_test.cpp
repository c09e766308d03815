// A job's life across its checkpoints and its ends: the checkpoint written in the middle of a
// task and read back after a power loss, a time limit that ends the daemons too, and a quit or
// abort that arrives while the wrapper's checkpoint is being written.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

double ticks() { return GetTickCount() / 1000.0; }

struct CHECKPOINT {
  int n = -1;
  double cpu = -1;
};

CHECKPOINT parse_checkpoint(const std::string& text) {
  CHECKPOINT c;
  if (sscanf(text.c_str(), "%d %lf", &c.n, &c.cpu) != 2) c = CHECKPOINT();
  return c;
}

// The contents the checkpoint file goes through, as seen by polling it until pred holds.
bool wait_checkpoint(SCENARIO& s, double timeout, std::vector<std::string>& seen,
                     bool (*pred)(const std::vector<std::string>&)) {
  double end = ticks() + timeout;
  while (ticks() < end) {
    std::string text = s.read_file("wrapper_checkpoint.txt");
    if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
    if (pred(seen)) return true;
    Sleep(20);
  }
  return false;
}

// Task 0 has completed ("1 a") and task 1 has since checkpointed on its own ("1 b", b > a).
bool mid_task_seen(const std::vector<std::string>& seen) {
  if (seen.size() < 2) return false;
  CHECKPOINT last = parse_checkpoint(seen.back());
  CHECKPOINT before = parse_checkpoint(seen[seen.size() - 2]);
  return last.n == 1 && before.n == 1 && last.cpu > before.cpu;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(Lifecycle, CheckpointInTheMiddleOfATaskIsReadBackAfterAPowerLoss) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--checkpoint ck0.txt 1 1"),
                       task_of("--checkpoint ck1.txt 30 1.5",
                               "<checkpoint_filename>ck1.txt</checkpoint_filename>"
                               "<stdout_filename>ck1.out</stdout_filename><weight>3</weight>")}));
  ASSERT_TRUE(s.start());
  std::vector<std::string> seen;
  ASSERT_TRUE(wait_checkpoint(s, 60, seen, mid_task_seen)) << s.log();
  CHECKPOINT after_task0 = parse_checkpoint(seen[seen.size() - 2]);
  CHECKPOINT mid = parse_checkpoint(seen.back());
  // It names task 1, not yet completed, with its CPU time so far: 1.5 s of work or more
  // before its first checkpoint.
  EXPECT_EQ(mid.n, 1);
  EXPECT_GT(mid.cpu - after_task0.cpu, 0.75) << seen.back();
  ASSERT_TRUE(s.kill_tree());
  std::string written = s.read_file("wrapper_checkpoint.txt");
  CHECKPOINT at_kill = parse_checkpoint(written);
  ASSERT_EQ(at_kill.n, 1) << written;
  s.collect_status(0.2);  // what the first start left in the slot

  // Read back: the job goes on from exactly that CPU time and task 1's share of the work.
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> reports = s.collect_status(2.5);
  ASSERT_FALSE(reports.empty());
  for (const STATUS_REPORT& r : reports) {
    ASSERT_TRUE(r.valid);
    EXPECT_NEAR(r.checkpoint_cpu, at_kill.cpu, 1e-5 * at_kill.cpu + 1e-6);
    EXPECT_GE(r.cpu, at_kill.cpu * (1 - 1e-6));
    EXPECT_GE(r.fraction, 0.25 - 1e-9) << "task 0 counts in full";
    EXPECT_LT(r.fraction, 1.0);
  }
  EXPECT_NE(s.read_file("ck1.out").find("task_app: resumed at"), std::string::npos)
      << "the task itself resumes from its own checkpoint";
  EXPECT_EQ(count_of(s.log(), "(--checkpoint ck0.txt"), 1) << "task 0 never runs again";
  EXPECT_EQ(count_of(s.log(), "(--checkpoint ck1.txt"), 2);
  ASSERT_TRUE(s.send_control("<quit/>"));
  EXPECT_EQ(s.wait_exit(20), 0);
}

TEST(Lifecycle, TimeLimitEndsTheDaemonsWithTheTask) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--pid daemon.pid --sleep 120", "<daemon/>"),
                       task_of("--pid first.pid --sleep 120", "<time_limit>2</time_limit>"),
                       task_of("--pid second.pid --sleep 3")}));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.wait_log("(--pid first.pid", 20)) << s.log();
  double end = ticks() + 20;
  while (!(s.exists("daemon.pid") && s.exists("first.pid")) && ticks() < end) Sleep(50);
  int daemon = atoi(s.read_file("daemon.pid").c_str());
  int first = atoi(s.read_file("first.pid").c_str());
  ASSERT_TRUE(daemon > 0 && first > 0);
  EXPECT_TRUE(pid_alive(daemon));
  ASSERT_TRUE(s.wait_log("reached time limit 2\n", 20)) << s.log();
  // Ending the task ends every descendant of the wrapper: the daemon is gone while the next
  // task still runs.
  EXPECT_TRUE(all_gone({first, daemon}, 5));
  ASSERT_TRUE(s.wait_log("(--pid second.pid", 10)) << s.log();
  EXPECT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_TRUE(s.exists("second.pid"));
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "2 ");
}

// The checkpoint is written inside the runtime's critical section; a quit or abort that arrives
// then is carried out by the runtime itself when the section ends, and the tasks must not
// outlive the wrapper. Holding the checkpoint file open without delete sharing keeps its
// replacement failing (and retried for about five seconds) inside the section.
void check_stop_while_checkpointing(const char* request, long status) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--sleep 120", "<daemon/>"),
                       task_of("--spawn 1 1 sleep 120 --checkpoint ck.txt 60 0.5",
                               "<checkpoint_filename>ck.txt</checkpoint_filename>")}));
  s.write_file("wrapper_checkpoint.txt", "0 1.000000\n");
  HANDLE held = CreateFileA(s.path("wrapper_checkpoint.txt").c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(s.start());
  double end = ticks() + 30;
  while (!s.exists("wrapper_checkpoint_temp.txt") && ticks() < end) Sleep(10);
  ASSERT_TRUE(s.exists("wrapper_checkpoint_temp.txt")) << "no checkpoint being written\n" << s.log();
  std::vector<int> tree = s.descendants();
  EXPECT_GE(tree.size(), 3u) << "the daemon, the task and its child";
  ASSERT_TRUE(s.send_control(request));
  // Not before the write has given up: the section still holds the request back.
  Sleep(1000);
  EXPECT_EQ(s.wait_exit(0), SCENARIO::NO_EXIT) << "the request was not held back";
  EXPECT_EQ(s.wait_exit(20), status) << s.log();
  EXPECT_TRUE(all_gone(tree, 5)) << "a task outlived the wrapper";
  CloseHandle(held);
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "0 1.000000\n");
  EXPECT_FALSE(s.exists("wrapper_checkpoint_temp.txt"));
}

TEST(Lifecycle, QuitWhileTheCheckpointIsWrittenEndsEveryProcess) {
  check_stop_while_checkpointing("<quit/>", 0);
}

TEST(Lifecycle, AbortWhileTheCheckpointIsWrittenEndsEveryProcess) {
  check_stop_while_checkpointing("<abort/>", 194);
}

}  // namespace
