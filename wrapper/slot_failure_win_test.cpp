// A slot file held by another program: the output still gets packed when the hold passes, and
// a hold that outlasts the retries is a temporary exit, never a failed job.
#include "wrapper/slot_failure.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "archive/tarvo_zip.h"
#include "regex/regexp.h"
#include "util/retry_window.h"
#include "util/test_dir.h"
#include "wrapper/archive_steps.h"
#include "wrapper/job_desc.h"
#include "wrapper/run_loop.h"

namespace {

TEST(SlotFailure, OnlyAFileHeldByAnotherProgramMeansTryLater) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  std::string file = std::string(temp) + "tarvo_slot_failure_" +
                     std::to_string(GetCurrentProcessId()) + ".txt";
  HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  std::string dir = temp;  // a directory refuses access for good
  std::string none = file + ".none";
  struct CASE {
    int code;
    const std::string& path;
    int status;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, file, WRAPPER_TRY_LATER},
      {ERROR_LOCK_VIOLATION, file, WRAPPER_TRY_LATER},
      {ERROR_ACCESS_DENIED, file, WRAPPER_TRY_LATER},
      {ERROR_SHARING_VIOLATION, none, WRAPPER_TRY_LATER},  // a name being created
      {ERROR_ACCESS_DENIED, dir, 1},
      {ERROR_SHARING_VIOLATION, dir, 1},
      {ERROR_FILE_NOT_FOUND, file, 1},
      {ERROR_PATH_NOT_FOUND, file, 1},
      {ERROR_DISK_FULL, file, 1},
      {-108, file, 1},  // the program's own codes are no system code
      {0, file, 1},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(slot_file_failure_status(c.code, c.path.c_str(), 1), c.status)
        << c.code << " " << c.path;
  }
  DeleteFileA(file.c_str());
}

double steady_seconds() { return GetTickCount64() / 1000.0; }

class HeldOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    dir = std::string(temp) + "tarvo_held_" + std::to_string(GetCurrentProcessId()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(make_empty_dir(dir)) << dir;
    ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
    regexp* re = nullptr;
    ASSERT_EQ(0, re_comp_w(&re, "^out_.*\\.txt$"));
    job.zip_patterns.push_back(re);
    job.zip_filename = "result.zip";
    held = CreateFileA("out_a.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(held, "result", 6, &n, nullptr));
  }
  void TearDown() override {
    if (releaser.joinable()) releaser.join();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    for (regexp* re : job.zip_patterns) re_free_w(re);
    SetCurrentDirectoryA(old_dir);
    for (const char* name : {"out_a.txt", "result.zip", "temp.zip"}) {
      DeleteFileA((dir + "\\" + name).c_str());
    }
    RemoveDirectoryA(dir.c_str());
  }
  char old_dir[MAX_PATH];
  std::string dir;
  JOB_DESC job;
  HANDLE held = INVALID_HANDLE_VALUE;
  std::thread releaser;
};

TEST_F(HeldOutput, PackedOnceTheHoldPasses) {
  HANDLE h = held;
  held = INVALID_HANDLE_VALUE;
  releaser = std::thread([h] {
    Sleep(2000);
    CloseHandle(h);
  });
  double t0 = steady_seconds();
  EXPECT_EQ(zip_outputs(job), 0);
  EXPECT_GE(steady_seconds() - t0, 1.9);
  EXPECT_EQ(GetFileAttributesA("temp.zip"), INVALID_FILE_ATTRIBUTES);
  bool ok = false;
  DWORD attributes = GetFileAttributesA("result.zip");
  ok = attributes != INVALID_FILE_ATTRIBUTES;
  EXPECT_TRUE(ok) << "no result.zip";
}

// The engine itself, without the wait before it: a member it cannot open fails the archive.
TEST_F(HeldOutput, EngineNeverLeavesAnUnreadableMemberOutQuietly) {
  std::vector<std::string> names = {"out_a.txt"};
  bool reported = false;
  int rc = tarvo_zip(ARCHIVE_PACK, "temp.zip", &names, &reported);
  EXPECT_NE(rc, 0);
  EXPECT_TRUE(reported);
  EXPECT_EQ(GetFileAttributesA("temp.zip"), INVALID_FILE_ATTRIBUTES) << "an archive without it";
}

TEST_F(HeldOutput, HoldThatOutlastsTheWindowMeansTryLater) {
  double saved = busy_retry_seconds();
  set_busy_retry_seconds(1.0);
  EXPECT_EQ(zip_outputs(job), WRAPPER_TRY_LATER);
  set_busy_retry_seconds(saved);
  EXPECT_EQ(GetFileAttributesA("result.zip"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
