/*
 * Checks rotation, size limits and trace lines against real files, with each test in an empty
 * directory of its own. The fixture makes that directory current, so the relative stream names
 * given to diagnostics_setup() resolve there, and it puts standard output back afterwards. The
 * sizes and limits live in the global diag_state, so the fixture resets them between tests.
 */
#include "diagnostics/diagnostics.h"

#include <windows.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "diagnostics/setup.h"

#include "util/test_dir.h"

namespace {

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

class Rotation : public ::testing::Test {
 protected:
  char old_dir[MAX_PATH];
  char dir[MAX_PATH + 64];
  int saved_stdout = -1;
  void SetUp() override {
    static int counter = 0;
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    // The counter separates tests within one process, the process id separates runs.
    snprintf(dir, sizeof dir, "%sdiag_rot_%lu_%d", tmp, GetCurrentProcessId(), ++counter);
    ASSERT_TRUE(make_empty_dir(dir)) << dir;
    ASSERT_TRUE(SetCurrentDirectoryA(dir));
    fflush(stdout);
    saved_stdout = _dup(1);  // the test framework reports on standard output
  }
  void TearDown() override {
    diagnostics_shutdown();
    // Without this reset a limit of 100 set by one test would still hold in the next.
    diag_state.stdout_max = diag_state.stderr_max = 2.0 * 1024 * 1024;
    diag_state.stdout_size = diag_state.stderr_size = 0;
    fflush(stdout);
    _dup2(saved_stdout, 1);
    // The Win32 standard handle is kept apart from the C descriptor, so it is set to match
    // descriptor 1 again.
    SetStdHandle(STD_OUTPUT_HANDLE, (HANDLE)_get_osfhandle(1));
    _close(saved_stdout);
    // The current directory must be left before it can be removed.
    SetCurrentDirectoryA(old_dir);
    remove_test_dir(dir);
  }
};

TEST_F(Rotation, FileOfExactlyTheLimitStaysOneByteMoreRotates) {
  // The file exists before set-up, so its 100 bytes must be counted there: only then does one more
  // byte make 101 and pass the limit.
  std::ofstream("stderr.txt", std::ios::binary) << std::string(100, 'x');
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  diagnostics_set_max_file_sizes(0, 100);
  EXPECT_EQ(diagnostics_rotate_logs(), 0);
  EXPECT_FALSE(exists("stderr.old"));
  // This write bypasses diagnostics_trace(), so the test adds its byte to the size by hand.
  fputc('y', stderr);
  diag_state.stderr_size += 1;
  EXPECT_EQ(diagnostics_rotate_logs(), 0);
  EXPECT_EQ(read_file("stderr.old"), std::string(100, 'x') + "y");
  EXPECT_EQ(read_file("stderr.txt"), "");
  EXPECT_EQ(diag_state.stderr_size, 0.0);
  fprintf(stderr, "fresh");
  fflush(stderr);
  EXPECT_EQ(read_file("stderr.txt"), "fresh");
}

TEST_F(Rotation, TruncatedFilesAreNeverRotated) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_TRUNCATE, "stdout", "stderr"), 0);
  // 5000 is far above the limit of 10, so only the missing append flag holds the rotation back.
  diag_state.stderr_size = 5000;
  diagnostics_set_max_file_sizes(0, 10);
  EXPECT_EQ(diagnostics_rotate_logs(), 0);
  EXPECT_FALSE(exists("stderr.old"));
}

TEST_F(Rotation, LimitsChangeOnlyWhereNonZero) {
  diagnostics_set_max_file_sizes(0, 1000);
  EXPECT_EQ(diag_state.stderr_max, 1000.0);
  EXPECT_EQ(diag_state.stdout_max, 2.0 * 1024 * 1024);
  diagnostics_set_max_file_sizes(77, 0);
  EXPECT_EQ(diag_state.stdout_max, 77.0);
  EXPECT_EQ(diag_state.stderr_max, 1000.0);
}

TEST_F(Rotation, TraceLineToBothStreamsCountsEachWrite) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND | DIAG_STDOUT_APPEND | DIAG_TRACE_TO_STDERR |
                                  DIAG_TRACE_TO_STDOUT,
                              "stdout", "stderr"),
            0);
  diagnostics_trace("step %d of %s", 3, "five");
  fflush(stdout);
  std::string err = read_file("stderr.txt"), out = read_file("stdout.txt");
  EXPECT_EQ(err, out);
  // "[MM/DD/YY HH:MM:SS] TRACE [tid]: message\n" (text mode on disk)
  ASSERT_GE(err.size(), 20u);
  EXPECT_EQ(err[0], '[');
  EXPECT_EQ(err[3], '/');
  EXPECT_EQ(err[6], '/');
  EXPECT_EQ(err[9], ' ');
  EXPECT_EQ(err[12], ':');
  EXPECT_EQ(err[18], ']');
  std::string tail = " TRACE [" + std::to_string(GetCurrentThreadId()) + "]: step 3 of five\r\n";
  // The bracketed date and time fill offsets 0 to 18, so the rest of the line starts at 19.
  EXPECT_EQ(err.substr(19), tail);
  EXPECT_EQ(diag_state.stderr_size, (double)(err.size() - 1));  // counted before "\n" became "\r\n"
  EXPECT_EQ(diag_state.stdout_size, diag_state.stderr_size);
}

TEST_F(Rotation, LongMessageIsCutButKeepsItsLineBreak) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND | DIAG_TRACE_TO_STDERR, "stdout", "stderr"), 0);
  std::string big(5000, 'm');
  diagnostics_trace("%s", big.c_str());
  std::string err = read_file("stderr.txt");
  size_t colon = err.find("]: ");
  ASSERT_NE(colon, std::string::npos);
  // The 4096-byte message buffer holds 4095 characters and a terminator. The line break is added
  // after the cut, so it survives.
  EXPECT_EQ(err.substr(colon + 3), std::string(4095, 'm') + "\r\n");
}

TEST_F(Rotation, NoTraceFlagsWriteNothing) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  diagnostics_trace("silent");
  EXPECT_EQ(read_file("stderr.txt"), "");
  EXPECT_EQ(diag_state.stderr_size, 0.0);
}

}  // namespace
