// What the client hears while a job runs: fraction done and CPU time every second, checkpoint
// CPU time, 1 at the end; and a restart that skips finished tasks and counts CPU on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

std::string fraction_task(const char* file, const char* args, const char* weight) {
  return task_of(std::string("--fraction ") + file + " " + args,
                 std::string("<fraction_done_filename>") + file +
                     "</fraction_done_filename><weight>" + weight + "</weight>");
}

bool seen(const std::vector<STATUS_REPORT>& reports, double fraction) {
  for (const STATUS_REPORT& r : reports) {
    if (r.fraction > fraction - 1e-6 && r.fraction < fraction + 1e-6) return true;
  }
  return false;
}

double checkpoint_cpu_in_file(SCENARIO& s, int& n) {
  double cpu = -1;
  n = -1;
  sscanf(s.read_file("wrapper_checkpoint.txt").c_str(), "%d %lf", &n, &cpu);
  return cpu;
}

TEST(Progress, ThreeTasksWeighted112) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({fraction_task("f1.txt", "11.5 0.5", "1"),
                                  fraction_task("f2.txt", "1 0.5", "1"),
                                  fraction_task("f3.txt", "3 0.5", "2")}));
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> all;
  long code = SCENARIO::NO_EXIT;
  for (int i = 0; i < 60 && code == SCENARIO::NO_EXIT; i++) {
    std::vector<STATUS_REPORT> some = s.collect_status(1);
    all.insert(all.end(), some.begin(), some.end());
    code = s.wait_exit(0);
  }
  std::vector<STATUS_REPORT> rest = s.collect_status(0.5);
  all.insert(all.end(), rest.begin(), rest.end());
  ASSERT_EQ(code, 0) << s.log();
  ASSERT_GE(all.size(), 15u) << "one report per poll, about one a second";
  // The very last report is the runtime's own at finish; it carries the job's CPU time as the
  // wrapper last reported it, so it belongs to the same never-decreasing sequence. (The wrapper's
  // own final report may be dropped when the client has not read the one before it yet.)
  double last_fraction = 0, last_cpu = 0, max_cpu = 0;
  for (const STATUS_REPORT& r : all) {
    ASSERT_TRUE(r.valid);
    EXPECT_GE(r.fraction, last_fraction - 1e-9) << "fraction done never goes back";
    EXPECT_LE(r.fraction, 1.0);
    EXPECT_GE(r.cpu, last_cpu - 1e-9) << "CPU time never goes back";
    last_fraction = r.fraction;
    last_cpu = r.cpu;
    if (r.cpu > max_cpu) max_cpu = r.cpu;
  }
  EXPECT_TRUE(seen(all, 0.125)) << "task 1 at half its work";
  EXPECT_TRUE(seen(all, 0.375)) << "task 2 at half: 0.25 + 0.5 * 1/4";
  EXPECT_TRUE(seen(all, 0.75)) << "task 3 at half: 0.5 + 0.5 * 2/4";
  EXPECT_DOUBLE_EQ(all.back().fraction, 1.0);
  // Task 1 burns 11.5 s: its CPU is sampled at poll 10, so the job's CPU passes 8 s.
  EXPECT_GT(max_cpu, 8.0);
  EXPECT_LT(max_cpu, 30.0);
  int n;
  double cpu = checkpoint_cpu_in_file(s, n);
  EXPECT_EQ(n, 3);
  EXPECT_NEAR(cpu, max_cpu, 0.01) << "the checkpoint holds the CPU time reported last";
  EXPECT_EQ(all.back().checkpoint_cpu, all.back().cpu);
}

TEST(Progress, RestartSkipsFinishedTasksAndCountsCpuOn) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info t1.txt --exit 7"),
                                  task_of("--info t2.txt --exit 7"),
                                  task_of("--checkpoint ck.txt 4 1.2",
                                          "<weight>2</weight>"
                                          "<checkpoint_filename>ck.txt</checkpoint_filename>")}));
  s.write_file("wrapper_checkpoint.txt", "2 100.000000\n");
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> all = s.collect_status(3);
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_FALSE(s.exists("t1.txt"));
  EXPECT_FALSE(s.exists("t2.txt"));
  ASSERT_GE(all.size(), 2u);
  for (const STATUS_REPORT& r : all) {
    ASSERT_TRUE(r.valid);
    EXPECT_GE(r.cpu, 100.0);
    EXPECT_GE(r.checkpoint_cpu, 100.0);
    EXPECT_GE(r.fraction, 0.5) << "two of four weights done";
  }
  int n;
  double cpu = checkpoint_cpu_in_file(s, n);
  EXPECT_EQ(n, 3);
  EXPECT_GT(cpu, 101.0) << "the task's own checkpoints let the wrapper sample its CPU";
  EXPECT_LT(cpu, 115.0);
}

TEST(Progress, WeightsAddingUpToZeroReportZeroThenOne) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({fraction_task("f1.txt", "2 0.5", "0"),
                                  fraction_task("f2.txt", "1 0.5", "0")}));
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> all;
  long code = SCENARIO::NO_EXIT;
  for (int i = 0; i < 30 && code == SCENARIO::NO_EXIT; i++) {
    std::vector<STATUS_REPORT> some = s.collect_status(0.5);
    all.insert(all.end(), some.begin(), some.end());
    code = s.wait_exit(0);
  }
  ASSERT_EQ(code, 0);
  ASSERT_GE(all.size(), 3u);
  // 0 while the tasks run; 1 from the last task's end on (the runtime's finish report too).
  size_t first_one = 0;
  while (first_one < all.size() && all[first_one].valid && all[first_one].fraction == 0) {
    first_one++;
  }
  EXPECT_GE(first_one, 2u);
  ASSERT_LT(first_one, all.size());
  for (size_t i = first_one; i < all.size(); i++) {
    ASSERT_TRUE(all[i].valid) << "a NaN would not even parse";
    EXPECT_EQ(all[i].fraction, 1.0) << i;
  }
}

}  // namespace
