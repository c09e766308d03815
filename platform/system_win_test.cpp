#include "platform/system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/test_dir.h"

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SystemErrorText, KnownCodeGivesSystemTextThenCode) {
  char buf[256];
  std::string text = system_error_text(ERROR_FILE_NOT_FOUND, buf, sizeof buf);
  EXPECT_TRUE(ends_with(text, " (0x2)")) << text;
  EXPECT_GT(text.size(), strlen(" (0x2)") + 1) << text;
  EXPECT_NE(text.find_first_not_of(" (0x2)\r\n"), std::string::npos) << text;
  // The system's line end is kept in front of the code.
  EXPECT_TRUE(ends_with(text, "\r\n (0x2)")) << text;

  std::string access = system_error_text(ERROR_ACCESS_DENIED, buf, sizeof buf);
  EXPECT_TRUE(ends_with(access, " (0x5)")) << access;
  EXPECT_NE(access, text);
}

TEST(SystemErrorText, UnknownCodeWhateverTheSize) {
  for (int size : {16, 17, 64, 256}) {
    char buf[256];
    memset(buf, 'x', sizeof buf);
    EXPECT_STREQ(system_error_text(0x2BADBEEFul, buf, size), "(unknown error)") << size;
  }
}

TEST(SystemErrorText, CutToSizeAndTerminated) {
  char full[256];
  system_error_text(ERROR_FILE_NOT_FOUND, full, sizeof full);
  char buf[32];
  memset(buf, '#', sizeof buf);
  system_error_text(ERROR_FILE_NOT_FOUND, buf, 8);
  EXPECT_EQ(std::string(buf), std::string(full, 7));
  for (size_t i = 8; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << "written past size at " << i;
}

TEST(Sessions, LocalConsoleIsNotRemote) { EXPECT_FALSE(is_remote_session()); }

TEST(Sessions, TerminalServicesAgreesWithTheVersionRecord) {
  OSVERSIONINFOEXA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(GetVersionExA((OSVERSIONINFOA*)&v));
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
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root), ERROR_SUCCESS);
    GetCurrentDirectoryA(sizeof start_dir, start_dir);
  }
  void TearDown() override {
    SetCurrentDirectoryA(start_dir);
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegCloseKey(root);
    RegDeleteTreeA(HKEY_CURRENT_USER, root_name);
  }
  HKEY make_key(const char* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
  }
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
  snprintf(data_dir, sizeof data_dir, "%starvo_datadir_%lu", temp, GetCurrentProcessId());
  ASSERT_TRUE(make_empty_dir(data_dir));
  // Stored without its terminator: still read as the whole path.
  set_value(k, "DATADIR", REG_SZ, data_dir, (DWORD)strlen(data_dir));
  EXPECT_EQ(enter_client_data_dir(), 0);
  char full[MAX_PATH];
  GetFullPathNameA(data_dir, sizeof full, full, nullptr);
  EXPECT_EQ(_stricmp(cwd().c_str(), full), 0) << cwd() << " vs " << full;
  SetCurrentDirectoryA(before.c_str());

  // A value of the expandable type names the directory through the environment.
  char variable[64], reference[MAX_PATH];
  snprintf(variable, sizeof variable, "TARVO_DATADIR_TEST_%lu", GetCurrentProcessId());
  SetEnvironmentVariableA(variable, data_dir);
  snprintf(reference, sizeof reference, "%%%s%%", variable);
  set_value(k, "DATADIR", REG_EXPAND_SZ, reference, (DWORD)strlen(reference) + 1);
  EXPECT_EQ(enter_client_data_dir(), 0);
  EXPECT_EQ(_stricmp(cwd().c_str(), full), 0) << cwd() << " vs " << full;
  SetCurrentDirectoryA(before.c_str());
  SetEnvironmentVariableA(variable, nullptr);

  RemoveDirectoryA(data_dir);
  RegCloseKey(k);
}

}  // namespace
