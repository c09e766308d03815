// The job's files around its tasks: the first start's checkpoint and list of the slot, the
// packing of new matching files at the end, the daemons stopped then, and a job without tasks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/scenario.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool has(const std::vector<std::string>& list, const char* name) {
  for (const std::string& s : list) {
    if (s == name) return true;
  }
  return false;
}

TEST(Output, FirstStartRecordsTheSlotAndTheEndPacksOnlyNewMatchingFiles) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("out0.txt", "there before the job\n");
  s.write_file("job.xml",
               job_of({task_of("--info early.txt --sleep 60", "<daemon/>"),
                       task_of("--sleep 2 --info out1.txt"), task_of("--info out2.txt")},
                      "<zip_output><zipfilename>result.zip</zipfilename>"
                      "<filename>^out.*$</filename></zip_output>\n"));
  ASSERT_TRUE(s.start());
  ASSERT_TRUE(s.wait_log("(--sleep 2 --info out1.txt)\n", 20)) << s.log();
  // Written before the first task, and nothing rewrites it while that task sleeps.
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "0 0.000000\n");
  std::vector<int> running;  // the daemon and the first task at least
  for (int i = 0; i < 50 && running.size() < 2; i++) {
    pause_seconds(0.02);
    running = s.descendants();
  }
  EXPECT_GE(running.size(), 2u);
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();

  std::vector<std::string> initial = lines_of(s.read_file("initial_file_list"));
  EXPECT_TRUE(has(initial, "job.xml"));
  EXPECT_TRUE(has(initial, "out0.txt"));
  EXPECT_TRUE(has(initial, "wrapper_checkpoint.txt")) << "the checkpoint comes first";
  EXPECT_FALSE(has(initial, "initial_file_list"));
  EXPECT_FALSE(has(initial, "initial_file_list_temp"));
  EXPECT_FALSE(has(initial, "out1.txt"));

  // Member names stand in clear text in the archive's headers.
  std::string zip = s.read_file("result.zip");
  ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0) << s.log();
  EXPECT_NE(zip.find("out1.txt"), std::string::npos);
  EXPECT_NE(zip.find("out2.txt"), std::string::npos);
  EXPECT_EQ(zip.find("out0.txt"), std::string::npos) << "present at the first start";
  EXPECT_EQ(zip.find("early.txt"), std::string::npos) << "matches no pattern";
  EXPECT_FALSE(s.exists("temp.zip"));
  EXPECT_FALSE(s.exists("initial_file_list_temp"));
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "2 ");

  // The daemon, which would sleep a minute, ended with the job (stop_daemons, and the runtime
  // ending every descendant at its exit).
  EXPECT_TRUE(all_gone(running, 5)) << "the daemon outlived the job";
}

TEST(Output, JobWithoutTasksOrOutputLeavesNoFilesOfItsOwn) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({}));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_TRUE(s.exists("tarvo_finish_called"));
  EXPECT_FALSE(s.exists("wrapper_checkpoint.txt"));
  EXPECT_FALSE(s.exists("initial_file_list"));
  EXPECT_FALSE(s.exists("temp.zip"));
}

}  // namespace
