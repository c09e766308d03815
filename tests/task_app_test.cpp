// The task program is the fixture of many later tests; these pin down the behaviours those
// tests lean on.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/test_dir.h"
#include "tests/test_support.h"

namespace {

std::string task_app() { return windows_path_of(TASK_APP_PATH); }

// The process id keeps parallel test runs apart and the tag keeps one test's files apart. A
// leftover of that name is deleted, since an existing checkpoint would be resumed from.
std::string temp_path(const char* tag) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  std::string p = std::string(dir) + "tarvo_ta_" + std::to_string(GetCurrentProcessId()) + "_" + tag;
  DeleteFileA(p.c_str());
  return p;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

HANDLE open_inheritable(const std::string& path, bool write) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, &sa,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts task_app with args, standard input from in_path (or NUL) and standard output into
// out_path (or NUL). Returns the process handle.
HANDLE start(const std::string& args, const std::string& out_path = "NUL",
             const std::string& in_path = "NUL") {
  std::string line = "\"" + task_app() + "\" " + args;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = open_inheritable(in_path, false);
  si.hStdOutput = open_inheritable(out_path, true);
  si.hStdError = open_inheritable("NUL", true);
  PROCESS_INFORMATION pi;
  ZeroMemory(&pi, sizeof pi);
  BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // The child holds its own inherited copies. An output handle left open here would block the next
  // start on the same file, because it shares reading only.
  CloseHandle(si.hStdInput);
  CloseHandle(si.hStdOutput);
  CloseHandle(si.hStdError);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << line;
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD finish(HANDLE h) {
  // A code that no test expects, so a process that never started also fails the comparison in the
  // caller.
  DWORD code = 12345;
  if (!h) return code;
  if (WaitForSingleObject(h, 30000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "task did not end";
    TerminateProcess(h, 1);
  }
  GetExitCodeProcess(h, &code);
  CloseHandle(h);
  return code;
}

TEST(TaskApp, ActionsRunInOrderAndExitStopsTheRest) {
  std::string out = temp_path("order");
  EXPECT_EQ(finish(start("--stdout first --stdout second --exit 4 --stdout never", out)), 4u);
  // "\r\n" because the task's standard output is in text mode; files it opens in binary mode keep
  // "\n".
  EXPECT_EQ(read_file(out), "first\r\nsecond\r\n");
  DeleteFileA(out.c_str());
}

TEST(TaskApp, CrashesEndWithTheirExceptionCodes) {
  struct {
    const char* kind;
    DWORD code;
  } cases[] = {{"read", 0xC0000005}, {"write", 0xC0000005}, {"divide", 0xC0000094},
               {"stack", 0xC00000FD}, {"breakpoint", 0x80000003}};
  for (const auto& c : cases) {
    EXPECT_EQ(finish(start(std::string("--crash ") + c.kind)), c.code) << c.kind;
  }
}

TEST(TaskApp, CheckpointIsRewrittenAndResumedFrom) {
  std::string ck = temp_path("ck");
  std::string out = temp_path("ckout");
  EXPECT_EQ(finish(start("--checkpoint \"" + ck + "\" 0.4 0.2", out)), 0u);
  EXPECT_EQ(read_file(ck), "0.400\n");
  // No checkpoint existed at the first run, so no resume line may appear.
  EXPECT_EQ(read_file(out), "");

  // A hand-made checkpoint: from 0.3 two slices of 0.1 lead to 0.5.
  write_file(ck, "0.3\n");
  EXPECT_EQ(finish(start("--checkpoint \"" + ck + "\" 0.5 0.1", out)), 0u);
  EXPECT_EQ(read_file(out), "task_app: resumed at 0.3\r\n");
  EXPECT_EQ(read_file(ck), "0.500\n");
  DeleteFileA(ck.c_str());
  DeleteFileA(out.c_str());
}

TEST(TaskApp, FractionFileTakesEachValueInTurn) {
  std::string f = temp_path("frac");
  HANDLE h = start("--fraction \"" + f + "\" 0.4 0.25,0.5,0.75");
  std::vector<std::string> seen;
  // The 20 ms wait doubles as the polling interval, short against the 0.4 s each value stays.
  // Empty reads are skipped, as the file is emptied before each rewrite.
  while (h && WaitForSingleObject(h, 20) == WAIT_TIMEOUT) {
    std::string v = read_file(f);
    if (!v.empty() && (seen.empty() || seen.back() != v)) seen.push_back(v);
  }
  EXPECT_EQ(finish(h), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"0.25", "0.5", "0.75"}));
  DeleteFileA(f.c_str());
}

TEST(TaskApp, InfoRecordsArgumentsDirectoryEnvironmentAndInput) {
  std::string info = temp_path("info");
  std::string in = temp_path("stdin");
  write_file(in, "line one\nline two\n");
  // start passes no environment block, so the child gets a copy of this process's variables as
  // they are now.
  SetEnvironmentVariableA("TARVO_TASK_APP_PROBE", "probe value");
  EXPECT_EQ(finish(start("--info \"" + info + "\" extra", "NUL", in)), 2u)
      << "the unknown argument after --info must still fail";
  SetEnvironmentVariableA("TARVO_TASK_APP_PROBE", nullptr);
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string text = read_file(info);
  EXPECT_NE(text.find("arg 1 --info\narg 2 " + info + "\narg 3 extra\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(std::string("cwd ") + cwd + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("env TARVO_TASK_APP_PROBE=probe value\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin\nline one\nline two\n"), std::string::npos) << text;
  DeleteFileA(info.c_str());
  DeleteFileA(in.c_str());
}

TEST(TaskApp, WaitedChildAndOrphanLogTheirOwnCpu) {
  std::string cpu = temp_path("cpulog");
  std::string spawned = temp_path("spawned");
  // The child burns while its parent waits; the orphan's parent ends before the task returns.
  EXPECT_EQ(finish(start("--cpu-log \"" + cpu + "\" --spawn-log \"" + spawned +
                         "\" --spawn 1 1 cpu 0.3 --wait --orphan sleep 0.5")),
            0u);
  // The task, its waited child, the orphan's parent and, once it ends, the orphan.
  double sum = 0;
  int lines = 0;
  // finish does not wait for the orphan, which logs only when it exits, so the file is read again
  // for up to 200 x 50 ms = 10 s. Each pass rereads the whole log and must reset both totals.
  for (int tries = 0; tries < 200 && lines < 4; tries++, Sleep(50)) {
    std::istringstream log(read_file(cpu));
    double seconds;
    unsigned long pid;
    sum = 0;
    lines = 0;
    while (log >> pid >> seconds) {
      sum += seconds;
      lines++;
    }
  }
  EXPECT_EQ(lines, 4);
  // Below the 0.3 s asked for, because burn measures elapsed time and the processor time used can
  // be less.
  EXPECT_GT(sum, 0.2) << "the waited child's burn";
  std::istringstream tree(read_file(spawned));
  int edges = 0;
  for (unsigned long parent, child; tree >> parent >> child;) edges++;
  // Four processes but three edges: task to child, task to middle process, middle process to
  // orphan. Nobody logs the start of the task itself.
  EXPECT_EQ(edges, 3);
  DeleteFileA(cpu.c_str());
  DeleteFileA(spawned.c_str());
}

}  // namespace
