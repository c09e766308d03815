// The foreground-window capture, on a desktop of this test's own (run under a virtual X display:
// without one Wine makes no windows). The registry request is read under a private root.
#include <windows.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/test_apps/private_registry.h"
#include "diagnostics/thread_list.h"
#include "util/test_dir.h"

namespace {

// Filled in SetUp and read again by the crash test, which starts its child on this same desktop.
char desktop_name[64];
HWND window = nullptr;
const char* const window_title = "diag foreground probe";
char class_name[64];

// One desktop and one foreground window for the whole run, made before any test.
class ForegroundEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    snprintf(desktop_name, sizeof desktop_name, "diag_fg_%lu", GetCurrentProcessId());
    HDESK desk = CreateDesktopA(desktop_name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    ASSERT_NE(desk, nullptr);
    // A thread can change desktop only while it owns no windows or hooks on its present one, so
    // this comes before the window is made.
    ASSERT_TRUE(SetThreadDesktop(desk));
    snprintf(class_name, sizeof class_name, "diag_fg_class_%lu", GetCurrentProcessId());
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = class_name;
    ASSERT_NE(RegisterClassA(&wc), 0);
    window = CreateWindowExA(0, class_name, window_title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr) << "no window: is there an X display?";
    SetForegroundWindow(window);
    // Activation messages still queued are handled before the check that the window really is in
    // the foreground.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    ASSERT_EQ(GetForegroundWindow(), window);
  }
};
::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new ForegroundEnvironment);

// Drops carriage returns, so that text-mode output can be compared with literals that use a plain
// line feed.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string out;
  for (char c : ss.str()) {
    if (c != '\r') out += c;
  }
  return out;
}

// What the printer writes to standard error for the record.
std::string printed(const DIAG_FOREGROUND_WINDOW& w) {
  char path[MAX_PATH + 64], tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  snprintf(path, sizeof path, "%sdiag_fg_print_%lu.txt", tmp, GetCurrentProcessId());
  fflush(stderr);
  // The duplicate keeps the original target of descriptor 2 alive while stderr points at the
  // temporary file.
  int saved = _dup(2);
  if (!freopen(path, "w", stderr)) return "";
  diagnostics_print_foreground_window(&w);
  // Text still buffered must go to the file before descriptor 2 is switched back, or it would land
  // in the test's own output.
  fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::string text = read_file(path);
  DeleteFileA(path);
  return text;
}

// The override covers the whole process, so it is in force for just this one capture; passing null
// afterwards gives HKEY_CURRENT_USER its real meaning again.
DIAG_FOREGROUND_WINDOW capture_with(PRIVATE_REGISTRY& registry) {
  DIAG_FOREGROUND_WINDOW w;
  memset(&w, 0x5a, sizeof w);  // the capture must clear what it does not fill
  EXPECT_TRUE(registry.override_key(HKEY_CURRENT_USER));
  diagnostics_capture_foreground_window(&w);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  return w;
}

TEST(ForegroundWindow, PrinterShowsTextsAndLowerCaseHexIds) {
  DIAG_FOREGROUND_WINDOW w = {};
  strcpy(w.title, "Untitled - Notepad");
  strcpy(w.class_name, "Notepad");
  // Written with capitals here and expected as 1a2b, which shows that the printer chooses the case
  // and adds no 0x.
  w.process_id = 0x1A2B;
  w.thread_id = 0xBEEF;
  EXPECT_EQ(printed(w),
            "*** Foreground Window Data ***\n    Window Name      : Untitled - Notepad\n"
            "    Window Class     : Notepad\n    Window Process ID: 1a2b\n"
            "    Window Thread ID : beef\n\n");
}

TEST(ForegroundWindow, WithoutTheRequestNothingIsCaptured) {
  PRIVATE_REGISTRY unset("fg_unset"), zero("fg_zero");
  ASSERT_TRUE(zero.set_diagnostics_value("CaptureForegroundWindow", 0));
  // A missing value and an explicit 0 must behave alike.
  for (PRIVATE_REGISTRY* r : {&unset, &zero}) {
    DIAG_FOREGROUND_WINDOW w = capture_with(*r);
    EXPECT_EQ(w.window, nullptr);
    EXPECT_EQ(w.process_id, 0u);
    EXPECT_EQ(w.thread_id, 0u);
    EXPECT_STREQ(w.title, "");
    EXPECT_STREQ(w.class_name, "");
    // The block is printed even with nothing captured: the labels stay, the texts are empty and
    // the ids are 0.
    EXPECT_EQ(printed(w), "*** Foreground Window Data ***\n    Window Name      : \n"
                          "    Window Class     : \n    Window Process ID: 0\n"
                          "    Window Thread ID : 0\n\n");
  }
}

TEST(ForegroundWindow, OwnWindowIsRecordedWithItsTexts) {
  PRIVATE_REGISTRY registry("fg_own");
  ASSERT_TRUE(registry.set_diagnostics_value("CaptureForegroundWindow", 1));
  DIAG_FOREGROUND_WINDOW w = capture_with(registry);
  EXPECT_EQ(w.window, window);
  EXPECT_EQ(w.process_id, GetCurrentProcessId());
  EXPECT_EQ(w.thread_id, GetCurrentThreadId());
  EXPECT_STREQ(w.title, window_title);
  EXPECT_STREQ(w.class_name, class_name);
}

// The crash program on this desktop: this test's window belongs to another process for it, and
// the dump says nothing of it.
TEST(ForegroundWindow, CrashDumpLeavesAnotherProcessesWindowOut) {
  PRIVATE_REGISTRY registry("fg_dump");
  ASSERT_TRUE(registry.set_diagnostics_value("CaptureForegroundWindow", 1));
  char tmp[MAX_PATH], dir[MAX_PATH + 64];
  GetTempPathA(sizeof tmp, tmp);
  snprintf(dir, sizeof dir, "%sdiag_fg_dump_%lu", tmp, GetCurrentProcessId());
  ASSERT_TRUE(make_empty_dir(dir)) << dir;
  std::string block;
  for (char* e = GetEnvironmentStringsA(); *e; e += strlen(e) + 1) block += std::string(e) + '\0';
  block += "DIAG_TEST_HKCU=" + registry.root + '\0';
  block += '\0';
  std::string cmd = std::string("\"Z:") + DIAG_CRASH_APP + "\" read";
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  std::string desk = std::string("WinSta0\\") + desktop_name;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.lpDesktop = &desk[0];
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, &block[0], dir, &si,
                             &pi));
  DWORD wait = WaitForSingleObject(pi.hProcess, 60000);
  if (wait != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ASSERT_EQ(wait, WAIT_OBJECT_0) << "crash program hung";
  EXPECT_EQ(code, 0xC0000005u);
  std::string err = read_file(std::string(dir) + "\\stderr.txt");
  ASSERT_EQ(GetForegroundWindow(), window) << "the window was not in front for the crash";
  EXPECT_NE(err.find("*** Foreground Window Data ***\n    Window Name      : \n"
                     "    Window Class     : \n    Window Process ID: 0\n"
                     "    Window Thread ID : 0\n\nExiting...\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find(window_title), std::string::npos) << err;
}

}  // namespace
