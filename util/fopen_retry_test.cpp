/*
 * Checks when fopen_retry returns at once and when it keeps trying, by timing real opens in a
 * temporary directory. A missing parent directory serves as the obstacle, because it makes opening
 * for writing fail until someone creates it.
 */
#include "util/fopen_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "util/test_dir.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

class FopenRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_test_dir("fopen_retry_test_");
  }
  void TearDown() override {
    remove_test_dir(dir);
  }
  double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
  }
  fs::path dir;
};

}  // namespace

TEST_F(FopenRetry, OpensAtOnceWhenTheFirstTrySucceeds) {
  std::string p = (dir / "a.txt").string();
  auto t = clock_type::now();
  FILE* f = fopen_retry(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  f = fopen_retry(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[16] = {0};
  EXPECT_NE(fgets(buf, sizeof buf, f), nullptr);
  fclose(f);
  EXPECT_STREQ(buf, "hello");
  EXPECT_LT(seconds_since(t), 1.0);
}

TEST_F(FopenRetry, ReadingAMissingFileFailsWithoutWaiting) {
  // Each of these modes contains an r and so needs an existing file, "r+" included.
  for (const char* mode : {"r", "rb", "r+"}) {
    auto t = clock_type::now();
    EXPECT_EQ(fopen_retry((dir / "missing.txt").string().c_str(), mode), nullptr) << mode;
    EXPECT_LT(seconds_since(t), 0.5) << mode;
  }
}

TEST_F(FopenRetry, WritingIntoAMissingDirectoryGivesUpAfterTheWindow) {
  std::string p = (dir / "no_such_dir" / "x.txt").string();
  auto t = clock_type::now();
  EXPECT_EQ(fopen_retry(p.c_str(), "w"), nullptr);
  double waited = seconds_since(t);
  EXPECT_GE(waited, 5.0);
  // The window lasts 5 seconds and one wait can take up to 2, so about 7 seconds is the longest
  // run; the rest is margin.
  EXPECT_LT(waited, 7.5);
}

TEST_F(FopenRetry, ARetrySucceedsOnceTheObstacleIsGone) {
  fs::path sub = dir / "later";
  std::string p = (sub / "x.txt").string();
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::create_directory(sub);
  });
  auto t = clock_type::now();
  FILE* f = fopen_retry(p.c_str(), "w");
  double waited = seconds_since(t);
  // Joined before the assertion, because leaving the test with a joinable thread would end the
  // whole process.
  maker.join();
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_GE(waited, 0.5);
  EXPECT_LT(waited, 7.5);
  EXPECT_TRUE(fs::exists(p));
}
