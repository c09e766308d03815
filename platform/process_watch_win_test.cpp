// Watching another process through a handle taken once (the client's liveness rests on it).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/win_text.h"
#include "tests/test_support.h"

namespace {

std::string task_line(const std::string& args) {
  return "\"" + windows_path_of(TASK_APP_PATH) + "\" " + args;
}

// A sleeping task whose process nobody may open by its id (an empty access list), as a
// client running under another account or as a service looks; the creator's own handle
// keeps every right.
bool start_unopenable(PROCESS_INFORMATION& pi) {
  SECURITY_DESCRIPTOR sd;
  ACL acl;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !InitializeAcl(&acl, sizeof acl, ACL_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  std::wstring line = utf8_to_wide(task_line("--sleep 60"));
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  return CreateProcessW(nullptr, buf.data(), &sa, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
}

TEST(ProcessWatch, TheOpensFailureCodeDecides) {
  struct CASE {
    unsigned long error;
    WATCH_OPEN outcome;
  } cases[] = {
      {ERROR_ACCESS_DENIED, WATCH_DENIED},      // another account, a service, elevated
      {ERROR_INVALID_PARAMETER, WATCH_GONE},    // no process of that id
      {ERROR_NOT_FOUND, WATCH_GONE},
      {ERROR_INVALID_HANDLE, WATCH_GONE},
  };
  for (const CASE& c : cases) EXPECT_EQ(watch_open_outcome(c.error), c.outcome) << c.error;
}

TEST(ProcessWatch, HeldHandleSeesTheEndEvenWithNoOtherHandleLeft) {
  SPAWN_DESC d;
  d.command_line = task_line("--sleep 60");
  PROCESS p;
  ASSERT_EQ(process_start(d, p), 0u);
  void* watch = nullptr;
  ASSERT_EQ(process_watch_open((int)p.pid, watch), WATCH_HELD);
  ASSERT_NE(watch, nullptr);
  EXPECT_FALSE(process_watch_ended(watch));
  EXPECT_TRUE(process_terminate(p, 259));  // the code that also means "still active"
  EXPECT_TRUE(process_wait(p, 10));
  process_close(p);
  // Only the watch holds the process now: the id cannot go to another, and it stays ended.
  EXPECT_TRUE(process_watch_ended(watch));
  process_watch_close(watch);
  EXPECT_EQ(watch, nullptr);
  EXPECT_TRUE(process_watch_ended(watch)) << "no handle: nothing to wait for";
}

TEST(ProcessWatch, ProcessThatRefusesTheOpenIsDeniedNotGone) {
  PROCESS_INFORMATION pi;
  ASSERT_TRUE(start_unopenable(pi)) << GetLastError();
  void* watch = reinterpret_cast<void*>(1);
  EXPECT_EQ(process_watch_open((int)pi.dwProcessId, watch), WATCH_DENIED);
  EXPECT_EQ(watch, nullptr);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

TEST(ProcessWatch, NoSuchProcessIsGone) {
  void* watch = reinterpret_cast<void*>(1);
  EXPECT_EQ(process_watch_open(0, watch), WATCH_GONE);
  EXPECT_EQ(watch, nullptr);
  // Ids are multiples of 4: this one never names a process.
  EXPECT_EQ(process_watch_open(0x7ffffff1, watch), WATCH_GONE);
  EXPECT_EQ(watch, nullptr);
}

}  // namespace
