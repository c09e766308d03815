// A second instance in the same slot waits for the lock file once, then asks to be restarted.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/test_app/client_harness.h"

TEST(LockFile, SecondInstanceWaitsThenExitsTemporarily) {
  TEST_CLIENT first;
  ASSERT_TRUE(first.prepare(INIT_SETTINGS()));
  ASSERT_TRUE(first.start("startup mark started sleep 90"));
  ASSERT_TRUE(first.wait_file("started", 10)) << first.log();

  TEST_CLIENT second;
  second.dir = first.dir;  // same slot, no block of its own
  DWORD t0 = GetTickCount();
  ASSERT_TRUE(second.start("startup mark second_started return 3"));
  EXPECT_EQ(second.wait_exit(60), 0);
  DWORD took = GetTickCount() - t0;
  EXPECT_GE(took, 34000u);
  EXPECT_LT(took, 45000u);
  EXPECT_FALSE(second.exists("second_started")) << "start-up must not return";
  EXPECT_EQ(second.read_text("tarvo_temporary_exit"), "600\nWaiting to acquire lock\n");
  std::string log = first.log();
  int code = 0;
  size_t at = log.find("): Can't acquire lockfile (");
  ASSERT_NE(at, std::string::npos) << log;
  ASSERT_EQ(sscanf(log.c_str() + at, "): Can't acquire lockfile (%d) - waiting 35s\n", &code), 1);
  EXPECT_EQ(code, 32) << "sharing violation";
  EXPECT_NE(log.find("): Can't acquire lockfile (32) - exiting\n"), std::string::npos) << log;
  EXPECT_NE(log.find("): Error: "), std::string::npos) << log;
  EXPECT_TRUE(first.running()) << "the holder is not disturbed";
  EXPECT_TRUE(first.exists("tarvo_lockfile"));
}
