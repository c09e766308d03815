// A client that goes silent: the wrapper notices the missing heartbeat, ends its tasks and
// exits with status 0 without finishing, so that a later start can resume the job.
#include <gtest/gtest.h>

#include <windows.h>

#include "client_sim/e2e/sim_e2e_support.h"

TEST(ClientSimHeartbeat, SilentClientMakesTheWrapperEndItsTasksAndExitZero) {
  // The example job, slowed down so that it outlasts the 30-second heartbeat time-out.
  std::string job = test_slots_root() + "_slow_job";
  ASSERT_TRUE(copy_dir_files(windows_path(EXAMPLE_JOB_DIR), job));
  ASSERT_TRUE(edit_file(job + "\\job.xml", "--chunk-ms 150", "--chunk-ms 1500"));
  SIM_RUN r = run_client_sim("--job \"" + job + "\" --client-pid 0 --stop-heartbeat-at 1", 120);
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_EQ(1, r.exit_code) << r.output;  // the simulator: the job did not succeed
  EXPECT_NE(std::string::npos, r.output.find("Exit status: 0: stopped without finishing")) << r.output;
  // The wrapper ended its tasks itself: none of the job's programs was left for the simulator.
  size_t left = r.output.find("left behind:");
  if (left != std::string::npos) {
    EXPECT_EQ(std::string::npos, r.output.find("worker.exe", left)) << r.output.substr(left);
  }
  std::string log = read_file(r.slot + "\\stderr.txt");
  EXPECT_NE(std::string::npos, log.find("No heartbeat from client for 30 sec - exiting")) << log;
  EXPECT_FALSE(has_file(r.slot + "\\tarvo_finish_called"));
  EXPECT_FALSE(has_file(r.slot + "\\out_primes.txt"));
  // The daemon is gone too: its log stops growing.
  std::string before = read_file(r.slot + "\\daemon_log.txt");
  Sleep(2500);
  EXPECT_EQ(before, read_file(r.slot + "\\daemon_log.txt"));
  EXPECT_NE(std::string::npos, before.find("daemon alive 25\n"));
}
