// Crash scenarios: the test program fails in a fresh directory and the stderr file it leaves is
// read back. Every run is bounded; a hang is a failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <float.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/dump_text.h"
#include "diagnostics/exception_monitor.h"
#include "diagnostics/test_apps/private_registry.h"
#include "util/test_dir.h"

namespace {

std::string win_path(const char* unix_path) { return std::string("Z:") + unix_path; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str(), out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

std::string fresh_dir() {
  static int counter = 0;
  char tmp[MAX_PATH];
  GetTempPathA(sizeof tmp, tmp);
  char dir[MAX_PATH + 64];
  snprintf(dir, sizeof dir, "%sdiag_crash_%lu_%d", tmp, GetCurrentProcessId(), ++counter);
  make_empty_dir(dir);
  return dir;
}

struct RUN {
  std::string dir;
  std::string err;  // stderr.txt, line ends normalised
  DWORD exit_code = 0;
  bool ended = false;
};

// env: extra "NAME=value" entries added to this process's environment for the child.
RUN run_app(const std::string& args, const std::string& exe = win_path(DIAG_CRASH_APP),
            const std::vector<std::string>& env = {}, const std::string& dir_in = "") {
  RUN r;
  r.dir = dir_in.empty() ? fresh_dir() : dir_in;
  std::string block;
  for (char* e = GetEnvironmentStringsA(); *e; e += strlen(e) + 1) {
    std::string entry(e);
    bool replaced = false;
    for (const std::string& mine : env) {
      if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) block += entry + '\0';
  }
  for (const std::string& e : env) block += e + '\0';
  block += '\0';
  std::string cmd = "\"" + exe + "\" " + args;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, &block[0], r.dir.c_str(),
                      &si, &pi)) {
    ADD_FAILURE() << "cannot start " << cmd << ": " << GetLastError();
    return r;
  }
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
    r.ended = true;
    GetExitCodeProcess(pi.hProcess, &r.exit_code);
  } else {
    TerminateProcess(pi.hProcess, 99);
    ADD_FAILURE() << "crash program hung: " << args;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  r.err = read_text(r.dir + "\\stderr.txt");
  return r;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// Each marker must appear after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& markers) {
  size_t at = 0;
  for (const std::string& m : markers) {
    size_t p = text.find(m, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << m << "\n" << text;
    at = p + m.size();
  }
}

int marker_line(const char* marker) {
  std::ifstream in(win_path(DIAG_CRASH_APP_SOURCE));
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    if (line.find(marker) != std::string::npos) return n;
  }
  return -1;
}

std::set<unsigned long> dumped_thread_ids(const std::string& err) {
  std::set<unsigned long> ids;
  const std::string tag = "*** Dump of thread ID ";
  for (size_t p = err.find(tag); p != std::string::npos; p = err.find(tag, p + 1)) {
    ids.insert(strtoul(err.c_str() + p + tag.size(), nullptr, 10));
  }
  return ids;
}

std::set<unsigned long> app_thread_ids(const RUN& r) {
  std::set<unsigned long> ids;
  std::ifstream in(r.dir + "\\threads.txt");
  unsigned long id;
  while (in >> id) ids.insert(id);
  return ids;
}

// A copy of the crash program under a name of its own, with Wine settings for that name only
// (HKCU\\Software\\Wine\\AppDefaults\\NAME.exe), removed again at the end.
struct PRIVATE_PROGRAM {
  std::string exe, key;
  std::vector<std::string> subkeys;
  PRIVATE_PROGRAM(const std::string& dir, const char* tag) {
    char name[64];
    snprintf(name, sizeof name, "diag_crash_%s_%lu.exe", tag, GetCurrentProcessId());
    exe = dir + "\\" + name;
    EXPECT_TRUE(CopyFileA(win_path(DIAG_CRASH_APP).c_str(), exe.c_str(), FALSE));
    // The program names its symbol file "diag_crash_app.pdb", looked for beside the program.
    std::string pdb = win_path(DIAG_CRASH_APP);
    pdb.replace(pdb.size() - 4, 4, ".pdb");
    EXPECT_TRUE(CopyFileA(pdb.c_str(), (dir + "\\diag_crash_app.pdb").c_str(), FALSE));
    key = std::string("Software\\Wine\\AppDefaults\\") + name;
  }
  void set(const std::string& subkey, const char* name, const char* value) {
    std::string path = subkey.empty() ? key : key + "\\" + subkey;
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(h, name, 0, REG_SZ, (const BYTE*)value, (DWORD)strlen(value) + 1);
    RegCloseKey(h);
    if (!subkey.empty()) subkeys.push_back(path);
  }
  ~PRIVATE_PROGRAM() {
    for (const std::string& k : subkeys) RegDeleteKeyA(HKEY_CURRENT_USER, k.c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  }
};

const std::vector<std::string> dump_sections = {
    "Unhandled Exception Detected...\n\n- Unhandled Exception Record -\nReason: ",
    "Engaging TARVO Windows Runtime Debugger...\n\n",
    "\n\n********************\n\n\nTARVO Windows Runtime Debugger Version 7.2.4\n\n\n",
    "Dump Timestamp    : ",
    "Loaded Library    : dbghelp.dll\n",
    "Debugger Engine   : ",
    "Symbol Search Path: ",
    "ModLoad: ",
    "*** Dump of the Process Statistics: ***\n\n- I/O Operations Counters -\n",
    "*** Dump of thread ID ",
    "- Unhandled Exception Record -\n",
    "- Registers -\neax=",
    "- Callstack -\nChildEBP RetAddr  Args to Child\n",
    "\n*** Debug Message Dump ****\n",
    "*** Foreground Window Data ***\n    Window Name      : \n    Window Class     : \n"
    "    Window Process ID: 0\n    Window Thread ID : 0\n\n",
    "Exiting...\n",
};

void expect_full_dump(const RUN& r) {
  expect_in_order(r.err, dump_sections);
  EXPECT_EQ(r.err.substr(r.err.size() - 11), "Exiting...\n");
  EXPECT_EQ(count_of(r.err, "Exiting...\n"), 1u);
  // Only the application's own threads are dumped: never a diagnostics thread.
  std::set<unsigned long> app = app_thread_ids(r);
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(dumped_thread_ids(r.err), app);
  EXPECT_EQ(count_of(r.err, "*** Dump of thread ID "), app.size());  // one block per thread
}

struct CRASH_CASE {
  const char* mode;
  DWORD exit_code;
  const char* reason;    // text of the record's reason line
  const char* function;  // frame expected in the faulting thread's stack
  const char* marker;    // source line expected with it, or null
};

const CRASH_CASE crash_cases[] = {
    {"read", 0xC0000005, "Reason: Access Violation (0xc0000005) at address 0x",
     "!crash_read_null+", "CRASH_READ_LINE"},
    {"write", 0xC0000005, "Reason: Access Violation (0xc0000005) at address 0x",
     "!crash_write_address+", "CRASH_WRITE_LINE"},
    {"divide", 0xC0000094, "Reason: Integer Divide by Zero (0xc0000094) at address 0x",
     "!crash_divide+", "CRASH_DIVIDE_LINE"},
    {"overflow", 0xC00000FD, "Reason: Stack Overflow (0xc00000fd) at address 0x",
     "!recurse_forever+", nullptr},
    {"breakpoint", 0x80000003, "Reason: Breakpoint Encountered (0x80000003) at address 0x",
     "!main+", nullptr},
    {"abort", (DWORD)-197, "Reason: Breakpoint Encountered (0x80000003) at address 0x", "!main+",
     nullptr},
    {"sigsegv_ignored", 0xC0000005, "Reason: Access Violation (0xc0000005) at address 0x",
     "!crash_read_null+", "CRASH_READ_LINE"},
    // Neither reaches the filter on its own: the terminate and SIGABRT handlers raise these.
    {"throw", 0xE06D7363, "Reason: Out Of Memory (C++ Exception) (0xe06d7363) at address 0x",
     "!on_terminate+", nullptr},
    {"crt_abort", 0xC0000409, "Reason: Unknown exception (0xc0000409) at address 0x",
     "!on_abort_signal+", nullptr},
};

class CrashCase : public ::testing::TestWithParam<CRASH_CASE> {};

TEST_P(CrashCase, DumpHasEverySectionTheFaultingFrameAndTheExitCode) {
  const CRASH_CASE& c = GetParam();
  RUN r = run_app(c.mode);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, c.exit_code);
  expect_full_dump(r);
  // The record is printed by the filter and again in the thread's block.
  EXPECT_EQ(count_of(r.err, c.reason), 2u) << r.err;
  std::string frame = c.function;
  if (c.marker) frame += "0x";
  size_t at = r.err.find("- Callstack -");
  ASSERT_NE(r.err.find(c.function, at), std::string::npos) << r.err;
  if (c.marker) {
    int line = marker_line(c.marker);
    ASSERT_GT(line, 0);
    std::string where = "crash_app.cpp:" + std::to_string(line) + ") ";
    size_t f = r.err.find(c.function, at);
    size_t eol = r.err.find('\n', f);
    EXPECT_NE(r.err.substr(f, eol - f).find(where), std::string::npos) << r.err.substr(f, eol - f);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashCase, ::testing::ValuesIn(crash_cases),
                         [](const ::testing::TestParamInfo<CRASH_CASE>& i) {
                           return std::string(i.param.mode);
                         });

TEST(CrashDump, UncaughtExceptionAndAbortSayWhatHappenedBeforeTheDump) {
  RUN r = run_app("throw");
  expect_in_order(r.err, {"app: started throw\n",
                          "terminate called after throwing an instance of 'std::runtime_error'\n"
                          "  what():  no widget left\n",
                          "Unhandled Exception Detected...", "Exiting...\n"});
  r = run_app("crt_abort");
  expect_in_order(r.err, {"app: started crt_abort\n", "abort() was called\n",
                          "Unhandled Exception Detected...", "Exiting...\n"});
}

struct CALLER_CASE {
  const char* mode;
  const char* caller;  // a frame below the faulting one
  const char* marker;  // the line of its call
};

// A caller's program counter is the return address, which belongs to the line after the call.
TEST(CrashDump, CallerFramesNameTheLineOfTheCall) {
  const CALLER_CASE cases[] = {{"read", "!main+", "CALL_READ_LINE"},
                               {"divide", "!main+", "CALL_DIVIDE_LINE"},
                               {"thread", "!read_crash_thread+", "CALL_THREAD_READ_LINE"}};
  for (const CALLER_CASE& c : cases) {
    RUN r = run_app(c.mode);
    size_t at = r.err.find(c.caller, r.err.find("- Callstack -"));
    ASSERT_NE(at, std::string::npos) << c.mode << "\n" << r.err;
    std::string frame = r.err.substr(at, r.err.find('\n', at) - at);
    int line = marker_line(c.marker);
    ASSERT_GT(line, 0);
    EXPECT_NE(frame.find("crash_app.cpp:" + std::to_string(line) + ") "), std::string::npos)
        << c.mode << ": " << frame;
  }
}

// Line ends as many as line feeds: the dump ends its lines as the text-mode stream does.
size_t bare_line_feeds(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return count_of(raw, "\n") - count_of(raw, "\r\n");
}

// The fault holds the runtime library's lock on standard error: the dump must not need it.
TEST(CrashDump, FaultInsideAStandardErrorWriteGivesTheWholeDump) {
  RUN r = run_app("stderr_fault");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_full_dump(r);
  EXPECT_EQ(count_of(r.err, " read attempt to address 0x00000010\n"), 2u);
  EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos);
  EXPECT_EQ(bare_line_feeds(r.dir + "\\stderr.txt"), 0u);
}

// A second thread writes blocks of lines under that lock and is suspended inside one when its
// stack is walked. Its lines may come between the dump's lines, never inside one.
TEST(CrashDump, ThreadSuspendedInsideAStandardErrorWriteDoesNotCutTheDump) {
  RUN r = run_app("stderr_loop");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  const std::string line = "app: a line printed in a loop by the second thread\n";
  std::string rest;
  for (size_t from = 0;;) {
    size_t p = r.err.find(line, from);
    rest += r.err.substr(from, p == std::string::npos ? std::string::npos : p - from);
    if (p == std::string::npos) break;
    from = p + line.size();
  }
  EXPECT_EQ(rest.find("app: a line"), std::string::npos) << "a line cut into pieces";
  r.err = rest;
  expect_full_dump(r);
  EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos);
}

// Another thread writes standard error flat out while the dump is written. Stopped before the
// dump's first line, it cannot land inside one: under Wine two appends through one handle
// overwrite each other, on Windows they would interleave.
TEST(CrashDump, ThreadWritingFlatOutLeavesEveryDumpLineWhole) {
  const struct {
    const char* mode;
    DWORD exit_code;
  } cases[] = {{"flat_out_abort", (DWORD)-197}, {"flat_out_thread", 0xC0000005u}};
  const std::string app_line = "app: |||||||||||||||||||||||||||||||||||||||||||||||||||";
  for (const auto& c : cases) {
    RUN r = run_app(c.mode);
    ASSERT_TRUE(r.ended) << c.mode;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.mode;
    std::string rest;
    std::istringstream lines(r.err);
    size_t app_lines = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line == app_line) {
        app_lines++;
        continue;
      }
      EXPECT_EQ(line.find('|'), std::string::npos) << c.mode << ": a line cut into: " << line;
      rest += line + "\n";
    }
    EXPECT_GE(app_lines, 200u) << c.mode;
    r.err = rest;
    expect_full_dump(r);
    EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos) << c.mode;
  }
}

// The other thread holds a lock of the system that the dump needs when it is stopped: it is let
// run until it has let go, or the dump would wait for good (the stall limit is set short).
TEST(CrashDump, ThreadStoppedInsideASystemLockIsLetGoFirst) {
  for (const char* mode : {"loader_lock", "peb_lock"}) {
    RUN r = run_app(mode, win_path(DIAG_CRASH_APP), {"DIAG_TEST_STALL_MS=6000"});
    ASSERT_TRUE(r.ended) << mode;
    EXPECT_EQ(r.exit_code, 0xC0000005u) << mode;
    expect_full_dump(r);
    std::string thread = std::string("!") + mode + "_thread+";
    EXPECT_NE(r.err.find(thread, r.err.find("- Callstack -")), std::string::npos) << mode;
    EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos) << mode;
  }
}

// Renames the section that holds the call-frame data in a copy of a program, so that the
// debugging library cannot walk through frames without a frame pointer, as on Windows. The
// program's own unwinder finds the data by its address and still works.
void hide_call_frame_data(const std::string& exe) {
  std::fstream f(exe, std::ios::in | std::ios::out | std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 0x400u);
  uint32_t pe, count, optional;
  memcpy(&pe, &image[0x3c], 4);
  count = (uint8_t)image[pe + 6] | (uint8_t)image[pe + 7] << 8;
  optional = (uint8_t)image[pe + 20] | (uint8_t)image[pe + 21] << 8;
  size_t table = pe + 24 + optional;
  bool found = false;
  for (uint32_t i = 0; i < count; i++) {
    size_t name = table + 40 * i;
    if (image.compare(name, 8, ".eh_fram") != 0) continue;
    f.seekp((std::streamoff)name);
    f.write(".ehhide", 8);
    found = true;
  }
  ASSERT_TRUE(found) << "no call-frame section in " << exe;
}

// The dump of an uncaught exception names the function that threw and its line, whether or not
// the walk can get through the C++ runtime's frames to it.
TEST(CrashDump, UncaughtExceptionNamesTheThrowingFunctionAndLine) {
  const struct {
    const char* mode;
    bool hidden;
    const char* function;
    const char* marker;
  } cases[] = {{"throw", false, "!throw_uncaught+0x", "THROW_LINE"},
               {"throw", true, "!throw_uncaught+0x", "THROW_LINE"},
               {"rethrow", true, "!throw_uncaught+0x", "THROW_LINE"},
               {"thread_throw", true, "!throw_in_thread+0x", "THREAD_THROW_LINE"}};
  for (const auto& c : cases) {
    std::string where = "crash_app.cpp:" + std::to_string(marker_line(c.marker)) + ")";
    std::string dir = fresh_dir();
    PRIVATE_PROGRAM app(dir, c.hidden ? "nocfi" : "cfi");
    if (c.hidden) hide_call_frame_data(app.exe);
    RUN r = run_app(c.mode, app.exe, {}, dir);
    ASSERT_TRUE(r.ended) << c.mode;
    EXPECT_EQ(r.exit_code, 0xE06D7363u) << c.mode;
    expect_full_dump(r);
    // In the block of the thread that threw, before its registers and call stack.
    size_t record = r.err.find("- Unhandled Exception Record -", r.err.find("*** Dump of thread"));
    size_t callstack = r.err.find("- Callstack -", record);
    ASSERT_NE(callstack, std::string::npos) << r.err;
    size_t at = r.err.find("- Thrown From -\n", record);
    ASSERT_LT(at, callstack) << c.mode << " " << c.hidden << "\n" << r.err;
    EXPECT_EQ(count_of(r.err, "- Thrown From -\n"), 1u);
    size_t eol = r.err.find('\n', at + 16);
    std::string line = r.err.substr(at + 16, eol - at - 16);
    EXPECT_NE(line.find(c.function), std::string::npos) << c.mode << ": " << line;
    EXPECT_NE(line.find(where), std::string::npos) << c.mode << ": " << line;
  }
}

class HeapHeld : public ::testing::TestWithParam<const char*> {};

// The faulting thread holds the process heap's lock, right after set-up or later: the dump leaves
// out what needs the heap (symbols, so modules and stacks) and gives everything else at once.
TEST_P(HeapHeld, FaultEndsWithItsCodeAndTheDumpOfWhatNeedsNoHeap) {
  RUN r = run_app(GetParam());
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"Unhandled Exception Detected...\n\n- Unhandled Exception Record -\n"
                          "Reason: Access Violation (0xc0000005)",
                          "Engaging TARVO Windows Runtime Debugger...\n\n",
                          "TARVO Windows Runtime Debugger Version 7.2.4\n", "Dump Timestamp    : ",
                          "Symbols not loaded: the process heap is locked.\n",
                          "*** Dump of the Process Statistics: ***\n", "*** Dump of thread ID ",
                          "- Unhandled Exception Record -\nReason: Access Violation (0xc0000005)",
                          "\n*** Debug Message Dump ****\n", "*** Foreground Window Data ***\n",
                          "Exiting...\n"});
  EXPECT_EQ(r.err.substr(r.err.size() - 11), "Exiting...\n");
  EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos);
  EXPECT_EQ(dumped_thread_ids(r.err), app_thread_ids(r));
}

INSTANTIATE_TEST_SUITE_P(Moments, HeapHeld, ::testing::Values("heap_early", "heap_late"));

// With debug messages captured there is one more thread of ours, and it too is known as ours
// when set-up returns: a fault at once with the heap held must not show it as the application's.
TEST(CrashDump, MessageMonitorIsOursBeforeSetUpReturns) {
  PRIVATE_REGISTRY registry("heapmessages");
  ASSERT_TRUE(registry.set_diagnostics_value("CaptureMessages", 1));
  RUN r = run_app("heap_early", win_path(DIAG_CRASH_APP), {"DIAG_TEST_HKCU=" + registry.root});
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  EXPECT_EQ(dumped_thread_ids(r.err), app_thread_ids(r)) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 11), "Exiting...\n");
}

// Symbol loading from the client's directory through the stand-in symbol server, which takes
// its time as the environment says; the dump's limit on a stall is set short for the program.
RUN run_with_slow_symbols(const std::string& how, const std::string& budget = "") {
  std::string dir = fresh_dir();
  std::ofstream(dir + "\\init_data.xml") << "<app_init_data>\n<tarvo_dir>"
                                          << win_path(DIAG_FAKE_SYMSRV_DIR)
                                          << "</tarvo_dir>\n</app_init_data>\n";
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", 0x0227 | 0x1000);
  std::vector<std::string> env = {"DIAG_TEST_STALL_MS=6000", how};
  if (!budget.empty()) env.push_back("DIAG_TEST_BUDGET_MS=" + budget);
  return run_app(std::string("read ") + flags, win_path(DIAG_CRASH_APP), env, dir);
}

// Ten seconds of a download that keeps asking whether to cancel: longer than the limit, but
// never silent for as long.
TEST(CrashDump, SlowSymbolLoadingThatShowsLifeIsNotCut) {
  RUN r = run_with_slow_symbols("FAKE_SYMSRV_BUSY_MS=10000");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"fake symsrv: busy until done\n", "Debugger Engine   : ",
                          "- Callstack -\n", "!crash_read_null+", "Exiting...\n"});
  EXPECT_EQ(r.err.find("Dump did not finish in time."), std::string::npos);
}

TEST(CrashDump, DumpThatStopsMakingProgressIsCutWithTheFaultsCode) {
  RUN r = run_with_slow_symbols("FAKE_SYMSRV_STALL_MS=45000");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  EXPECT_EQ(r.err.substr(r.err.size() - 41), "\nDump did not finish in time.\nExiting...\n");
  EXPECT_EQ(r.err.find("fake symsrv: stalled until done"), std::string::npos);
  EXPECT_EQ(r.err.find("Debugger Engine   : "), std::string::npos);
}

// A download that keeps showing life for ten minutes: the dump's time budget, set short for the
// program, ends it all the same.
TEST(CrashDump, DumpThatNeverStopsShowingLifeEndsAtItsTimeBudget) {
  DWORD start = GetTickCount();
  RUN r = run_with_slow_symbols("FAKE_SYMSRV_BUSY_MS=600000", "8000");
  ASSERT_TRUE(r.ended);
  EXPECT_GE(GetTickCount() - start, 8000u);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  EXPECT_EQ(r.err.substr(r.err.size() - 41), "\nDump did not finish in time.\nExiting...\n");
  EXPECT_EQ(r.err.find("fake symsrv: busy until done"), std::string::npos);
}

TEST(CrashDump, AccessViolationDetailNamesKindAndAddress) {
  RUN r = run_app("read");
  EXPECT_NE(r.err.find(" read attempt to address 0x00000000\n\n"), std::string::npos) << r.err;
  r = run_app("write");
  EXPECT_NE(r.err.find(" write attempt to address 0x00000010\n\n"), std::string::npos) << r.err;
}

TEST(CrashDump, CrashOnSecondThreadDumpsEveryApplicationThread) {
  RUN r = run_app("thread");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_full_dump(r);
  EXPECT_EQ(dumped_thread_ids(r.err).size(), 3u);
  // Exactly one thread carries an exception record inside the dump.
  size_t dump = r.err.find("*** Dump of thread ID ");
  EXPECT_EQ(count_of(r.err.substr(dump), "- Unhandled Exception Record -"), 1u);
  EXPECT_NE(r.err.find("!crash_read_null+", dump), std::string::npos);
  EXPECT_NE(r.err.find("!read_crash_thread", dump), std::string::npos);
}

TEST(CrashDump, TwoThreadsCrashingAtOnceGiveOneDumpAndOneOfTheirCodes) {
  RUN r = run_app("two");
  ASSERT_TRUE(r.ended);
  EXPECT_TRUE(r.exit_code == 0xC0000005u || r.exit_code == 0xC0000094u) << r.exit_code;
  EXPECT_EQ(count_of(r.err, "Exiting...\n"), 1u);
  EXPECT_EQ(count_of(r.err, "TARVO Windows Runtime Debugger Version"), 1u);
  EXPECT_EQ(r.err.substr(r.err.size() - 11), "Exiting...\n");
}

TEST(CrashDump, WithoutMonitorTheFilterTerminatesWithTheExceptionCode) {
  RUN r = run_app("nomonitor");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"Unhandled Exception Detected...\n\n", "- Unhandled Exception Record -\n",
                          "TARVO Windows Runtime Debugger not configured, terminating "
                          "application...\n"});
  EXPECT_EQ(r.err.find("Engaging"), std::string::npos);
  EXPECT_EQ(r.err.find("Exiting..."), std::string::npos);
}

TEST(CrashDump, FaultOfAThreadTheFullListCannotHoldStillGivesItsCode) {
  RUN r = run_app("full_list");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"Unhandled Exception Detected...", "Exiting...\n"});
}

TEST(CrashDump, InvalidParameterIsReportedThenTakesTheBreakpointPath) {
  RUN r = run_app("invalid_parameter");
  EXPECT_EQ(r.exit_code, 0x80000003u);
  expect_in_order(r.err, {"ERROR: Invalid parameter detected in function copy_text. File: copy.c "
                          "Line: 42\nERROR: Expression: buffer != NULL\n",
                          "Reason: Breakpoint Encountered (0x80000003)", "Exiting...\n"});
}

TEST(CrashDump, BrokenFrameChainOnlyShortensTheStack) {
  RUN r = run_app("corrupt");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"- Callstack -\n", "!crash_with_broken_frames+", "Exiting...\n"});
  EXPECT_EQ(r.err.find("!main+"), std::string::npos);  // the walk could not get past the break
  // The walker gives the broken frame again and again: it is shown once.
  EXPECT_EQ(count_of(r.err, "!crash_with_broken_frames+"), 1u);
}

TEST(CrashDump, MissingDebuggingFunctionsLeaveDumpWithoutStacks) {
  std::string dir = fresh_dir();
  std::string xml = "<app_init_data>\n<tarvo_dir>" + win_path(DIAG_FAKE_DBGHELP_DIR) +
                    "</tarvo_dir>\n</app_init_data>\n";
  std::ofstream(dir + "\\init_data.xml") << xml;
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", 0x0227 | 0x1000);
  // Wine would take its own library whatever the path; a per-program override prefers the file.
  PRIVATE_PROGRAM app(dir, "fakedbg");
  app.set("DllOverrides", "dbghelp", "native,builtin");
  RUN r = run_app(std::string("read ") + flags, app.exe, {}, dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"GetProcAddress(): SymEnumerateModules64 missing.\n",
                          "GetProcAddress(): UnDecorateSymbolName missing.\n",
                          "GetProcAddress(): SymLoadModuleEx missing.\n",
                          "*** Dump of the Process Statistics: ***", "*** Dump of thread ID ",
                          "- Unhandled Exception Record -", "*** Debug Message Dump ****",
                          "Exiting...\n"});
  EXPECT_EQ(r.err.find("GetProcAddress(): SymCleanup missing."), std::string::npos);
  EXPECT_EQ(r.err.find("- Callstack -"), std::string::npos);
  EXPECT_EQ(r.err.find("ModLoad: "), std::string::npos);
}

// The system's library never calls the debugging-library callback; one that does shows its
// lines: events by severity (an unknown one printed as nothing), debug text, other actions
// refused. Everything else goes on to the system's library, so the stack is still named.
RUN run_with_forwarding_dbghelp() {
  std::string lib_dir = win_path(DIAG_FORWARDING_DBGHELP_DIR);
  std::string dir = fresh_dir();
  // Beside the program, where the forwarded calls find it.
  char system_dir[MAX_PATH];
  EXPECT_NE(GetSystemDirectoryA(system_dir, sizeof system_dir), 0u);
  EXPECT_TRUE(CopyFileA((std::string(system_dir) + "\\dbghelp.dll").c_str(),
                        (dir + "\\dbghelp_wine.dll").c_str(), FALSE));
  std::ofstream(dir + "\\init_data.xml")
      << "<app_init_data>\n<tarvo_dir>" + lib_dir + "</tarvo_dir>\n</app_init_data>\n";
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", 0x0227 | 0x1000);
  PRIVATE_PROGRAM app(dir, "fwddbg");
  app.set("DllOverrides", "dbghelp", "native,builtin");
  return run_app(std::string("read ") + flags, app.exe, {}, dir);
}

TEST(CrashDump, DebuggingLibraryCallbackPrintsEventsAndDebugText) {
  RUN r = run_with_forwarding_dbghelp();
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"fake dbghelp: context is the process 1\n",
                          "INFO: library event of severity 0\nfake dbghelp: event 0 answered 1\n",
                          "PROB: library event of severity 1\nfake dbghelp: event 1 answered 1\n",
                          "ATTN: library event of severity 2\nfake dbghelp: event 2 answered 1\n",
                          "FATAL: library event of severity 3\nfake dbghelp: event 3 answered 1\n"
                          "fake dbghelp: event 4 answered 1\n",
                          "DEBUG: text from the library\nfake dbghelp: debug text answered 1\n",
                          "fake dbghelp: action 1 answered 0\n", "- Callstack -\n",
                          "!crash_read_null+", "Exiting...\n"});
  EXPECT_EQ(r.err.find("SymRegisterCallback64(): GetLastError"), std::string::npos);
}

// Symbols are read for the modules the dump looks into, when it looks, not for every module of
// the process up front: the faulting frame is still named with its line.
TEST(CrashDump, SymbolsOfEachModuleAreLoadedWhenFirstNeeded) {
  RUN r = run_with_forwarding_dbghelp();
  ASSERT_TRUE(r.ended);
  const std::string tag = "fake dbghelp: set up with options 0x";
  size_t at = r.err.find(tag);
  ASSERT_NE(at, std::string::npos) << r.err;
  unsigned long options = strtoul(r.err.c_str() + at + tag.size(), nullptr, 16);
  EXPECT_EQ(options, 0x800B0231ul | 0x4ul) << std::hex << options;  // deferred loads added
  EXPECT_NE(r.err.find(", invading 1\n", at), std::string::npos);
  size_t frame = r.err.find("!crash_read_null+", r.err.find("- Callstack -"));
  ASSERT_NE(frame, std::string::npos) << r.err;
  std::string where = "crash_app.cpp:" + std::to_string(marker_line("CRASH_READ_LINE")) + ")";
  EXPECT_NE(r.err.substr(frame, r.err.find('\n', frame) - frame).find(where), std::string::npos);
}

TEST(CrashDump, ClientAppHeaderShowsDirectoriesButNoSecret) {
  std::string dir = fresh_dir();
  std::ofstream(dir + "\\init_data.xml")
      << "<app_init_data>\n<authenticator>auth_4f1c9e</authenticator>\n"
         "<tarvo_dir>C:\\client_data</tarvo_dir>\n<symstore>http://sym.example/store</symstore>\n"
         "<use_http_proxy/>\n<http_server_name>proxy.example</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n<http_user_passwd>pw_77a1</http_user_passwd>\n"
         "</app_init_data>\n";
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", 0x0227 | 0x1000);
  RUN r = run_app(std::string("read ") + flags, win_path(DIAG_CRASH_APP),
                  {"DIAG_TEST_SECRET=env_5d2b"}, dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"Dump Timestamp    : ", "\nInstall Directory : ",
                          "\nData Directory    : C:\\client_data\n",
                          "Project Symstore  : http://sym.example/store\n",
                          "srv*", "*http://sym.example/store", "Exiting...\n"});
  for (const char* secret : {"auth_4f1c9e", "pw_77a1", "env_5d2b", "proxy.example"}) {
    EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
  }
}

// A symbol-server library in the client's directory gets its four options in order, with the
// proxy from init_data.xml; its callback answers trace and event actions; the search path is
// built from the directories, both environment variables and the two server entries.
TEST(CrashDump, SymbolServerOptionsCallbackAndSearchPath) {
  std::string dir = fresh_dir();
  std::ofstream(dir + "\\init_data.xml")
      << "<app_init_data>\n<tarvo_dir>" << win_path(DIAG_FAKE_SYMSRV_DIR)
      << "</tarvo_dir>\n<symstore>http://sym.example/store</symstore>\n<use_http_proxy/>\n"
         "<http_server_name>proxy.example</http_server_name>\n"
         "<http_server_port>3128</http_server_port>\n</app_init_data>\n";
  PRIVATE_PROGRAM app(dir, "symsrv");  // the executable's directory is then the run directory
  char flags[16];
  snprintf(flags, sizeof flags, "0x%x", 0x0227 | 0x1000);
  RUN r = run_app(std::string("read ") + flags, app.exe,
                  {"_NT_SYMBOL_PATH=Z:\\nt_symbols", "_NT_ALT_SYMBOL_PATH=Z:\\nt_alt_symbols"},
                  dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  std::string lib_dir = win_path(DIAG_FAKE_SYMSRV_DIR);
  expect_in_order(r.err, {
      "LoadLibraryA( " + lib_dir + "\\dbghelp.dll ): GetLastError = ",
      "Loaded Library    : dbghelp.dll\n",
      "Loaded Library    : " + lib_dir + "\\symsrv.dll\n",
      "Loaded Library    : version.dll\n",
      "fake symsrv: option 0x400\n",
      "fake symsrv: option 0x1\n",
      "SSRVDEBUG: trace from the server\n",
      "SSRVINFO: event of severity 0\nfake symsrv: event 0 answered 1\n",
      "SSRVPROB: event of severity 1\nfake symsrv: event 1 answered 1\n",
      "SSRVATTN: event of severity 2\nfake symsrv: event 2 answered 1\n",
      // Severity 4 prints nothing but is still answered.
      "SSRVFATAL: event of severity 3\nfake symsrv: event 3 answered 1\n"
      "fake symsrv: event 4 answered 1\n",
      "fake symsrv: action 2 answered 0\n",
      "fake symsrv: option 0x20\n",
      "fake symsrv: option 0x1000\nfake symsrv: proxy 'proxy.example:3128'\n"
      "SymbolServerSetOptions(): Register Proxy Failed, GetLastError = 4321\n",
      "Debugger Engine   : ",
      "Exiting...\n"});
  // srcsrv.dll is nowhere: tried in the client's directory, then by name.
  EXPECT_NE(r.err.find("LoadLibraryA( srcsrv.dll ): GetLastError = "), std::string::npos);
  for (const char* failed : {"Register Trace Failed", "Register Callback Failed",
                             "Register Unattended Failed"}) {
    EXPECT_EQ(r.err.find(failed), std::string::npos) << failed;
  }
  std::string cache = dir + "\\symbols";
  std::string path = dir + ";" + dir + ";Z:\\nt_symbols;Z:\\nt_alt_symbols;srv*" + cache + "*" +
                     public_symbol_server + ";srv*" + cache + "*http://sym.example/store\n";
  EXPECT_NE(r.err.find("Symbol Search Path: " + path), std::string::npos) << r.err;
}

TEST(CrashDump, ApplicationSignalHandlersComeFirst) {
  RUN r = run_app("sigfpe");  // one-shot handler: the retried division reaches the dump
  EXPECT_EQ(r.exit_code, 0xC0000094u);
  expect_in_order(r.err, {"app: handler called with 8\n", "Unhandled Exception Detected...",
                          "Exiting...\n"});
  EXPECT_EQ(count_of(r.err, "app: handler called"), 1u);

  r = run_app("sigfpe_ignored");
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_NE(r.err.find("app: resumed"), std::string::npos);
  EXPECT_EQ(r.err.find("Unhandled Exception"), std::string::npos);

  r = run_app("sigill_twice");  // registered again after each call
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(count_of(r.err, "app: handler called with 4\n"), 2u);
  EXPECT_NE(r.err.find("app: resumed"), std::string::npos);
}

int signal_calls = 0;
void count_signal(int) { signal_calls++; }

// The x87 unit's rounding control (0 is to nearest), which a reset of the unit puts back.
int x87_rounding() {
  unsigned short control;
  asm volatile("fnstcw %0" : "=m"(control));
  return (control >> 10) & 3;
}

// In this process: Wine ends a program on an unhandled Ctrl+C exit code before any filter
// sees it, so the SIGINT rows can only be shown here.
TEST(SignalDispatch, DispositionDecidesWhetherTheFaultResumes) {
  typedef void (*HANDLER)(int);
  struct CASE {
    DWORD code;
    int sig;
    HANDLER disposition;
    bool handled;
    int calls;
    HANDLER after;
    bool fpu_reset;  // float codes that resume reset the floating-point unit
  } cases[] = {
      {0xC000013A, SIGINT, SIG_IGN, true, 0, SIG_IGN, false},
      {0xC000013A, SIGINT, count_signal, true, 1, count_signal, false},  // registered again
      {0xC000013A, SIGINT, SIG_DFL, false, 0, SIG_DFL, false},
      {0xC000001D, SIGILL, count_signal, true, 1, count_signal, false},
      {0xC0000094, SIGFPE, count_signal, true, 1, SIG_DFL, false},  // one-shot
      {0xC0000094, SIGFPE, SIG_IGN, true, 0, SIG_IGN, false},       // integer: no reset
      {0xC000008E, SIGFPE, count_signal, true, 1, SIG_DFL, true},
      {0xC0000090, SIGFPE, SIG_IGN, true, 0, SIG_IGN, true},
      {0xC0000090, SIGFPE, SIG_DFL, false, 0, SIG_DFL, false},
      {0xC0000005, SIGSEGV, SIG_IGN, false, 0, SIG_IGN, false},  // an ignored SIGSEGV crashes
      {0xC00000FD, SIGSEGV, count_signal, true, 1, SIG_DFL, false},
      {0x80000003, SIGINT, count_signal, false, 0, count_signal, false},  // not a signal's code
  };
  for (const CASE& c : cases) {
    EXCEPTION_RECORD record;
    ZeroMemory(&record, sizeof record);
    record.ExceptionCode = c.code;
    EXCEPTION_POINTERS info = {&record, nullptr};
    signal(c.sig, c.disposition);
    signal_calls = 0;
    _controlfp(_RC_UP, _MCW_RC);  // a setting the reset puts back to round-to-nearest
    EXPECT_EQ(diagnostics_dispatch_signal(&info), c.handled) << std::hex << c.code;
    EXPECT_EQ(x87_rounding() == 0, c.fpu_reset) << std::hex << c.code;
    _fpreset();
    EXPECT_EQ(signal_calls, c.calls) << std::hex << c.code;
    EXPECT_TRUE(signal(c.sig, SIG_DFL) == c.after) << std::hex << c.code;
  }
}

TEST(CrashDump, ShutdownStopsTheMonitorsAndTheProcessEndsNormally) {
  RUN r = run_app("shutdown");
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_NE(r.err.find("app: after shutdown"), std::string::npos);
}

// Per-program Windows version under Wine: an XP-like system takes the system-information source.
TEST(CrashDump, SystemInformationSourceFillsStatesAndCounters) {
  std::string dir = fresh_dir();
  PRIVATE_PROGRAM app(dir, "xp");
  app.set("", "Version", "winxp");
  RUN r = run_app("thread", app.exe, {}, dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_full_dump(r);
  // Wine fills counters and times from this source but leaves thread states and priorities 0.
  EXPECT_EQ(r.err.find("VirtualSize: 0,"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("WorkingSetSize: 0,"), std::string::npos);
  EXPECT_NE(r.err.find("PeakWorkingSetSize: "), std::string::npos);
}

// NT 4 takes the system-information source without I/O counters. Wine keeps its newer record
// layout whatever version it reports, so the thread records are not where NT 4 has them: the
// dump must then show only threads that are really the program's, never made-up ones.
TEST(CrashDump, NtFourTakesTheSystemInformationSourceWithoutIoCounters) {
  std::string dir = fresh_dir();
  PRIVATE_PROGRAM app(dir, "nt4");
  app.set("", "Version", "nt40");
  RUN r = run_app("thread", app.exe, {}, dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0xC0000005u);
  expect_in_order(r.err, {"- I/O Operations Counters -\nRead: 0, Write: 0, Other 0\n\n"
                          "- I/O Transfers Counters -\nRead: 0, Write: 0, Other 0\n\n",
                          "*** Dump of thread ID ", "!crash_read_null+", "Exiting...\n"});
  EXPECT_EQ(r.err.find("VirtualSize: 0,"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("VirtualSize: -"), std::string::npos);  // sizes print unsigned
  std::set<unsigned long> app_ids = app_thread_ids(r), dumped = dumped_thread_ids(r.err);
  ASSERT_FALSE(dumped.empty());
  for (unsigned long id : dumped) EXPECT_EQ(app_ids.count(id), 1u) << "not a thread of it: " << id;
}

// The 95 family: snapshot source, and the diagnostics key is read under HKEY_LOCAL_MACHINE.
TEST(CrashDump, WindowsNinetyFiveReadsTheMachineKeyAndTakesSnapshots) {
  std::string dir = fresh_dir();
  PRIVATE_PROGRAM app(dir, "w95");
  app.set("", "Version", "win95");
  PRIVATE_REGISTRY user("w95user"), machine("w95machine");
  ASSERT_TRUE(user.set_diagnostics_value("CaptureMessages", 0));
  ASSERT_TRUE(machine.set_diagnostics_value("CaptureMessages", 1));
  RUN r = run_app("few_messages", app.exe,
                  {"DIAG_TEST_HKCU=" + user.root, "DIAG_TEST_HKLM=" + machine.root}, dir);
  ASSERT_TRUE(r.ended);
  EXPECT_EQ(r.exit_code, 0x80000003u);
  expect_full_dump(r);
  expect_in_order(r.err, {"VirtualSize: 0, PeakVirtualSize: 0\n", "(state: Initialized)",
                          "*** Debug Message Dump ****\n", "] first message\n",
                          "] second message\n", "Exiting...\n"});
  // And the same settings the other way round under an NT-family version: nothing captured.
  PRIVATE_PROGRAM nt(dir, "w95nt");
  r = run_app("few_messages", nt.exe,
              {"DIAG_TEST_HKCU=" + user.root, "DIAG_TEST_HKLM=" + machine.root}, fresh_dir());
  EXPECT_EQ(r.exit_code, 0x80000003u);
  EXPECT_NE(r.err.find("*** Debug Message Dump ****\n\n\n"), std::string::npos) << r.err;
}

TEST(CrashDump, SnapshotSourceShowsDefaultsOnNewerSystems) {
  RUN r = run_app("thread");
  EXPECT_EQ(count_of(r.err, "(state: Initialized)"), 3u);
  EXPECT_EQ(count_of(r.err, "Status: Base Priority: Normal, Priority: Normal, , Kernel Time: "),
            3u);
  EXPECT_NE(r.err.find("VirtualSize: 0, PeakVirtualSize: 0\n"), std::string::npos);
}

TEST(CrashDump, CapturedDebugMessagesKeepTheLastFifty) {
  PRIVATE_REGISTRY registry("messages");
  ASSERT_TRUE(registry.set_diagnostics_value("CaptureMessages", 1));
  RUN r = run_app("messages", win_path(DIAG_CRASH_APP), {"DIAG_TEST_HKCU=" + registry.root});
  ASSERT_TRUE(r.ended);
  expect_full_dump(r);
  size_t at = r.err.find("*** Debug Message Dump ****\n");
  std::string section = r.err.substr(at);
  EXPECT_EQ(section.find("] message 1\n"), std::string::npos) << section;
  std::vector<std::string> order;
  for (int i = 2; i <= 51; i++) order.push_back("] message " + std::to_string(i) + "\n");
  expect_in_order(section, order);
  EXPECT_EQ(count_of(section, "] message "), 50u);
  // "[DD-Mon-YYYY HH:MM:SS] text"
  size_t open = section.find('[');
  ASSERT_NE(open, std::string::npos);
  EXPECT_EQ(section[open + 3], '-');
  EXPECT_EQ(section[open + 7], '-');
  EXPECT_EQ(section[open + 21], ']');
}

TEST(CrashDump, WithoutCaptureTheMessageSectionIsEmpty) {
  PRIVATE_REGISTRY registry("nocapture");
  ASSERT_TRUE(registry.set_diagnostics_value("CaptureMessages", 0));
  RUN r = run_app("messages", win_path(DIAG_CRASH_APP), {"DIAG_TEST_HKCU=" + registry.root});
  EXPECT_NE(r.err.find("\n*** Debug Message Dump ****\n\n\n*** Foreground Window Data ***"),
            std::string::npos)
      << r.err;
}

}  // namespace
