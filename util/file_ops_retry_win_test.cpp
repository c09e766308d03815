// The retry windows of renaming and deleting: a file held open without sharing, released from
// another thread after about a second, and a file that is never released.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/fs.h"
#include "util/file_ops.h"
#include "util/retry_window.h"
#include "util/test_dir.h"

namespace {

double steady_seconds() { return GetTickCount64() / 1000.0; }

// The long window shortened for one test, put back after it.
struct SHORT_WINDOW {
  explicit SHORT_WINDOW(double seconds) : saved(busy_retry_seconds()) {
    set_busy_retry_seconds(seconds);
  }
  ~SHORT_WINDOW() { set_busy_retry_seconds(saved); }
  double saved;
};

class Retry : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = std::string(temp) + "tarvo_retry_" + std::to_string(GetCurrentProcessId()) + "_" + test;
    ASSERT_TRUE(make_empty_dir(dir)) << dir;
  }
  void TearDown() override {
    if (releaser.joinable()) releaser.join();
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    for (const char* name : {"held", "moved", "other"}) DeleteFileA(at(name).c_str());
    RemoveDirectoryA(dir.c_str());
  }
  std::string at(const char* name) const { return dir + "/" + name; }
  // Opens name for writing with no sharing at all: moving and deleting it fail while held.
  void hold(const char* name) {
    held = CreateFileA(at(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(held, "payload", 7, &written, nullptr));
  }
  void release_after(int ms) {
    HANDLE h = held;
    held = INVALID_HANDLE_VALUE;
    releaser = std::thread([h, ms] {
      Sleep(ms);
      CloseHandle(h);
    });
  }
  std::string dir;
  HANDLE held = INVALID_HANDLE_VALUE;
  std::thread releaser;
};

TEST_F(Retry, RenameWaitsForTheLockToPass) {
  hold("held");
  ASSERT_FALSE(MoveFileExA(at("held").c_str(), at("moved").c_str(), 9)) << "lock not effective";
  double t0 = steady_seconds();
  release_after(1000);
  EXPECT_EQ(tarvo_rename(at("held").c_str(), at("moved").c_str()), 0);
  double took = steady_seconds() - t0;
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 8.0);
  EXPECT_FALSE(file_exists(at("held").c_str()));
  double size = 0;
  ASSERT_EQ(file_size(at("moved").c_str(), size), 0);
  EXPECT_EQ(size, 7);
}

TEST_F(Retry, DeleteWaitsForTheLockToPass) {
  hold("held");
  ASSERT_FALSE(DeleteFileA(at("held").c_str())) << "lock not effective";
  double t0 = steady_seconds();
  release_after(1000);
  EXPECT_EQ(tarvo_delete_file(at("held").c_str()), 0);
  double took = steady_seconds() - t0;
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 8.0);
  EXPECT_FALSE(file_exists(at("held").c_str()));
}

// A lock held past the short window, as an on-close scan of a large new file is: each
// operation outlasts it. Released at 8 s, beyond the last try a 5-second window could make.
TEST_F(Retry, EveryOperationOutlastsAHoldLongerThanFiveSeconds) {
  const std::string held_path = at("held"), moved_path = at("moved");
  const char* held_name = held_path.c_str();
  const char* moved_name = moved_path.c_str();
  struct CASE {
    const char* what;
    std::function<bool()> op;
  } cases[] = {
      {"rename", [&] { return tarvo_rename(held_name, moved_name) == 0; }},
      {"delete", [&] { return tarvo_delete_file(held_name) == 0; }},
      {"open", [&] {
         FILE* f = fopen_retry(held_name, "rb");
         if (f) fclose(f);
         return f != nullptr;
       }},
      {"wait readable", [&] { return wait_until_readable(held_name) == 0; }},
  };
  for (CASE& c : cases) {
    hold("held");
    double t0 = steady_seconds();
    release_after(8000);
    EXPECT_TRUE(c.op()) << c.what;
    double took = steady_seconds() - t0;
    EXPECT_GE(took, 7.9) << c.what;
    EXPECT_LT(took, 12.0) << c.what;
    releaser.join();
    DeleteFileA(at("moved").c_str());
    DeleteFileA(at("held").c_str());
  }
}

TEST_F(Retry, TheLongWindowIsThirtySecondsAndOnlyForBusyFailures) {
  EXPECT_GE(busy_retry_seconds(), 30.0);
  // Not busy: the short window, however long the busy one.
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_rename(at("none").c_str(), at("moved").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_LT(steady_seconds() - t0, 8.0);
}

TEST_F(Retry, ShortenedWindowEndsAPersistingHoldWithTheBusyCode) {
  SHORT_WINDOW window(1.5);
  hold("held");
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_rename(at("held").c_str(), at("moved").c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(os_error_is_busy(os_error_code()));
  double took = steady_seconds() - t0;
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 4.0);
  t0 = steady_seconds();
  EXPECT_EQ(wait_until_readable(at("held").c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_GE(steady_seconds() - t0, 1.5);
}

TEST_F(Retry, LockThatNeverPassesEndsTheWindow) {
  SHORT_WINDOW window(5.0);
  hold("held");
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_rename(at("held").c_str(), at("moved").c_str()), ERROR_SHARING_VIOLATION);
  double took = steady_seconds() - t0;
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 9.0);

  t0 = steady_seconds();
  EXPECT_EQ(tarvo_delete_file(at("held").c_str()), -110);
  took = steady_seconds() - t0;
  EXPECT_GE(took, 5.0);
  EXPECT_LT(took, 9.0);
  EXPECT_TRUE(file_exists(at("held").c_str()));
}

TEST_F(Retry, RenameOfAMissingFileReportsTheSystemError) {
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_rename(at("none").c_str(), at("moved").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_GE(steady_seconds() - t0, 5.0);
  EXPECT_FALSE(file_exists(at("moved").c_str()));
}

TEST_F(Retry, CleanOutDirReportsAFileThatStaysLocked) {
  SHORT_WINDOW window(5.0);
  hold("held");
  EXPECT_EQ(clean_out_dir(dir.c_str()), -110);
  EXPECT_TRUE(file_exists(at("held").c_str()));
}

#ifdef LINK_FIXTURE_DIR
// The fixture (made on the host, since links cannot be created from inside Wine) holds
// slot/link pointing at victim/, which holds keep.txt. Wine can remove such a link neither as a
// directory (it reports the target not empty) nor as a file, so there the deletion's window
// runs out; on Windows the link goes. Either way the target must keep its files.
TEST(CleanOutDir, NeverFollowsALinkIntoAnotherDirectory) {
  const std::string fixture = LINK_FIXTURE_DIR;
  const std::string slot = fixture + "/slot", keep = fixture + "/victim/keep.txt";
  ASSERT_TRUE(file_exists(keep.c_str())) << "fixture missing: " << fixture;
  DWORD attributes = GetFileAttributesA((slot + "/link").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "link not seen as a link";
  SHORT_WINDOW window(5.0);  // Wine never lets the link go: the window runs out
  int rc = clean_out_dir(slot.c_str());
  EXPECT_TRUE(file_exists(keep.c_str())) << "the link was followed";
  EXPECT_TRUE(rc == 0 || rc == -110) << rc;
  EXPECT_EQ(rc == 0, !file_exists((slot + "/link").c_str()));
}
#endif

}  // namespace
