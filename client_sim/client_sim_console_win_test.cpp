// The simulator at a real console: keys pressed there reach the job, and the progress line is
// redrawn in place. The console needs a desktop that shows windows, so the simulator runs under
// Wine's explorer with a virtual desktop (the test itself runs on a virtual X display).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "client_sim/e2e/sim_e2e_support.h"

namespace {

struct CONSOLE_RUN {
  bool ran = false;
  std::string result;  // the driver's first line, then the screen's rows
};

CONSOLE_RUN run_at_console(const std::string& keys, const std::string& sim_args) {
  CONSOLE_RUN run;
  std::string result_path = test_slots_root() + "_console.txt";
  DeleteFileA(result_path.c_str());
  std::string line = "explorer.exe /desktop=tarvo_keys_" + std::to_string(GetCurrentProcessId()) +
                     ",800x600 \"" + windows_path(CONSOLE_DRIVER_EXE) + "\" \"" + result_path +
                     "\" \"keys: s suspend\" " + keys + " -- \"" + windows_path(CLIENT_SIM_EXE) +
                     "\" --slots-root \"" + test_slots_root() + "\" " + sim_args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return run;
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, 240000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  run.result = read_file(result_path);
  run.ran = !run.result.empty();
  return run;
}

TEST(ClientSimConsole, KeysSuspendResumeAndQuitTheJobAndTheLineIsRedrawnInPlace) {
  CONSOLE_RUN run = run_at_console("2:s 4:r 6:q", "--job \"" + windows_path(EXAMPLE_JOB_DIR) + "\"");
  ASSERT_TRUE(run.ran) << "the console driver left no result";
  const std::string& screen = run.result;
  // echo 1: the simulator gave the console its line editing and echo back on its way out.
  EXPECT_EQ(0u, screen.find("attached 1 ready 1 exit 1 echo 1\n")) << screen;
  for (const char* said : {"client_sim: suspend at ", "client_sim: resume at ", "client_sim: quit at "})
    EXPECT_NE(std::string::npos, screen.find(said)) << said << "\n" << screen;
  EXPECT_EQ(3, count_of(screen, " s (key)\n")) << screen;
  EXPECT_NE(std::string::npos, screen.find("Exit status: 0: stopped without finishing")) << screen;
  // Redrawn in place, the progress line is left on the screen only where a message pushed it
  // down, never once per second.
  EXPECT_LE(count_of(screen, "\n[") + (screen.rfind("[", 0) == 0), 2) << screen;
}

}  // namespace
