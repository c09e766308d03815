// A client that names no process of its own (client pid 0) is watched through its heartbeats:
// while they come the job runs on; once they stop, the wrapper ends every process of the job.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

double ticks() { return GetTickCount() / 1000.0; }

TEST(Heartbeat, StoppingWithClientPid0EndsEveryProcess) {
  SCENARIO s;
  SLOT_SETTINGS settings;
  settings.client_pid = 0;
  ASSERT_TRUE(s.prepare(settings));
  s.write_file("job.xml", job_of({task_of("--sleep 300", "<daemon/>"),
                                  task_of("--spawn 1 1 sleep 300 --sleep 300")}));
  ASSERT_TRUE(s.start());
  // Longer than the 30 s time-out: the heartbeats keep the job alive.
  double end = ticks() + 36;
  std::vector<int> tree;
  while (ticks() < end) {
    s.send_heartbeat();
    if (tree.size() < 3) tree = s.descendants();
    ASSERT_EQ(s.wait_exit(0.5), SCENARIO::NO_EXIT) << s.log();
  }
  EXPECT_GE(tree.size(), 3u) << "the daemon, the task and its child";
  EXPECT_EQ(s.log().find("No heartbeat"), std::string::npos) << s.log();
  double stopped = ticks();
  EXPECT_EQ(s.wait_exit(60), 0) << s.log();
  EXPECT_GE(ticks() - stopped, 25) << "ended before the time-out";
  EXPECT_TRUE(all_gone(tree, 5)) << "a process of the job outlived it";
  EXPECT_NE(s.log().find(" No heartbeat from client for 30 sec - exiting\n"), std::string::npos)
      << s.log();
  EXPECT_FALSE(s.exists("wrapper_checkpoint.txt")) << "nothing checkpointed on the way out";
  EXPECT_FALSE(s.exists("tarvo_finish_called"));
}

}  // namespace
