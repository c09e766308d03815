/*
 * Exercises the wrapper's checkpoint on real files in a scratch directory: writing and reading
 * back, missing or damaged content, a write that fails, and a reader running alongside the writer.
 * The tests compare the file's exact bytes and also look at the runtime's critical section depth,
 * which must be back at 0 after a write whether it succeeded or not. The file names are relative,
 * so everything depends on the current directory the fixture sets.
 */
#include "wrapper/checkpoint.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "util/file_ops.h"

namespace {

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

// Each test runs inside a directory of its own.
class Checkpoint : public testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    snprintf(dir, sizeof dir, "ckpt_%lu", GetCurrentProcessId());
    // The result is not checked, since the directory may already exist; entering it is what must
    // succeed.
    CreateDirectoryA(dir, nullptr);
    ASSERT_TRUE(SetCurrentDirectoryA(dir));
    clean_out_dir(".");
  }
  void TearDown() override {
    // Leaves the directory first, because Windows does not remove a process's current directory.
    SetCurrentDirectoryA(old_dir);
    clean_out_dir(dir);
    remove_dir(dir);
  }
  char old_dir[MAX_PATH];
  char dir[64];
};

TEST_F(Checkpoint, WriteAndReadBack) {
  write_wrapper_checkpoint(2, 99.5);
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "2 99.500000\r\n") << "text mode";
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_TEMP), "(none)");
  int n = -1;
  double cpu = -1;
  EXPECT_EQ(read_wrapper_checkpoint(n, cpu), 0);
  EXPECT_EQ(n, 2);
  EXPECT_DOUBLE_EQ(cpu, 99.5);
  EXPECT_EQ(rt.critical_depth, 0);
  write_wrapper_checkpoint(3, 1234.5);
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "3 1234.500000\r\n");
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

TEST_F(Checkpoint, FailedWriteKeepsTheOldCheckpointAndLeavesTheCriticalSection) {
  write_wrapper_checkpoint(1, 10);
  // A directory in the temporary file's place: the new checkpoint cannot be written.
  ASSERT_TRUE(CreateDirectoryA(WRAPPER_CHECKPOINT_TEMP, nullptr));
  // fopen fails on the directory, so write_line returns 1 and nothing is renamed or deleted.
  write_wrapper_checkpoint(2, 20);
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "1 10.000000\r\n");
  EXPECT_EQ(rt.critical_depth, 0);
  RemoveDirectoryA(WRAPPER_CHECKPOINT_TEMP);
}

TEST_F(Checkpoint, AReaderNeverSeesAnIncompleteCheckpoint) {
  // Puts a complete file in place before the reader starts.
  write_wrapper_checkpoint(0, 0);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  // Not atomic: only the reader thread writes it, and it is read here after join.
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      // A reader that lets the file be replaced while it holds it open.
      HANDLE f = CreateFileA(WRAPPER_CHECKPOINT_FILE, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (f == INVALID_HANDLE_VALUE) continue;  // between the two names of a replacement
      char buf[64] = {0};
      DWORD len = 0;
      ReadFile(f, buf, sizeof buf - 1, &len, nullptr);
      CloseHandle(f);
      reads++;
      Sleep(1);  // a replacement over a file held open waits for it to be closed
      // A complete checkpoint ends with a newline, so an empty read or another last byte means a
      // torn one.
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
  EXPECT_EQ(read_all(WRAPPER_CHECKPOINT_FILE), "100 150.000000\r\n");
}

}  // namespace
