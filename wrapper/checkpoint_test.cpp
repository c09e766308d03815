#include "wrapper/checkpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "platform/clock.h"
#include "runtime/fake_platform.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/test_dir.h"

namespace {

namespace fs = std::filesystem;

// The checkpoint is written in text mode.
#ifdef _WIN32
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// Binary mode leaves "\r\n" visible. "(none)" sets a file that cannot be opened apart from an
// empty one.
std::string read_all(const char* name) {
  std::string text;
  FILE* f = fopen(name, "rb");
  if (!f) return "(none)";
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

// Reads the checkpoint as a reader that lets the file be replaced while it holds it open does;
// false when the file is not there (between the two names of a replacement).
bool read_shared(char* buf, size_t size, size_t& len) {
#ifdef _WIN32
  HANDLE f = CreateFileA(WRAPPER_CHECKPOINT_FILE, GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  ReadFile(f, buf, (DWORD)size, &got, nullptr);
  CloseHandle(f);
  len = got;
#else
  int fd = open(WRAPPER_CHECKPOINT_FILE, O_RDONLY);
  if (fd < 0) return false;
  ssize_t got = read(fd, buf, size);
  close(fd);
  len = got > 0 ? (size_t)got : 0;
#endif
  return true;
}

// Each test runs inside a directory of its own, the runtime attached to a block in memory.
class Checkpoint : public testing::Test {
 protected:
  void SetUp() override {
    fake_runtime(area);
    old_dir = fs::current_path();
    dir = make_test_dir("ckpt_");
    ASSERT_TRUE(fs::is_directory(dir));
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old_dir);
    remove_test_dir(dir);
  }
  SHARED_AREA area;
  fs::path old_dir, dir;
};

TEST_F(Checkpoint, WriteAndReadBack) {
  write_wrapper_checkpoint(2, 99.5);
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "2 99.500000" + NL) << "text mode";
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_TEMP), "(none)");
  int n = -1;
  double cpu = -1;
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), 0);
  EXPECT_EQ(n, 2);
  EXPECT_DOUBLE_EQ(cpu, 99.5);
  EXPECT_EQ(rt.critical_depth, 0);
  write_wrapper_checkpoint(3, 1234.5);
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "3 1234.500000" + NL);
}

TEST_F(Checkpoint, MissingAndPartialFiles) {
  int n = 7;
  double cpu = 7;
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), ERR_FOPEN);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cpu, 0);
  FILE* f = fopen(WRAPPER_CHECKPOINT_FILE, "w");
  fputs("2\n", f);
  // One number is not enough: fscanf returns 1, so the 2 is dropped and both values stay 0.
  fclose(f);
  n = 7;
  cpu = 7;
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), 0) << "opened: not a first start";
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cpu, 0);
}

// Each value is judged alone: "-2 5.000000" gives 0 and 5, while "3 nan" gives 3 and 0.
TEST_F(Checkpoint, DamagedValuesAreTakenAsNone) {
  struct CASE {
    const char* text;
    int n;
    double cpu;
  } cases[] = {
      {"3 -5.000000\n", 3, 0}, {"3 nan\n", 3, 0},     {"3 inf\n", 3, 0},
      {"-2 5.000000\n", 0, 5}, {"3 0.000000\n", 3, 0}, {"0 12.5\n", 0, 12.5},
  };
  for (const CASE& c : cases) {
    FILE* f = fopen(WRAPPER_CHECKPOINT_FILE, "w");
    ASSERT_TRUE(f != nullptr);
    fputs(c.text, f);
    fclose(f);
    int n = 7;
    double cpu = 7;
    EXPECT_EQ(read_wrapper_checkpoint(n, cpu), 0) << c.text;
    EXPECT_EQ(n, c.n) << c.text;
    EXPECT_EQ(cpu, c.cpu) << c.text;
  }
}

// Only a missing file is a first start; one that is there but cannot be read is no checkpoint of
// 0 tasks, or a restart would run the completed tasks again.
TEST_F(Checkpoint, SomethingThereThatCannotBeReadIsNotAFirstStart) {
  ASSERT_TRUE(fs::create_directory(WRAPPER_CHECKPOINT_FILE));
  int n = 7;
  double cpu = 7;
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), ERR_IO);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(cpu, 0);
  fs::remove(WRAPPER_CHECKPOINT_FILE);
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), ERR_FOPEN);
}

TEST_F(Checkpoint, FailedWriteKeepsTheOldCheckpointAndLeavesTheCriticalSection) {
  EXPECT_EQ(write_wrapper_checkpoint(1, 10), 0);
  // A directory in the temporary file's place: the new checkpoint cannot be written.
  ASSERT_TRUE(fs::create_directory(WRAPPER_CHECKPOINT_TEMP));
  EXPECT_NE(write_wrapper_checkpoint(2, 20), 0) << "the caller must learn of it";
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "1 10.000000" + NL);
  EXPECT_EQ(rt.critical_depth, 0);
  EXPECT_TRUE(fs::is_directory(WRAPPER_CHECKPOINT_TEMP)) << "not taken for a leftover file";
  fs::remove(WRAPPER_CHECKPOINT_TEMP);
}

TEST_F(Checkpoint, AReaderNeverSeesAnIncompleteCheckpoint) {
  write_wrapper_checkpoint(0, 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      char buf[64] = {0};
      size_t len = 0;
      if (!read_shared(buf, sizeof buf - 1, len)) continue;
      reads++;
      tarvo_sleep(0.001);  // a replacement over a file held open waits for it to be closed
      if (len == 0 || buf[len - 1] != '\n') {
        if (torn++ == 0) bad = buf;
      }
    }
  });
  for (int i = 1; i <= 100; i++) write_wrapper_checkpoint(i, i * 1.5);
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "first torn read: '" << bad << "'";
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "100 150.000000" + NL);
}

}  // namespace
