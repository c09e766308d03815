// How the wrapper ends when the job cannot run or a task fails: exit statuses read in full.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/e2e/scenario.h"

namespace {

// A task that runs and fails is a different end from a job that cannot run: the wrapper answers
// 195 whatever the task's own status was, puts that status in the log, and still goes through
// tarvo_finish. The second task exists only to leave later.txt behind if it were started.
TEST(Failure, FailingTaskEnds195AndLaterTasksNeverStart) {
  struct {
    const char* action;
    // The status is logged in hexadecimal without padding, so exit code 3 reads 0x3, and the crash
    // reads as Windows' access violation status. The closing newline keeps 0x3 from also matching
    // a longer value such as 0x30.
    const char* line;
  } cases[] = {
      {"--exit 3", "app exit status: 0x3\n"},
      {"--crash write", "app exit status: 0xc0000005\n"},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml", job_of({task_of(c.action), task_of("--info later.txt")}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(30), 195) << s.log();
    EXPECT_NE(s.log().find(c.line), std::string::npos) << s.log();
    EXPECT_NE(s.log().find("called tarvo_finish\n"), std::string::npos) << s.log();
    EXPECT_FALSE(s.exists("later.txt"));
    EXPECT_FALSE(s.exists("wrapper_checkpoint.txt")) << "no task completed, none checkpointed";
  }
}

// A program that is not there is found before the "wrapper: running" line is logged, so the job
// ends with 1 and not with the 195 of a failed task, and tarvo_finish is not called.
TEST(Failure, MissingProgramEndsWithStatus1BeforeRunning) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({"<application>nowhere.exe</application>"}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1);
  EXPECT_NE(s.log().find("application nowhere.exe missing\n"), std::string::npos) << s.log();
  EXPECT_EQ(s.log().find("wrapper: running"), std::string::npos);
  EXPECT_EQ(s.log().find("called tarvo_finish"), std::string::npos) << "a plain exit";
  EXPECT_FALSE(s.exists("tarvo_lockfile")) << "the slot's lock is released";
}

// The missing program is met only after a daemon has been started, so the early exit has to take
// that daemon down too. The daemon sleeps 30 seconds, far longer than the 5 allowed below, so it
// cannot pass by ending on its own.
TEST(Failure, MissingProgramEndsTheDaemonsAlreadyStarted) {
  const std::string daemon = task_of("--pid daemon.pid --sleep 30", "<daemon/>");
  const std::string missing = "<application>nowhere.exe</application>";
  struct {
    std::vector<std::string> tasks;
    bool daemon_surely_up;  // a first task gives it time to write its id
  } cases[] = {
      {{daemon, task_of("--sleep 2"), missing}, true},  // a task's program
      {{daemon, missing + "<daemon/>", task_of("")}, false},  // a later daemon's program
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    s.write_file("job.xml", job_of(c.tasks));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(30), 1) << s.log();
    // A daemon ended before it wrote its id is fine; one that wrote it must be gone.
    for (int i = 0; i < 30 && !s.exists("daemon.pid"); i++) pause_seconds(0.1);
    // With the two-second task in between, the daemon had time to write its id, so a missing file
    // is a failure here. In the other case the wrapper may end it first, and then there is no
    // process id left to check.
    if (c.daemon_surely_up) {
      ASSERT_TRUE(s.exists("daemon.pid")) << s.log();
    }
    if (!s.exists("daemon.pid")) continue;
    int pid = atoi(s.read_file("daemon.pid").c_str());
    EXPECT_TRUE(all_gone({pid}, 5)) << "the daemon outlived the wrapper";
  }
}

// The codes are compared as whole negative numbers: cut to its low byte, -108 would read as 148
// and no longer match.
TEST(Failure, MissingOrMalformedJobFileGivesTheFullNegativeCode) {
  struct {
    const char* job;  // null: no job.xml
    long status;
    // Both unfinished documents and the wrong root element give -112; an unknown tag is also
    // named, with its slash kept, as in "bogus/".
    const char* line;
  } cases[] = {
      {nullptr, -108, "can't open job file job.xml\n"},
      {"<job_desc><task><application>x</application>", -112, "can't parse job file: -112\n"},
      {"<not_a_job/>", -112, "can't parse job file: -112\n"},
      {"<job_desc><bogus/><task><application>x</application>", -112,
       "unexpected tag in job.xml: bogus/\n"},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    if (c.job) s.write_file("job.xml", c.job);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(30), c.status);
    // The runtime is not started yet: standard error is not redirected to the slot, and a
    // program started by a client usually has none. The same lines are in the slot's log.
    EXPECT_FALSE(s.exists("tarvo_lockfile"));
    EXPECT_NE(s.console().find(c.line), std::string::npos) << s.console();
    // Every line up to the finish (the runtime's own "called tarvo_finish" follows).
    std::string log = s.log();
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    // The console must begin with the log's exact text. An empty log would match trivially, which
    // the check before this one rules out.
    EXPECT_EQ(s.console().compare(0, log.size(), log), 0) << log << "----\n" << s.console();
    // Searching from log.size() accepts the finish line only after everything the log holds.
    EXPECT_NE(s.console().find("called tarvo_finish\n", log.size()), std::string::npos)
        << s.console();
  }
}

// The bracket in "[abc" is never closed. The job file itself is well formed, so the failure must
// show as the pattern's own error with status 1, not as a parse error with -112.
TEST(Failure, OutputPatternThatDoesNotCompileEndsWithStatus1) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info never.txt")},
                                 "<zip_output><zipfilename>out.zip</zipfilename>"
                                 "<filename>[abc</filename></zip_output>\n"));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1) << s.console();
  EXPECT_NE(s.log().find("re_comp_w() failed: -6\n"), std::string::npos) << s.log();
  EXPECT_NE(s.console().find("re_comp_w() failed: -6\n"), std::string::npos) << s.console();
  EXPECT_EQ(s.console().find("can't parse job file"), std::string::npos) << s.console();
  EXPECT_EQ(s.console().find("called tarvo_finish"), std::string::npos) << "a plain exit";
  EXPECT_FALSE(s.exists("never.txt"));
  EXPECT_FALSE(s.exists("wrapper_checkpoint.txt"));
}

// The archive is unpacked before any task starts, so plain text under the name input.zip ends the
// job with 1, and the reason must appear both in the slot's log and on the console.
TEST(Failure, InputArchiveThatCannotBeUnpackedLeavesItsReasonInTheSlot) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("input.zip", "this is no archive\n");
  s.write_file("job.xml", job_of({task_of("--info never.txt")},
                                 "<unzip_input><zipfilename>input.zip</zipfilename>"
                                 "</unzip_input>\n"));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1);
  EXPECT_NE(s.log().find("tarvo_unzip() error: 9\n"), std::string::npos) << s.console();
  EXPECT_NE(s.console().find("tarvo_unzip() error: 9\n"), std::string::npos) << s.console();
  EXPECT_EQ(s.console().find("called tarvo_finish"), std::string::npos) << "a plain exit";
  EXPECT_FALSE(s.exists("never.txt"));
}

TEST(Failure, RuntimeThatCannotStartEndsWithStatus1BeforeAnyTask) {
  // Standard error cannot be sent to the slot's "stderr.txt" when a directory holds the name.
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  // The directory has to be in place before start(), since the wrapper opens stderr.txt while
  // starting up.
  ASSERT_TRUE(CreateDirectoryA(s.path("stderr.txt").c_str(), nullptr));
  s.write_file("job.xml", job_of({task_of("--info ran.txt")}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1) << s.console();
  EXPECT_FALSE(s.exists("ran.txt"));
  EXPECT_FALSE(s.exists("tarvo_finish_called"));
  EXPECT_FALSE(s.exists("tarvo_lockfile"));
}

// Three completed tasks of three is a count the wrapper writes itself at the end of a job; 4 is
// the first impossible one. It is refused before any task runs, and the file is left as it was.
TEST(Failure, CheckpointNamingTooManyTasks) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--info a.txt"), task_of("--info b.txt"),
                                  task_of("--info c.txt")}));
  s.write_file("wrapper_checkpoint.txt", "4 12.000000\n");
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 1);
  EXPECT_NE(s.log().find("Checkpoint file: ntasks_completed too large: 4 > 3\n"),
            std::string::npos)
      << s.log();
  EXPECT_FALSE(s.exists("a.txt"));
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt"), "4 12.000000\n");
}

TEST(Failure, DaemonThatCannotStartStopsTheOthersAndIsTheStatus) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  // The file exists, so it gets past the check for missing programs, which would give 1, and fails
  // only when the process is created, which gives -148.
  s.write_file("not_a_program.exe", "just text\n");
  s.write_file("job.xml",
               job_of({task_of("--sleep 30 --info first_daemon.txt", "<daemon/>"),
                       "<application>not_a_program.exe</application><daemon/>",
                       task_of("--info later_daemon.txt", "<daemon/>"),
                       task_of("--info task.txt")}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), -148) << s.log();
  std::string log = s.log();
  EXPECT_NE(log.find("can't run app: "), std::string::npos) << log;
  EXPECT_NE(log.find("Error: app_path is 'not_a_program.exe'"), std::string::npos) << log;
  EXPECT_NE(log.find("start_daemons(): -148\n"), std::string::npos) << log;
  EXPECT_FALSE(s.exists("later_daemon.txt"));
  EXPECT_FALSE(s.exists("task.txt"));
}

TEST(Failure, TaskThatCannotBeCreatedIsReportedWithItsOwnPathAndCommand) {
  // A working directory that does not exist makes the process creation itself fail; for a
  // batch file too, the lines name the task's program and command, not the interpreter's.
  std::string exe = task_app();
  // The log shows program paths with backslashes, so the expected path is converted the same way;
  // likewise sub/run.bat in the job is expected as sub\run.bat.
  for (char& ch : exe) {
    if (ch == '/') ch = '\\';
  }
  struct {
    std::string task;
    std::string app_path, command;
  } cases[] = {
      {task_of("--info never.txt", "<exec_dir>no_such_dir</exec_dir>"), exe,
       "\"" + exe + "\" --info never.txt"},
      {"<application>sub/run.bat</application><command_line>p q</command_line>"
       "<exec_dir>no_such_dir</exec_dir>",
       "sub\\run.bat", "\"sub\\run.bat\" p q"},
  };
  for (const auto& c : cases) {
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    // The batch file is really there, which leaves the missing working directory as the only cause
    // of failure.
    CreateDirectoryA(s.path("sub").c_str(), nullptr);
    s.write_file("sub/run.bat", "@exit 0\r\n");
    s.write_file("job.xml", job_of({c.task, task_of("--info later.txt")}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(30), -148) << s.log();
    std::string log = s.log();
    size_t run = log.find("can't run app: ");
    // The newline in front ties each match to the start of a line.
    size_t path = log.find("\nError: app_path is '" + c.app_path + "'\n");
    size_t command = log.find("\nError: command is '" + c.command + "'\n");
    size_t dir = log.find("\nError: exec_dir is 'no_such_dir'\n");
    // These must stop the test: npos is the largest value, so a missing last line would still
    // satisfy the order checks below.
    ASSERT_NE(run, std::string::npos) << log;
    ASSERT_NE(path, std::string::npos) << log;
    ASSERT_NE(command, std::string::npos) << log;
    ASSERT_NE(dir, std::string::npos) << log;
    EXPECT_LT(run, path);
    EXPECT_LT(path, command);
    EXPECT_LT(command, dir);
    EXPECT_FALSE(s.exists("later.txt"));
    EXPECT_FALSE(s.exists("wrapper_checkpoint.txt"));
  }
}

// Reaching the time limit counts as completing the task, not as failing it: the job goes on, ends
// with 0 and calls tarvo_finish.
TEST(Failure, TimeLimitEndsTheTaskAndTheJobGoesOn) {
  SCENARIO s;
  ASSERT_TRUE(s.prepare());
  s.write_file("job.xml", job_of({task_of("--sleep 60", "<time_limit>2</time_limit>"),
                                  task_of("--info next.txt")}));
  ASSERT_TRUE(s.start());
  EXPECT_EQ(s.wait_exit(30), 0) << s.log();
  EXPECT_NE(s.log().find("reached time limit 2\n"), std::string::npos) << s.log();
  EXPECT_TRUE(s.exists("next.txt"));
  // Both tasks are counted, the one cut short included. The space after the 2 rules out counts
  // such as 20, and the CPU time that follows varies, so it is not compared.
  EXPECT_EQ(s.read_file("wrapper_checkpoint.txt").substr(0, 2), "2 ");
  EXPECT_TRUE(s.exists("tarvo_finish_called"));
}

}  // namespace
