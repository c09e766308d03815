// What a task's process is given: command line, environment, streams, directory, and how its
// program is found (project directory, soft links, batch files).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/scenario.h"
#include "tests/test_support.h"

namespace {

std::string dir_of(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

bool run_to_end(SCENARIO& s, const std::string& args = "") {
  if (!s.start(args)) return false;
  long code = s.wait_exit(30);
  EXPECT_EQ(code, 0) << s.log();
  return code == 0;
}

TEST(Launch, SetenvGivesExactlyThoseEntries) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info env.txt",
                                          "<setenv>A=1</setenv><setenv>B=$NTHREADS</setenv>")}));
  ASSERT_TRUE(run_to_end(s, "--nthreads 3"));
  std::vector<std::string> env = lines_with(s.read_file("env.txt"), "env ");
  std::vector<std::string> ours;
  for (const std::string& e : env) {
    // Wine adds its own entries to every process.
    if (e.compare(0, 4, "WINE") && e.compare(0, 12, "SystemDrive=") &&
        e.compare(0, 11, "SystemRoot=")) {
      ours.push_back(e);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"A=1", "B=3"}));
}

TEST(Launch, AppendedArgumentsNthreadsAndProjectDir) {
  SCENARIO s;
  SLOT_SETTINGS settings;
  settings.project_dir = dir_of(task_app());
  ASSERT_TRUE(s.prepare(settings));
  CreateDirectoryA(s.path("work").c_str(), nullptr);
  std::string name = task_app().substr(task_app().find_last_of("\\/"));
  s.write_file("job.xml",
               job_of({"<application>junk$PROJECT_DIR" + name + "</application>"
                       "<exec_dir>$PROJECT_DIR/work</exec_dir>"
                       "<command_line>--info ../args.txt --exit 0 n=$NTHREADS "
                       "p=$PROJECT_DIR</command_line><append_cmdline_args/>"}));
  ASSERT_TRUE(run_to_end(s, "--nthreads 4 x \"two words\""));
  std::string info = s.read_file("args.txt");
  std::vector<std::string> args = lines_with(info, "arg ");
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[5], "5 n=4");
  EXPECT_EQ(args[6], "6 p=.") << "job.xml is read before the project directory is known";
  EXPECT_EQ(args[7], "7 --nthreads");
  EXPECT_EQ(args[8], "8 4");
  EXPECT_EQ(args[9], "9 x");
  EXPECT_EQ(args[10], "10 two") << "appended arguments are joined with blanks, unquoted";
  EXPECT_EQ(args[11], "11 words");
  std::vector<std::string> cwd = lines_with(info, "cwd ");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_NE(cwd[0].find("\\work"), std::string::npos) << cwd[0];
  EXPECT_NE(s.log().find("wrapper: running " + settings.project_dir + name), std::string::npos)
      << s.log();
}

TEST(Launch, NthreadsAsLastArgumentIsIgnored) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info args.txt --exit 0 n=$NTHREADS")}));
  ASSERT_TRUE(run_to_end(s, "--nthreads"));
  std::vector<std::string> args = lines_with(s.read_file("args.txt"), "arg ");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[5], "5 n=1");
}

TEST(Launch, MoreThan99ArgumentsKeepsTheFirst99) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml",
               job_of({task_of("--info args.txt --exit 0", "<append_cmdline_args/>")}));
  std::string many;
  for (int i = 1; i <= 150; i++) many += " a" + std::to_string(i);
  ASSERT_TRUE(run_to_end(s, many));
  std::vector<std::string> args = lines_with(s.read_file("args.txt"), "arg ");
  ASSERT_EQ(args.size(), 5u + 98u) << "argv[1..98] appended";
  EXPECT_EQ(args.back(), "102 a98");
  EXPECT_NE(s.log().find("more than 99 arguments; the rest of the command line is ignored"),
            std::string::npos)
      << s.log();
}

TEST(Launch, SoftLinksForProgramAndStreams) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("worker.exe", "<soft_link>" + task_app() + "</soft_link>\n");
  s.write_file("in_logical", "<soft_link>input_physical.txt</soft_link>\n");
  s.write_file("out_logical", "<soft_link>output_physical.txt</soft_link>\n");
  s.write_file("input_physical.txt", "the input\n");
  s.write_file("output_physical.txt", "kept\n");
  s.write_file("job.xml",
               job_of({"<application>worker.exe</application>"
                       "<command_line>--info info.txt --stdout printed --stderr to_log"
                       "</command_line><stdin_filename>in_logical</stdin_filename>"
                       "<stdout_filename>out_logical</stdout_filename>"}));
  ASSERT_TRUE(run_to_end(s));
  EXPECT_NE(s.read_file("info.txt").find("stdin\nthe input\n"), std::string::npos);
  EXPECT_EQ(s.read_file("output_physical.txt"), "kept\nprinted\n") << "appended";
  EXPECT_NE(s.log().find("wrapper: running " + task_app()), std::string::npos) << s.log();
  EXPECT_NE(s.log().find("\nto_log\n"), std::string::npos) << "standard error goes to the log";
}

TEST(Launch, BatchFileRunsThroughTheSystemInterpreter) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  // A "cmd.exe" in the slot must not be the one that runs the batch file.
  ASSERT_TRUE(CopyFileA(task_app().c_str(), s.path("cmd.exe").c_str(), FALSE));
  s.write_file("run.bat", "@\"" + task_app() + "\" --info bat.txt --exit 0 %*\r\n");
  s.write_file("job.xml",
               job_of({"<application>run.bat</application><command_line>p q</command_line>"}));
  ASSERT_TRUE(run_to_end(s));
  std::vector<std::string> args = lines_with(s.read_file("bat.txt"), "arg ");
  ASSERT_EQ(args.size(), 7u) << s.log();
  EXPECT_EQ(args[5], "5 p");
  EXPECT_EQ(args[6], "6 q");
}

TEST(Launch, StaleFractionFileIsDeletedBeforeTheTaskStarts) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("fd.txt", "0.9\n");
  s.write_file("job.xml", job_of({task_of("--sleep 2.5", "<fraction_done_filename>fd.txt"
                                                          "</fraction_done_filename>"),
                                  task_of("--sleep 1")}));
  ASSERT_TRUE(s.start());
  std::vector<STATUS_REPORT> reports = s.collect_status(2.2);
  ASSERT_GE(reports.size(), 1u);
  for (const STATUS_REPORT& r : reports) {
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.fraction, 0);
  }
  EXPECT_FALSE(s.exists("fd.txt"));
  EXPECT_EQ(s.wait_exit(30), 0);
}

}  // namespace
