// Setup in this very process, each test in a fresh current directory; shutdown lets the next
// test set up again.
#include "diagnostics/diagnostics.h"

#include <windows.h>
#include <tlhelp32.h>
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

// Gives each test an empty current directory, because setup opens its logs and init_data.xml by
// relative name.
class Setup : public ::testing::Test {
 protected:
  char old_dir[MAX_PATH];
  char dir[MAX_PATH + 64];
  void SetUp() override {
    static int counter = 0;
    GetCurrentDirectoryA(sizeof old_dir, old_dir);
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    // The process id separates parallel runs and the counter separates the tests of one run.
    snprintf(dir, sizeof dir, "%sdiag_setup_%lu_%d", tmp, GetCurrentProcessId(), ++counter);
    ASSERT_TRUE(make_empty_dir(dir)) << dir;
    ASSERT_TRUE(SetCurrentDirectoryA(dir));
  }
  // Shutdown comes first so that the next test can set up again. Windows does not remove a
  // directory that is some process's current one, so the old directory is restored before the
  // removal.
  void TearDown() override {
    diagnostics_shutdown();
    SetCurrentDirectoryA(old_dir);
    remove_test_dir(dir);
  }
  // Binary mode writes the text byte for byte, so that sizes and contents can be compared exactly.
  void write(const char* name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
};

// Threads of this process that the diagnostics' filter says are its own.
int count_diagnostics_threads() {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 t;
  t.dwSize = sizeof t;
  for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t)) {
    if (t.th32OwnerProcessID == GetCurrentProcessId() &&
        !diagnostics_is_app_thread(t.th32ThreadID)) {
      n++;
    }
  }
  CloseHandle(snap);
  return n;
}

TEST_F(Setup, DefaultFlagsAppendToStderrAndCountItsOldSize) {
  write("stderr.txt", "0123456789");
  ASSERT_EQ(diagnostics_setup_app(DIAG_DEFAULT_FLAGS), 0);
  EXPECT_TRUE(diagnostics_is_ready());
  // The ten digits written above were counted before the stream was reopened.
  EXPECT_EQ(diag_state.stderr_size, 10.0);
  EXPECT_NE(diagnostics_has_flag(DIAG_CLIENT_APP), 0);
  EXPECT_EQ(diagnostics_has_flag(DIAG_STDOUT_APPEND), 0);
  fprintf(stderr, "after setup\n");
  // Unbuffered and reaching the same file through the process's own standard handle.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "raw\n", 4, &written, nullptr);
  // The two line ends differ: fprintf goes through the text-mode stream and gets "\r\n", while
  // WriteFile goes past the runtime library and leaves "\n" as it is.
  EXPECT_EQ(read_file("stderr.txt"), "0123456789after setup\r\nraw\n");
  EXPECT_FALSE(exists("stdout.txt"));
  EXPECT_FALSE(exists("stderr.old"));
}

TEST_F(Setup, ConflictingFlagsAreRefusedAndLeaveStreamsAlone) {
  EXPECT_EQ(diagnostics_setup(0x00A0, "stdout", "stderr"), -178);
  // The refusal comes before any stream is reopened, so no log file has been created.
  EXPECT_FALSE(exists("stderr.txt"));
  EXPECT_TRUE(diagnostics_is_ready());  // stays set: a second try is refused too
  EXPECT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), -178);
  // This call is refused for the earlier setup already, before its own flags are looked at.
  EXPECT_EQ(diagnostics_setup(DIAG_STDOUT_APPEND | DIAG_STDOUT_TRUNCATE, "o", "e"), -178);
}

TEST_F(Setup, SecondSetupIsRefusedUntilShutdown) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  EXPECT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), -178);
  EXPECT_EQ(diagnostics_shutdown(), 0);
  EXPECT_FALSE(diagnostics_is_ready());
  EXPECT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "other", "again"), 0);
  EXPECT_TRUE(exists("again.txt"));
}

TEST_F(Setup, KeepOldCopiesOnlyAnExistingFile) {
  ASSERT_EQ(diagnostics_setup(DIAG_KEEP_OLD_STDERR | DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  // The copy is tried before the append open creates stderr.txt, so in an empty directory there is
  // nothing to copy.
  EXPECT_FALSE(exists("stderr.old"));
  diagnostics_shutdown();
  write("stderr.txt", "previous run\n");
  ASSERT_EQ(diagnostics_setup(DIAG_KEEP_OLD_STDERR | DIAG_STDERR_TRUNCATE, "stdout", "stderr"), 0);
  // The old text survives although the same call truncates the log, which shows that the copy is
  // made first.
  EXPECT_EQ(read_file("stderr.old"), "previous run\n");
  EXPECT_EQ(read_file("stderr.txt"), "");
}

TEST_F(Setup, GraphicsPrefixes) {
  ASSERT_EQ(diagnostics_setup_graphics_app(DIAG_STDERR_APPEND), 0);
  EXPECT_TRUE(exists("stderrgfx.txt"));
  // The paths are filled in for both streams, even though the flags redirect just stderr.
  EXPECT_STREQ(diag_state.stdout_old_path, "stdoutgfx.old");
}

TEST_F(Setup, InitDataScanTakesOneTagPerLineAndStopsAtTheEnd) {
  write("init_data.xml",
        "<app_init_data>\n"
        "<tarvo_dir>C:\\data</tarvo_dir>\n"
        "<use_http_proxy/><http_server_name>same_line</http_server_name>\n"
        "<symstore>http://sym/store</symstore>\n"
        "</app_init_data>\n"
        "<http_server_name>after_end</http_server_name>\n"
        "<http_server_port>8080</http_server_port>\n");
  ASSERT_EQ(diagnostics_setup_app(DIAG_DEFAULT_FLAGS), 0);
  EXPECT_STREQ(diagnostics_data_dir(), "C:\\data");
  EXPECT_STREQ(diagnostics_symstore(), "http://sym/store");
  EXPECT_TRUE(diagnostics_uses_proxy());
  // The proxy tag ends the search of its line, so same_line is not read. The host and port after
  // the closing tag are not reached either, which leaves an empty host and port 0.
  EXPECT_STREQ(diagnostics_proxy(), ":0");
  // A store is already known from the file, so this call changes nothing.
  diagnostics_set_symstore("http://other");
  EXPECT_STREQ(diagnostics_symstore(), "http://sym/store");
}

TEST_F(Setup, ProxyFromItsOwnLinesAndSymstoreSetWhenUnknown) {
  write("init_data.xml",
        "<app_init_data>\n<use_http_proxy/>\n<http_server_name>proxy.local</http_server_name>\n"
        "<http_server_port>3128</http_server_port>\n</app_init_data>\n");
  ASSERT_EQ(diagnostics_setup_app(DIAG_DEFAULT_FLAGS), 0);
  EXPECT_STREQ(diagnostics_proxy(), "proxy.local:3128");
  EXPECT_STREQ(diagnostics_symstore(), "");
  diagnostics_set_symstore("http://late");
  EXPECT_STREQ(diagnostics_symstore(), "http://late");
}

TEST_F(Setup, WithoutClientFlagInitDataIsIgnored) {
  write("init_data.xml", "<app_init_data>\n<tarvo_dir>C:\\data</tarvo_dir>\n</app_init_data>\n");
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  EXPECT_STREQ(diagnostics_data_dir(), "");
}

TEST_F(Setup, AbortFlag) {
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  EXPECT_FALSE(diagnostics_abort_requested());
  diagnostics_set_abort_requested();
  EXPECT_TRUE(diagnostics_abort_requested());
  // Shutdown leaves this flag set and the state is shared by the whole process, so the test clears
  // it for those that follow.
  diag_state.abort_flagged = false;
}

TEST_F(Setup, MonitorThreadsAreNotApplicationThreads) {
  EXPECT_TRUE(diagnostics_is_app_thread(GetCurrentThreadId()));  // before setup: no list
  ASSERT_EQ(diagnostics_setup(DIAG_STDERR_APPEND, "stdout", "stderr"), 0);
  EXPECT_TRUE(diagnostics_is_app_thread(GetCurrentThreadId()));
  EXPECT_TRUE(diagnostics_is_app_thread(0x7ffffff0));  // unknown id
  // The exception monitor, its dump watchdog and its heap probe: exactly three threads of ours
  // answer false, each marked by the time setup returns, since a fault may follow at once.
  EXPECT_EQ(count_diagnostics_threads(), 3);
}

// The crash path ahead of setup: the dump's handle is the slot file, the runtime library's stream
// is left alone, and setup then takes over without a second monitor.
TEST_F(Setup, EarlyCrashPathWritesToTheFileAndSetupBuildsOnIt) {
  HANDLE before = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_EQ(diagnostics_setup_early(DIAG_DEFAULT_FLAGS | DIAG_CLIENT_APP, "stderr"), 0);
  EXPECT_FALSE(diagnostics_is_ready());
  EXPECT_EQ(diagnostics_setup_early(DIAG_DEFAULT_FLAGS, "stderr"), -178);
  EXPECT_EQ(_get_osfhandle(_fileno(stderr)), (intptr_t)before) << "the stream is untouched";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "dump\n", 5, &written, nullptr);
  EXPECT_EQ(read_file("stderr.txt"), "dump\n");
  EXPECT_EQ(count_diagnostics_threads(), 3);

  ASSERT_EQ(diagnostics_setup_app(DIAG_DEFAULT_FLAGS), 0);
  EXPECT_TRUE(diagnostics_is_ready());
  EXPECT_EQ(count_diagnostics_threads(), 3) << "one monitor, started early";
  fprintf(stderr, "after setup\n");
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), "raw\n", 4, &written, nullptr);
  EXPECT_EQ(read_file("stderr.txt"), "dump\nafter setup\r\nraw\n");
  ASSERT_EQ(diagnostics_shutdown(), 0);
  EXPECT_EQ(diagnostics_setup_early(DIAG_DEFAULT_FLAGS, "stderr"), 0) << "again after shutdown";
}

}  // namespace
