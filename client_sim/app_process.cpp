/*
 * Starts a program, watches it and ends it together with its descendants, and locates the wrapper
 * executable. start_app fills an APP_PROCESS with the handle and pid that the waiting and killing
 * calls rebuild into a PROCESS. The handle stays open until close_app, even after the process has
 * ended or been killed.
 */
#include "client_sim/app_process.h"

#include <vector>

#include "util/file_ops.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/process_control.h"

namespace {

const double END_WAIT_SECONDS = 5;

PROCESS as_process(const APP_PROCESS& app) {
  PROCESS p;
  p.handle = app.process;
  p.pid = app.pid;
  return p;
}

// Counts only the processes whose termination succeeded, so the result can be lower than the
// list's length.
int terminate_all(const std::vector<int>& pids) {
  int n = 0;
  for (int pid : pids) {
    if (process_id_terminate(pid, 1, END_WAIT_SECONDS)) n++;
  }
  return n;
}

}  // namespace

int start_app(const std::string& program, const std::string& args, const std::string& dir,
              APP_PROCESS& app, std::string& err) {
  SPAWN_DESC desc;
  desc.program = program;
  // The quotes keep a path with spaces as one argument; args is appended as it stands.
  desc.command_line = "\"" + program + "\"";
  if (!args.empty()) desc.command_line += " " + args;
  desc.work_dir = dir;
  PROCESS p;
  if (unsigned long e = process_start(desc, p)) {
    err = "can't start " + program + " (error " + std::to_string(e) + ")";
    return static_cast<int>(e);
  }
  app.process = p.handle;
  app.pid = p.pid;
  return 0;
}

bool app_running(const APP_PROCESS& app) { return process_running(as_process(app)); }

bool app_wait(const APP_PROCESS& app, double timeout, long& code) {
  PROCESS p = as_process(app);
  if (!p.handle || !process_wait(p, timeout)) return false;
  int c = 0;
  // An unreadable exit code counts as 1, so it can't pass for success.
  if (process_exit_code(p, c) != 0) c = 1;
  code = static_cast<long>(c);
  return true;
}

int kill_app_tree(APP_PROCESS& app) {
  if (!app.process) return 0;
  std::vector<int> below;
  get_descendants(static_cast<int>(app.pid), below);  // while the parent links still stand
  PROCESS p = as_process(app);
  int n = 0;
  if (process_terminate(p, 1)) {
    process_wait(p, END_WAIT_SECONDS);
    n++;
  }
  return n + terminate_all(below);
}

int end_leftovers(unsigned long pid, std::string& names) {
  std::vector<int> below;
  get_descendants(static_cast<int>(pid), below);
  PROCESS_TABLE table;
  build_process_table(table);
  names.clear();
  for (int p : below) {
    // Names must be collected before the processes are ended; a pid absent from the table is still
    // terminated, just not named.
    auto it = table.find(p);
    if (it != table.end()) names += (names.empty() ? "" : " ") + std::string(it->second.image_name);
  }
  return terminate_all(below);
}

void close_app(APP_PROCESS& app) {
  PROCESS p = as_process(app);
  process_close(p);
  // With the handle cleared, a later kill_app_tree returns 0 and app_wait returns false.
  app.process = nullptr;
}

std::string find_program(const std::string& name) {
  std::string full;
  if (!os_full_path(name.c_str(), full) || !is_file(full.c_str())) return "";
  return full;
}

std::string default_wrapper() {
  std::string dir = current_program_path();
  if (dir.empty()) return "";
  // For C:\sim\client_sim.exe this leaves C:\sim, so C:\sim\wrapper.exe is tried first.
  dir = dir.substr(0, dir.find_last_of("\\/"));
  const char* candidates[] = {"\\wrapper.exe", "\\..\\wrapper\\wrapper.exe"};
  for (const char* c : candidates) {
    std::string p = find_program(dir + c);
    if (!p.empty()) return p;
  }
  return "";
}
