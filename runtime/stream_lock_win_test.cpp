// A worker suspended in the middle of a write to standard error holds the runtime library's lock
// on that stream: the ways out that the timer thread takes must end the process all the same.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/test_app/client_harness.h"

static double seconds_now() { return GetTickCount() / 1000.0; }

static long long size_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Starts an application that writes to standard error in a loop, and suspends it there.
// With quiet, once resumed it writes nothing more, so that what the runtime writes after the
// resume is not overwritten by Wine's racing appends.
static void start_writing_and_suspend(TEST_CLIENT& c, const INIT_SETTINGS& s, bool quiet) {
  ASSERT_TRUE(c.prepare(s));
  std::string loop = quiet ? "stderr_loop_until_suspended 120" : "stderr_loop 120";
  ASSERT_TRUE(c.start(("--send_periodic_status 0 startup mark started " + loop).c_str()));
  ASSERT_TRUE(c.wait_file("started", 10)) << c.log();
  ASSERT_TRUE(c.wait_log(" written\n", 10)) << c.log();
  ASSERT_TRUE(c.send(c.area->control_to_app, "<suspend/>"));
  // Suspended once the file stops growing.
  std::string log = c.path("stderr.txt");
  long long last = size_of(log);
  double since = seconds_now();
  for (double end = seconds_now() + 10; seconds_now() - since < 1.0; sleep_seconds(0.05)) {
    ASSERT_LT(seconds_now(), end) << "the worker goes on writing";
    long long now = size_of(log);
    if (now != last) {
      last = now;
      since = seconds_now();
    }
  }
}

TEST(StreamLock, ClientGoneWhileTheWorkerIsSuspendedInAWrite) {
  unsigned long fake_client = start_detached_app("sleep 120");
  ASSERT_NE(fake_client, 0u);
  TEST_CLIENT c;
  INIT_SETTINGS s;
  s.client_pid = static_cast<int>(fake_client);
  start_writing_and_suspend(c, s, true);
  ASSERT_TRUE(terminate_pid(fake_client));
  if (HasFatalFailure()) return;
  EXPECT_EQ(c.wait_exit(25), 0) << "blocked on the stream lock";
  EXPECT_FALSE(c.exists("tarvo_lockfile"));
  std::string log = c.log();
  EXPECT_NE(log.find("): TARVO client no longer exists - exiting\n"), std::string::npos);
  EXPECT_NE(log.find("): timer handler: client dead, exiting\n"), std::string::npos);
}

TEST(StreamLock, AbortWhileTheWorkerIsSuspendedInAWrite) {
  TEST_CLIENT c;
  start_writing_and_suspend(c, INIT_SETTINGS(), true);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(c.send(c.area->control_to_app, "<abort/>"));
  // The dump itself has a time limit of its own; within it the process must end, and the dump
  // must not wait for the worker's lock either: the worker's stack is in it and it ends in full.
  EXPECT_EQ(c.wait_exit(90), -197) << "blocked on the stream lock";
  std::string log = c.log();
  EXPECT_NE(log.find("Unhandled Exception Detected"), std::string::npos) << log;
  EXPECT_NE(log.find("*** Debug Message Dump ****"), std::string::npos) << log;
  EXPECT_NE(log.find("- Callstack -"), std::string::npos) << log;
  EXPECT_EQ(log.find("Dump did not finish in time."), std::string::npos) << log;
}

// The timer's own line about an upload status it cannot read must not stop it either: it goes
// on to handle the resume that follows.
TEST(StreamLock, UploadStatusLineWhileTheWorkerIsSuspendedInAWrite) {
  TEST_CLIENT c;
  start_writing_and_suspend(c, INIT_SETTINGS(), false);
  if (HasFatalFailure()) return;
  FILE* f = fopen(c.path("tarvo_ufs_out.dat").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("no status here\n", f);
  fclose(f);
  ASSERT_TRUE(c.send(c.area->trickle_to_app, "<upload_file_status/>"));
  EXPECT_TRUE(c.wait_log("): handle_upload_file_status: can't parse no status here\n", 10));
  ASSERT_TRUE(c.send(c.area->control_to_app, "<resume/>"));
  long long suspended_size = size_of(c.path("stderr.txt"));
  bool writes_again = false;
  for (double end = seconds_now() + 10; !writes_again && seconds_now() < end; sleep_seconds(0.05)) {
    writes_again = size_of(c.path("stderr.txt")) > suspended_size;
  }
  EXPECT_TRUE(writes_again) << "the timer thread is stuck: the worker was not resumed";
}
