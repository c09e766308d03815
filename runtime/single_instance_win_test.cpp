// The client's one-instance guard across two processes. The machine-wide name is left alone
// here (another test run or a real client may hold it); the same logic runs under a name unique
// to this run.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "runtime/shared_area.h"
#include "runtime/test_app/client_harness.h"
#include "util/error_codes.h"

static std::string unique_instance_name() {
  return "rt_single_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(GetTickCount());
}

TEST(SingleInstance, HolderInAnotherProcessKeepsOthersOutUntilItEnds) {
  std::string name = unique_instance_name();
  TEST_CLIENT holder;
  INIT_SETTINGS s;
  s.write_init_data = false;
  s.create_segment = false;
  ASSERT_TRUE(holder.prepare(s));
  ASSERT_TRUE(holder.start("--is_main_program 0 startup hold_instance " + name +
                           " mark held sleep 4 return 0"));
  ASSERT_TRUE(holder.wait_file("held", 10)) << holder.log();
  EXPECT_NE(holder.log().find("test_app: hold_instance 0\n"), std::string::npos) << holder.log();

  if (global_names_supported()) {
    HANDLE g = OpenMutexA(SYNCHRONIZE, FALSE, ("Global\\" + name).c_str());
    EXPECT_NE(g, nullptr) << "the mutex lives under the global name";
    if (g) CloseHandle(g);
  }
  EXPECT_EQ(acquire_single_instance_named(name.c_str()), ERR_ALREADY_RUNNING);

  DWORD t0 = GetTickCount();
  EXPECT_EQ(wait_single_instance_named(name.c_str(), 1.5), ERR_ALREADY_RUNNING);
  DWORD waited = GetTickCount() - t0;
  EXPECT_GE(waited, 1500u);
  EXPECT_LT(waited, 3600u);

  // Succeeds only if none of the failed tries kept the holder's mutex alive.
  EXPECT_EQ(wait_single_instance_named(name.c_str(), 15), 0);
  EXPECT_EQ(holder.wait_exit(5), 0);

  // Now this process holds it: a new instance elsewhere is refused.
  TEST_CLIENT second;
  ASSERT_TRUE(second.prepare(s));
  ASSERT_TRUE(second.start("--is_main_program 0 startup hold_instance " + name + " return 0"));
  EXPECT_EQ(second.wait_exit(10), 0);
  EXPECT_NE(second.log().find("test_app: hold_instance -194\n"), std::string::npos)
      << second.log();
  EXPECT_EQ(acquire_single_instance_named(name.c_str()), ERR_ALREADY_RUNNING)
      << "a second acquire in the holding process is refused as well";
}
