// The wrapper killed at random moments with its whole process tree, as a reboot would, and
// started again until the job is done: the result is that of an uninterrupted run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

std::string job() {
  std::vector<std::string> tasks;
  for (int i = 1; i <= 3; i++) {
    std::string n = std::to_string(i);
    tasks.push_back(task_of("--checkpoint ck" + n + ".txt 2.5 0.5 --exit 0",
                            "<checkpoint_filename>ck" + n + ".txt</checkpoint_filename>"));
  }
  return job_of(tasks);
}

struct RESULT {
  long code;
  std::string files[4];
};

RESULT outputs(SCENARIO& s, long code) {
  RESULT r;
  r.code = code;
  // Each task's own result is its checkpoint file; a repeated or skipped slice of work shows.
  const char* names[4] = {"ck1.txt", "ck2.txt", "ck3.txt", "tarvo_finish_called"};
  for (int i = 0; i < 4; i++) r.files[i] = s.exists(names[i]) ? s.read_file(names[i]) : "(none)";
  return r;
}

TEST(Restart, KilledAtRandomMomentsEndsAsAnUninterruptedRun) {
  SCENARIO plain;
  ASSERT_TRUE(plain.prepare());
  plain.write_file("job.xml", job());
  ASSERT_TRUE(plain.start());
  RESULT want = outputs(plain, plain.wait_exit(60));
  ASSERT_EQ(want.code, 0);

  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job());
  srand(GetTickCount());
  int kills = 0;
  long code = SCENARIO::NO_EXIT;
  for (int start = 0; start < 12 && code == SCENARIO::NO_EXIT; start++) {
    ASSERT_TRUE(s.start());
    if (kills < 4) {
      double delay = 0.3 + 3.0 * rand() / RAND_MAX;
      code = s.wait_exit(delay);
      if (code != SCENARIO::NO_EXIT) break;
      // Frozen first, so it cannot start a task between the snapshot and the kill: that task
      // would run on after the "reboot" and race the restarted job for its files.
      ASSERT_TRUE(s.kill_tree());
      kills++;
      continue;
    }
    code = s.wait_exit(60);
  }
  EXPECT_GE(kills, 3) << s.log();
  RESULT got = outputs(s, code);
  EXPECT_EQ(got.code, 0) << s.log();
  for (int i = 0; i < 4; i++) EXPECT_EQ(got.files[i], want.files[i]) << i;
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "3 ");
}

}  // namespace
