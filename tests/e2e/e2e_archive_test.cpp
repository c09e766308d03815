// The job's archives across starts: an input archive unpacked before the first task and never
// packed, a first start cut off before its list of initial files, the leftovers of a start killed
// while packing or unpacking, and a restart that finds every task done.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"

namespace {

const char* OUTPUT = "<zip_output><zipfilename>result.zip</zipfilename>"
                     "<filename>^(top|out_|zi|tzu)</filename></zip_output>\n";
const char* INPUT = "<unzip_input><zipfilename>input.zip</zipfilename></unzip_input>\n";

std::vector<std::string> members_of(SCENARIO& s) {
  bool ok = false;
  std::vector<std::string> names;
  for (auto& m : zip_members(s.path("result.zip"), ok)) names.push_back(m.first);
  if (!ok) names.push_back("(no archive)");
  return names;
}

bool lists(const std::string& list, const char* name) {
  return ("\n" + list).find("\n" + std::string(name) + "\n") != std::string::npos;
}

// Writes the input archive into the slot: top.txt and data/in.txt, then removes the files.
void ship_input(SCENARIO& s) {
  CreateDirectoryA(s.path("data").c_str(), nullptr);
  s.write_file("top.txt", "shipped on top\n");
  s.write_file("data\\in.txt", "input line\n");
  ASSERT_EQ(make_zip(s.dir, "input.zip", {"top.txt", "data/in.txt"}), 0);
  DeleteFileA(s.path("top.txt").c_str());
  DeleteFileA(s.path("data\\in.txt").c_str());
  RemoveDirectoryA(s.path("data").c_str());
}

TEST(Archive, InputIsUnpackedBeforeTheFirstTaskAndNeverPacked) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  ship_input(s);
  // The first task reads an unpacked file as its standard input.
  s.write_file("job.xml", job_of({task_of("--info out_first.txt",
                                          "<stdin_filename>data/in.txt</stdin_filename>")},
                                 std::string(INPUT) + OUTPUT));
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_NE(s.read_file("out_first.txt").find("input line"), std::string::npos)
      << s.read_file("out_first.txt");
  EXPECT_FALSE(s.exists("input.zip")) << "unpacked once, then deleted";
  EXPECT_EQ(s.read_file("top.txt"), "shipped on top\n");
  std::string initial = s.read_file("initial_file_list");
  EXPECT_TRUE(lists(initial, "top.txt")) << initial;
  EXPECT_TRUE(lists(initial, "data")) << initial;
  EXPECT_FALSE(lists(initial, "input.zip")) << initial;
  // top.txt matches the pattern, but came with the job.
  EXPECT_EQ(members_of(s), std::vector<std::string>{"out_first.txt"});
}

// The first start wrote its checkpoint of 0 tasks and was cut off before the list was in place
// (or while it was being written): the next start must still know what came with the job.
TEST(Archive, StartCutOffBeforeTheInitialListRecordsItAtTheNextStart) {
  for (bool list_temp_left : {false, true}) {
    SCOPED_TRACE(list_temp_left ? "list being written" : "list not begun");
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml", job_of({task_of("--info out_new.txt")}, OUTPUT));
    s.write_file("out_shipped.txt", "came with the job\n");
    s.write_file("wrapper_checkpoint.txt", "0 0.000000\n");
    if (list_temp_left) s.write_file("initial_file_list_temp", "job.xml\n");
    ASSERT_TRUE(s.start());
    ASSERT_EQ(s.wait_exit(30), 0) << s.log();
    EXPECT_EQ(members_of(s), std::vector<std::string>{"out_new.txt"});
    std::string initial = s.read_file("initial_file_list");
    EXPECT_TRUE(lists(initial, "out_shipped.txt")) << initial;
    EXPECT_FALSE(lists(initial, "initial_file_list_temp")) << initial;
    EXPECT_FALSE(s.exists("initial_file_list_temp"));
  }
}

// A list is recorded only while no task can have run: once a task has completed, a missing
// list is not made up from what the tasks left in the slot.
TEST(Archive, MissingListAfterACompletedTaskIsNotRecorded) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info out_1.txt"), task_of("--info out_2.txt")},
                                 OUTPUT));
  s.write_file("out_1.txt", "from the first task\n");
  s.write_file("wrapper_checkpoint.txt", "1 2.000000\n");
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_FALSE(s.exists("initial_file_list"));
  EXPECT_EQ(members_of(s), (std::vector<std::string>{"out_1.txt", "out_2.txt"}));
}

// What a start killed while packing and unpacking leaves: the engines' temporary files, each
// under the killed process's id. They match the job's pattern, yet are no output.
TEST(Archive, LeftoversOfAKilledStartAreRemovedAndNeverPacked) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  ship_input(s);
  s.write_file("job.xml", job_of({task_of("--info out_new.txt")}, std::string(INPUT) + OUTPUT));
  s.write_file("wrapper_checkpoint.txt", "0 0.000000\n");
  s.write_file("initial_file_list", "job.xml\ninit_data.xml\nwrapper_checkpoint.txt\n"
                                    "input.zip\ndata\ntop.txt\n");
  CreateDirectoryA(s.path("data").c_str(), nullptr);
  const char* leftovers[] = {"zi4242.tmp", "tzu4242_1.tmp", "data\\tzu4242_0.tmp"};
  for (const char* n : leftovers) s.write_file(n, "partial");
  s.write_file("zi.tmp", "not an engine's name\n");
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  for (const char* n : leftovers) EXPECT_FALSE(s.exists(n)) << n;
  EXPECT_TRUE(s.exists("zi.tmp"));
  EXPECT_EQ(s.read_file("data\\in.txt"), "input line\n");
  EXPECT_EQ(members_of(s), (std::vector<std::string>{"out_new.txt", "zi.tmp"}));
}

// Killed after the last task's checkpoint: the next start runs no task again, only the daemons
// and the packing.
TEST(Archive, RestartWithEveryTaskCompletedRepeatsOnlyDaemonsAndPacking) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--sleep 60", "<daemon/>"),
                       task_of("--info ran_1.txt --info out_1.txt"),
                       task_of("--info ran_2.txt --info out_2.txt")},
                      OUTPUT));
  s.write_file("wrapper_checkpoint.txt", "2 7.500000\n");
  s.write_file("initial_file_list", "job.xml\ninit_data.xml\nwrapper_checkpoint.txt\n");
  s.write_file("out_1.txt", "from the first start\n");
  s.write_file("out_2.txt", "from the first start too\n");
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> reports = s.collect_status(2);
  ASSERT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_FALSE(s.exists("ran_1.txt"));
  EXPECT_FALSE(s.exists("ran_2.txt"));
  bool ok = false;
  std::map<std::string, std::string> members = zip_members(s.path("result.zip"), ok);
  ASSERT_TRUE(ok) << s.log();
  EXPECT_EQ(members.size(), 2u);
  EXPECT_EQ(members["out_1.txt"], "from the first start\n");
  EXPECT_EQ(members["out_2.txt"], "from the first start too\n");
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "2 7.500000\n");
  // The job's CPU time stays that of the checkpoint, up to the client's last status.
  ASSERT_FALSE(reports.empty());
  for (const STATUS_REPORT& r : reports) {
    EXPECT_NEAR(r.checkpoint_cpu, 7.5, 1e-6);
    EXPECT_GE(r.cpu, 7.5 - 1e-6);
  }
  std::string log = s.log();
  size_t first = log.find("wrapper: running");
  EXPECT_NE(log.find("(--sleep 60)", first), std::string::npos) << "the daemon starts again";
  EXPECT_EQ(log.find("wrapper: running", first + 1), std::string::npos) << "only the daemon ran";
}

}  // namespace
