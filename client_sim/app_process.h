// The application as the client sees it: a process started in the slot, its exit status, and
// the hard ways to end it.
#pragma once

#include <string>

struct APP_PROCESS {
  void* process = nullptr;  // Windows process handle
  unsigned long pid = 0;
};

// Starts "\"program\" args" in dir. 0, or the system error code with a message in err.
int start_app(const std::string& program, const std::string& args, const std::string& dir,
              APP_PROCESS& app, std::string& err);
bool app_running(const APP_PROCESS& app);
// Waits up to timeout seconds; the exit code read as a signed 32-bit value, or false if the
// process still runs.
bool app_wait(const APP_PROCESS& app, double timeout, long& code);
// Terminates the application and then every descendant it had (a power loss takes them all).
// Returns how many processes were ended.
int kill_app_tree(APP_PROCESS& app);
// Terminates processes the application left behind after its own end; how many, with their
// image names in names (blank-separated).
int end_leftovers(unsigned long pid, std::string& names);
void close_app(APP_PROCESS& app);

// The program's full path, or "" when it does not exist.
std::string find_program(const std::string& name);
// wrapper.exe beside the simulator, else in the build tree's wrapper directory; "" if neither.
std::string default_wrapper();
