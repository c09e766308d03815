/*
 * Checks the Windows wrappers against the live system where the answer can be predicted, and
 * against a private registry tree for the configured values. Clock and sleep tests allow wide
 * margins, and the decaying average is checked from a table of states before and after one call.
 * The registry tests share a fixture that redirects HKEY_LOCAL_MACHINE for this process and
 * afterwards restores it and the current directory.
 */
#include "util/win_env.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>

#include "util/test_dir.h"

namespace {

// The tick count ignores clock changes but advances in steps of roughly 10 to 16 ms, which is why
// a 0.3 s sleep is accepted from 0.28 s.
double steady_seconds() { return GetTickCount64() / 1000.0; }

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WindowsErrorText, KnownCodeGivesSystemTextThenCode) {
  char buf[256];
  // The std::string copies buf, so the second call below can reuse it without changing text.
  std::string text = windows_error_text(ERROR_FILE_NOT_FOUND, buf, sizeof buf);
  EXPECT_TRUE(ends_with(text, " (0x2)")) << text;
  EXPECT_GT(text.size(), strlen(" (0x2)") + 1) << text;
  EXPECT_NE(text.find_first_not_of(" (0x2)\r\n"), std::string::npos) << text;
  // The system's line end is kept in front of the code.
  EXPECT_TRUE(ends_with(text, "\r\n (0x2)")) << text;

  std::string access = windows_error_text(ERROR_ACCESS_DENIED, buf, sizeof buf);
  EXPECT_TRUE(ends_with(access, " (0x5)")) << access;
  EXPECT_NE(access, text);
}

// The fallback text is 15 characters, so with its terminator it exactly fills the smallest size,
// 16.
TEST(WindowsErrorText, UnknownCodeWhateverTheSize) {
  for (int size : {16, 17, 64, 256}) {
    char buf[256];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(windows_error_text(0x2BADBEEFul, buf, size), "(unknown error)") << size;
  }
}

TEST(WindowsErrorText, CutToSizeAndTerminated) {
  char full[256];
  windows_error_text(ERROR_FILE_NOT_FOUND, full, sizeof full);
  char buf[32];
  memset(buf, '#', sizeof buf);
  windows_error_text(ERROR_FILE_NOT_FOUND, buf, 8);
  // Size 8 leaves seven characters and a terminator; the '#' fill shows a write beyond them.
  EXPECT_EQ(std::string(buf), std::string(full, 7));
  for (size_t i = 8; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << "written past size at " << i;
}

TEST(WallClock, NowMatchesTheLibraryClock) {
  double now = now_seconds();
  // time() gives whole seconds, so up to a second of difference is normal.
  EXPECT_NEAR(now, (double)time(nullptr), 2.0);
  double day = day_start_seconds();
  // Exact equality holds because fmod is exact and the day start is a whole number that a double
  // can hold.
  EXPECT_EQ(std::fmod(day, 86400.0), 0.0);
  EXPECT_LE(day, now);
  EXPECT_GT(day, now - 86400.0);
}

TEST(WallClock, ElapsedSinceThePreviousCall) {
  double first = -1;
  elapsed_wall_seconds(first);
  // Holds only while nothing earlier in this process has called elapsed_wall_seconds.
  EXPECT_EQ(first, 0.0);
  Sleep(200);
  double second = -1;
  elapsed_wall_seconds(second);
  EXPECT_GT(second, 0.15);
  EXPECT_LT(second, 2.0);
}

TEST(Sleep, FractionalAndDegenerateRequests) {
  double t0 = steady_seconds();
  tarvo_sleep(0.3);
  double slept = steady_seconds() - t0;
  EXPECT_GE(slept, 0.28);
  EXPECT_LT(slept, 3.0);
  // Negative and sub-millisecond requests come back at once instead of hanging.
  t0 = steady_seconds();
  // All three come down to Sleep(0): the negative and the NaN through the clamp, 0.0005 s through
  // truncation of 0.5 ms.
  tarvo_sleep(-5.0);
  tarvo_sleep(0.0005);
  tarvo_sleep(std::nan(""));
  EXPECT_LT(steady_seconds() - t0, 1.0);
}

TEST(RandomFraction, StaysInRangeAndVaries) {
  // Both start outside the range, so the first sample replaces them.
  double lo = 2, hi = -1;
  for (int i = 0; i < 2000; i++) {
    double f = random_fraction();
    ASSERT_GE(f, 0.0);
    ASSERT_LE(f, 1.0);
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_LT(lo, 0.1);
  EXPECT_GT(hi, 0.9);
}

TEST(CpuTimes, OwnProcessAndThreadAndBadHandles) {
  double s = -1;
  EXPECT_EQ(get_process_cpu_seconds(GetCurrentProcess(), s), 0);
  EXPECT_GE(s, 0.0);
  s = -1;
  EXPECT_EQ(get_thread_cpu_seconds(GetCurrentThread(), s), 0);
  EXPECT_GE(s, 0.0);
  s = -1;
  EXPECT_EQ(current_thread_cpu_seconds(s), 0);
  EXPECT_GE(s, 0.0);

  // A null handle makes the query fail, and the 42 shows that a failed call leaves its output
  // alone.
  double untouched = 42;
  EXPECT_EQ(get_process_cpu_seconds(nullptr, untouched), -1);
  EXPECT_EQ(get_thread_cpu_seconds(nullptr, untouched), -1);
  EXPECT_EQ(untouched, 42);
}

// One call of update_decaying_average: its inputs, the state before it and the average expected
// after it.
struct AVERAGE_CASE {
  const char* what;
  double now, work_start, work, half_life;
  double average, average_time;  // before
  double want_average;
};

TEST(DecayingAverage, Table) {
  // An average_time of 0 in the first four rows selects the first-sample branch, T the decaying
  // one. H is 1.1574 days, so the half-life row with work expects 4 + 1.296; the two limit rows
  // add 5 * 0.5989, giving about 12.994.
  const double T = 1.0e9, H = 100000.0, LN2DAY = 86400.0 * std::log(2.0);
  const AVERAGE_CASE cases[] = {
      {"first sample is work per day", T + 86400, T, 10, H, 0, 0, 10},
      {"first sample over half a day", T + 43200, T, 10, H, 0, 0, 20},
      {"first sample without work", T + 86400, T, 0, H, 7, 0, 7},
      {"first sample with no elapsed time stays finite", T, T, 10, H, 0, 0, 0},
      {"one half-life without work halves", T + H, T, 0, H, 8, T, 4},
      {"one half-life with work", T + H, T, 3, H, 8, T, 4 + 0.5 * 3 / (H / 86400)},
      {"same time stamp adds the limit", T, T, 5, H, 10, T, 10 + 5 * LN2DAY / H},
      {"time going backwards counts as none", T - 50, T, 5, H, 10, T, 10 + 5 * LN2DAY / H},
  };
  for (const AVERAGE_CASE& c : cases) {
    double average = c.average, average_time = c.average_time;
    update_decaying_average(c.now, c.work_start, c.work, c.half_life, average, average_time);
    // The tolerance is relative above 1 and absolute below it.
    EXPECT_NEAR(average, c.want_average, 1e-9 * std::max(1.0, c.want_average)) << c.what;
    // The time stamp moves to now even when now lies before the old one.
    EXPECT_EQ(average_time, c.now) << c.what;
  }
}

TEST(DecayingAverage, TwiceAtTheSameTimeStamp) {
  const double T = 2.0e9, H = 7 * 86400.0;
  double average = 0, average_time = 0;
  update_decaying_average(T, T - 86400, 100, H, average, average_time);
  EXPECT_DOUBLE_EQ(average, 100);
  // d is 0 here, so nothing decays and the limit term adds 100 * 59887.9 / 604800, about 9.902.
  update_decaying_average(T, T - 86400, 100, H, average, average_time);
  EXPECT_NEAR(average, 100 + 100 * 59887.91640037928 / H, 1e-9);
}

TEST(TextConversion, NoTerminatorInTheResult) {
  std::string utf8 = wide_to_utf8(L"\u00e9t\u00e9");
  EXPECT_EQ(utf8, "\xc3\xa9t\xc3\xa9");
  // The accented letters take two bytes each: 2 + 1 + 2.
  EXPECT_EQ(utf8.size(), 5u);
  EXPECT_EQ(wide_to_utf8(L""), "");
  std::wstring wide = ansi_to_wide("abc 123");
  EXPECT_EQ(wide, L"abc 123");
  EXPECT_EQ(wide.size(), 7u);
}

// Needs a run on the local console: in a Remote Desktop session the protocol is 2 and the
// expectation fails.
TEST(Sessions, LocalConsoleIsNotRemote) { EXPECT_FALSE(is_remote_session()); }

TEST(Sessions, TerminalServicesAgreesWithTheVersionRecord) {
  OSVERSIONINFOEXA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA((OSVERSIONINFOA*)&v));
  // 0x110 joins VER_SUITE_TERMINAL (0x10) and VER_SUITE_SINGLEUSERTS (0x100); both bits must be
  // set, as VER_AND requires.
  bool both = (v.wSuiteMask & 0x110) == 0x110;
  EXPECT_EQ(is_terminal_services_host(), both) << "suite mask 0x" << std::hex << v.wSuiteMask;
}

// HKEY_LOCAL_MACHINE is redirected to a private key of this process, so the machine's real keys
// are neither read nor changed.
class PrivateMachineKey : public ::testing::Test {
 protected:
  void SetUp() override {
    snprintf(root_name, sizeof root_name, "Software\\TarvoWinEnvTest_%lu",
             GetCurrentProcessId());
    RegDeleteTreeA(HKEY_CURRENT_USER, root_name);  // left by an earlier run of the same id
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, root_name, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &root, nullptr),
              ERROR_SUCCESS);
    // From here on, HKEY_LOCAL_MACHINE opens in this process land under root.
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
    GetCurrentDirectoryA(sizeof start_dir, start_dir);
  }
  // The directory goes back first, then the redirection ends before its target key is closed and
  // deleted.
  void TearDown() override {
    SetCurrentDirectoryA(start_dir);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(root);
    RegDeleteTreeA(HKEY_CURRENT_USER, root_name);
  }
  // Creates missing parents too. The key lies under root, where the redirected lookups find it,
  // and the caller closes it.
  HKEY make_key(const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
  // bytes is given separately so that a test can store text without its terminator.
  void set_value(HKEY k, const char* name, DWORD type, const char* data, DWORD bytes) {
    EXPECT_EQ(RegSetValueExA(k, name, 0, type, (const BYTE*)data, bytes), ERROR_SUCCESS);
  }
  std::string cwd() {
    char buf[MAX_PATH];
    GetCurrentDirectoryA(sizeof buf, buf);
    return buf;
  }
  char root_name[128];
  char start_dir[MAX_PATH];
  HKEY root = nullptr;
};

TEST_F(PrivateMachineKey, ProductSuiteMatchesWholeEntriesExactly) {
  EXPECT_FALSE(product_suite_has("Terminal Server"));  // no key at all
  HKEY k = make_key("System\\CurrentControlSet\\Control\\ProductOptions");
  // The literal's own terminator follows the last \0, so the list ends in a double NUL.
  static const char suites[] = "Alpha\0Terminal Server\0Beta\0";
  set_value(k, "ProductSuite", REG_MULTI_SZ, suites, sizeof suites);
  EXPECT_TRUE(product_suite_has("Terminal Server"));
  EXPECT_TRUE(product_suite_has("Beta"));
  EXPECT_FALSE(product_suite_has("terminal server"));
  EXPECT_FALSE(product_suite_has("Terminal"));
  EXPECT_FALSE(product_suite_has("Gamma"));
  set_value(k, "ProductSuite", REG_SZ, "Terminal Server", 16);
  EXPECT_FALSE(product_suite_has("Terminal Server")) << "only a multi-string counts";
  RegCloseKey(k);
}

TEST_F(PrivateMachineKey, ClientDataDirEnteredOnlyWhenConfigured) {
  const std::string before = cwd();
  EXPECT_EQ(enter_client_data_dir(), -1);  // no key
  EXPECT_EQ(cwd(), before);

  HKEY k = make_key("SOFTWARE\\Quellmark\\TARVO Setup");
  EXPECT_EQ(enter_client_data_dir(), -1);  // key without value
  EXPECT_EQ(cwd(), before);

  char missing[MAX_PATH];
  snprintf(missing, sizeof missing, "%s\\no_such_dir_%lu", before.c_str(), GetCurrentProcessId());
  set_value(k, "DATADIR", REG_SZ, missing, (DWORD)strlen(missing) + 1);
  EXPECT_EQ(enter_client_data_dir(), -1);
  EXPECT_EQ(cwd(), before);

  char temp[MAX_PATH], data_dir[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA ends its result with a backslash, so none is added.
  snprintf(data_dir, sizeof data_dir, "%starvo_datadir_%lu", temp, GetCurrentProcessId());
  ASSERT_TRUE(make_empty_dir(data_dir));
  // Stored without its terminator: still read as the whole path.
  set_value(k, "DATADIR", REG_SZ, data_dir, (DWORD)strlen(data_dir));
  EXPECT_EQ(enter_client_data_dir(), 0);
  char full[MAX_PATH];
  GetFullPathNameA(data_dir, sizeof full, full, nullptr);
  EXPECT_EQ(_stricmp(cwd().c_str(), full), 0) << cwd() << " vs " << full;
  // Going back makes the next successful call prove a fresh change.
  SetCurrentDirectoryA(before.c_str());

  // A value of the expandable type names the directory through the environment.
  char variable[64], reference[MAX_PATH];
  snprintf(variable, sizeof variable, "TARVO_DATADIR_TEST_%lu", GetCurrentProcessId());
  SetEnvironmentVariableA(variable, data_dir);
  // The doubled percent signs put a literal % on each side of the variable's name.
  snprintf(reference, sizeof reference, "%%%s%%", variable);
  set_value(k, "DATADIR", REG_EXPAND_SZ, reference, (DWORD)strlen(reference) + 1);
  EXPECT_EQ(enter_client_data_dir(), 0);
  EXPECT_EQ(_stricmp(cwd().c_str(), full), 0) << cwd() << " vs " << full;
  // The directory must not be current when RemoveDirectoryA runs.
  SetCurrentDirectoryA(before.c_str());
  SetEnvironmentVariableA(variable, nullptr);

  RemoveDirectoryA(data_dir);
  RegCloseKey(k);
}

}  // namespace
