#include "util/dir_scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "util/test_dir.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, named after the process, removed with its files afterwards; made
// and removed through std::filesystem, never through the code under test.
class ScanDir : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = make_test_dir(std::string("tarvo_dirscan_") + test + "_").u8string();
    ASSERT_TRUE(fs::is_directory(fs::u8path(dir))) << dir;
  }
  void TearDown() override { remove_test_dir(fs::u8path(dir)); }
  std::string make_file(const std::string& name) {
    std::string p = dir + "/" + name;
    std::ofstream f(fs::u8path(p));
    EXPECT_TRUE(f.good()) << p;
    return p;
  }
  std::string make_subdir(const std::string& name) {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(fs::create_directory(fs::u8path(p))) << p;
    return p;
  }
  std::set<std::string> handle_names() {
    std::set<std::string> names;
    DIR_HANDLE* h = dir_open(dir.c_str());
    EXPECT_NE(h, nullptr);
    if (!h) return names;
    char name[DIR_PATH_SIZE];
    int rc;
    while ((rc = dir_next(name, h, sizeof name)) == 0) names.insert(name);
    EXPECT_EQ(rc, 1);
    dir_close(h);
    return names;
  }
  std::set<std::string> scanner_names() {
    std::set<std::string> names;
    DIR_SCANNER scanner(dir);
    std::string name;
    while (scanner.scan(name)) names.insert(name);
    return names;
  }
  std::string dir;
};

TEST_F(ScanDir, EmptyDirectoryEndsAtOnce) {
  DIR_HANDLE* h = dir_open(dir.c_str());
  ASSERT_NE(h, nullptr);
  // The preset text shows that reaching the end writes nothing into the caller's buffer.
  char name[16] = "untouched";
  EXPECT_EQ(dir_next(name, h, sizeof name), 1);
  EXPECT_EQ(dir_next(name, h, sizeof name), 1);
  EXPECT_STREQ(name, "untouched");
  dir_close(h);
  DIR_SCANNER scanner(dir);
  std::string s = "untouched";
  EXPECT_FALSE(scanner.scan(s));
  EXPECT_EQ(s, "untouched");
  EXPECT_TRUE(is_dir_empty(dir.c_str()));
}

TEST_F(ScanDir, HandleShowsDotNamesScannerHidesThem) {
  make_file(".hidden");
  make_file("a");
  make_subdir("sub");
  make_subdir(".git");
  EXPECT_EQ(handle_names(), (std::set<std::string>{".hidden", "a", "sub", ".git"}));
  EXPECT_EQ(scanner_names(), (std::set<std::string>{"a", "sub"}));
  EXPECT_FALSE(is_dir_empty(dir.c_str()));
}

TEST_F(ScanDir, ShortBufferGetsTheStartOfTheName) {
  make_file("abcdefgh");
  DIR_HANDLE* h = dir_open(dir.c_str());
  ASSERT_NE(h, nullptr);
  char name[8];
  memset(name, '#', sizeof name);
  // A size of 4 leaves room for three characters and the terminator; the '#' bytes from index 4 on
  // prove that nothing is written past the given size.
  EXPECT_EQ(dir_next(name, h, 4), 0);
  EXPECT_STREQ(name, "abc");
  for (int i = 4; i < 8; i++) EXPECT_EQ(name[i], '#') << i;
  // The shortened name used up its entry: the rest of it is not delivered by the next call.
  EXPECT_EQ(dir_next(nullptr, h, 0), 1);
  dir_close(h);
}

TEST_F(ScanDir, NullNameStillCounts) {
  make_file("one");
  make_file("two");
  DIR_HANDLE* h = dir_open(dir.c_str());
  ASSERT_NE(h, nullptr);
  int count = 0;
  while (dir_next(nullptr, h, 0) == 0) count++;
  EXPECT_EQ(count, 2);
  dir_close(h);
}

TEST_F(ScanDir, NotADirectoryIsRefusedQuietly) {
  std::string file = make_file("plain.txt");
  EXPECT_EQ(dir_open(file.c_str()), nullptr);
  EXPECT_EQ(dir_open((dir + "/missing").c_str()), nullptr);
  // A path that cannot be listed counts as empty, so a true result does not prove that a directory
  // exists.
  EXPECT_TRUE(is_dir_empty(file.c_str()));
  EXPECT_TRUE(is_dir_empty((dir + "/missing").c_str()));
  DIR_SCANNER scanner(file);
  std::string name;
  EXPECT_FALSE(scanner.scan(name));
}

TEST_F(ScanDir, VanishedDirectoryFailsOnceThenEnds) {
  std::string sub = make_subdir("gone");
  DIR_HANDLE* h = dir_open(sub.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(fs::remove(fs::u8path(sub)));
  char name[DIR_PATH_SIZE];
  EXPECT_EQ(dir_next(name, h, sizeof name), -143);
  EXPECT_EQ(dir_next(name, h, sizeof name), 1);
  dir_close(h);
}

TEST_F(ScanDir, OverlongPathIsRefused) {
  // Still names the directory, but passes the pattern buffer (narrow calls also stop at 259).
  std::string longer = dir;
  while (longer.size() < DIR_PATH_SIZE + 10) longer += "/.";
  // The loop stops at 4106 characters or more, while dir_open accepts at most 4093.
  EXPECT_EQ(dir_open(longer.c_str()), nullptr);
  DIR_SCANNER scanner(longer);
  std::string name;
  EXPECT_FALSE(scanner.scan(name));
}

TEST(Paths, AbsolutePathJoinsTheCurrentDirectory) {
  char expected[DIR_PATH_SIZE];
  std::string cwd_text = fs::current_path().u8string();
  ASSERT_LT(cwd_text.size(), sizeof expected);
  strcpy(expected, cwd_text.c_str());
  char cwd[DIR_PATH_SIZE];
  ASSERT_EQ(current_dir(cwd), 0);
  EXPECT_STREQ(cwd, expected);

  char out[DIR_PATH_SIZE];
  ASSERT_EQ(absolute_path("", out, sizeof out), 0);
  EXPECT_STREQ(out, expected);
  ASSERT_EQ(absolute_path("sub/x.txt", out, sizeof out), 0);
  EXPECT_EQ(std::string(out), std::string(expected) + "/sub/x.txt");
}

TEST(Paths, AbsolutePathRefusesWhatDoesNotFit) {
  char cwd[DIR_PATH_SIZE];
  ASSERT_EQ(current_dir(cwd), 0);
  // The last 1 is for the terminator: with a current directory of 10 characters, "/ab" makes 13
  // and the exact size is 14.
  size_t exact = strlen(cwd) + strlen("/ab") + 1;
  char out[DIR_PATH_SIZE + 8];
  memset(out, '#', sizeof out);
  EXPECT_EQ(absolute_path("ab", out, exact), 0);
  EXPECT_EQ(std::string(out), std::string(cwd) + "/ab");

  memset(out, '#', sizeof out);
  EXPECT_EQ(absolute_path("ab", out, exact - 1), -118);
  EXPECT_STREQ(out, "");
  // Even on refusal, nothing from the end of the given size onward may change.
  for (size_t i = exact - 1; i < sizeof out; i++) ASSERT_EQ(out[i], '#') << i;

  std::string huge(DIR_PATH_SIZE, 'n');
  EXPECT_EQ(absolute_path(huge.c_str(), out, DIR_PATH_SIZE), -118);
  EXPECT_STREQ(out, "");
}

TEST(Paths, CurrentDirectoryOutsideTheAnsiCodePage) {
  fs::path old = fs::current_path();
  fs::path base = make_test_dir("tarvo_cwd_");
  fs::path inside = base / fs::u8path("cwd_\xce\xa9mega");
  ASSERT_TRUE(fs::create_directory(inside));
  fs::current_path(inside);
  char cwd[DIR_PATH_SIZE];
  int rc = current_dir(cwd);
  char out[DIR_PATH_SIZE];
  int rc2 = absolute_path("f.txt", out, sizeof out);
  fs::current_path(old);
  remove_test_dir(base);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(std::string(cwd), inside.u8string());
  ASSERT_EQ(rc2, 0);
  EXPECT_EQ(std::string(out), inside.u8string() + "/f.txt");
}

}  // namespace
