#include "util/program_launch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/error_codes.h"
#include "util/test_dir.h"
#include "tests/test_support.h"

namespace {

std::string task_app() { return windows_path_of(TASK_APP_PATH); }

int run(std::vector<std::string> args, double nsecs, void*& handle, const char* dir = nullptr,
        const char* file = nullptr) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return run_program(dir, file, (int)argv.size(), argv.data(), nsecs, handle);
}

// 259 is also the code that reads as "still running".
TEST(ProgramLaunch, ExitStatusOfAFinishedProgram) {
  for (int code : {3, 259}) {
    void* h = nullptr;
    ASSERT_EQ(run({task_app(), "--exit", std::to_string(code)}, 0, h), 0);
    EXPECT_EQ(get_exit_status(h), code);
    EXPECT_FALSE(process_exists(h)) << code;
    CloseHandle(h);
  }
}

TEST(ProgramLaunch, ProgramThatEndsWithinTheWatchIsAFailure) {
  for (const char* code : {"0", "259"}) {
    void* h = nullptr;
    EXPECT_EQ(run({task_app(), "--exit", code}, 2, h), -1) << code;
    EXPECT_EQ(h, nullptr);
  }
}

TEST(ProgramLaunch, SurvivingProgramRunsUntilKilled) {
  void* h = nullptr;
  ASSERT_EQ(run({task_app(), "--sleep", "30"}, 0.5, h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(process_exists(h));
  EXPECT_TRUE(kill_program(h));
  EXPECT_EQ(get_exit_status(h), 0);
  EXPECT_FALSE(process_exists(h));
  CloseHandle(h);
}

TEST(ProgramLaunch, MissingProgramReportsTheSystemText) {
  void* h = nullptr;
  testing::internal::CaptureStderr();
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  int rc = run({std::string(tmp) + "tarvo_missing_program.exe"}, 0, h);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(err.rfind("CreateProcess failed: '", 0), 0u) << err;
  // The system's text, then ERROR_FILE_NOT_FOUND in parentheses.
  EXPECT_GT(err.find(" (0x2)'\n"), 24u) << err;
  EXPECT_NE(err.find(" (0x2)'\n"), std::string::npos) << err;
}

TEST(ProgramLaunch, RunsInTheGivenDirectoryWithArgumentsSplitAtBlanks) {
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  std::string dir = std::string(tmp) + "tarvo_pl_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(make_empty_dir(dir));
  std::string app = task_app();
  void* h = nullptr;
  ASSERT_EQ(run({app, "--info", "info.txt", "--stdout", "two words"}, 0, h, dir.c_str(),
                app.c_str()),
            0);
  ASSERT_EQ(get_exit_status(h), 2) << "a blank inside an argument splits it: 'words' is "
                                      "an unknown action";
  CloseHandle(h);
  std::string info = read_file(dir + "\\info.txt");
  EXPECT_NE(info.find("cwd " + dir + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("arg 4 two\narg 5 words\n"), std::string::npos) << info;
  DeleteFileA((dir + "\\info.txt").c_str());
  RemoveDirectoryA(dir.c_str());
}

TEST(ProgramLaunch, CommandLineLimitIs1023Characters) {
  std::string app = task_app();
  std::string fixed = app + " --debug-string ";
  std::string fits(1023 - fixed.size(), 'x');
  void* h = nullptr;
  ASSERT_EQ(run({app, "--debug-string", fits}, 0, h), 0);
  EXPECT_EQ(get_exit_status(h), 0);
  CloseHandle(h);

  h = nullptr;
  testing::internal::CaptureStderr();
  int rc = run({app, "--debug-string", fits + "x"}, 0, h);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(h, nullptr);
  EXPECT_NE(err.find("too long"), std::string::npos) << err;
}

}  // namespace
