#include "client_sim/app_process.h"

#include <windows.h>

#include <vector>

#include "util/file_ops.h"
#include "platform/process_control.h"

int start_app(const std::string& program, const std::string& args, const std::string& dir,
              APP_PROCESS& app, std::string& err) {
  std::string line = "\"" + program + "\"";
  if (!args.empty()) line += " " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(program.c_str(), buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.c_str(), &si, &pi)) {
    DWORD e = GetLastError();
    err = "can't start " + program + " (error " + std::to_string(e) + ")";
    return static_cast<int>(e);
  }
  CloseHandle(pi.hThread);
  app.process = pi.hProcess;
  app.pid = pi.dwProcessId;
  return 0;
}

bool app_running(const APP_PROCESS& app) {
  return app.process && WaitForSingleObject(app.process, 0) == WAIT_TIMEOUT;
}

bool app_wait(const APP_PROCESS& app, double timeout, long& code) {
  if (!app.process) return false;
  if (WaitForSingleObject(app.process, static_cast<DWORD>(timeout * 1000)) != WAIT_OBJECT_0) return false;
  DWORD c = 0;
  if (!GetExitCodeProcess(app.process, &c)) c = 1;
  code = static_cast<long>(static_cast<int>(c));
  return true;
}

static int terminate_all(const std::vector<int>& pids) {
  int n = 0;
  for (int pid : pids) {
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) continue;
    if (TerminateProcess(h, 1)) {
      WaitForSingleObject(h, 5000);
      n++;
    }
    CloseHandle(h);
  }
  return n;
}

int kill_app_tree(APP_PROCESS& app) {
  if (!app.process) return 0;
  std::vector<int> below;
  get_descendants(static_cast<int>(app.pid), below);  // while the parent links still stand
  int n = 0;
  if (TerminateProcess(app.process, 1)) {
    WaitForSingleObject(app.process, 5000);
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
    auto it = table.find(p);
    if (it != table.end()) names += (names.empty() ? "" : " ") + std::string(it->second.image_name);
  }
  return terminate_all(below);
}

void close_app(APP_PROCESS& app) {
  if (app.process) CloseHandle(app.process);
  app.process = nullptr;
}

std::string find_program(const std::string& name) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(name.c_str(), sizeof(full), full, nullptr);
  if (n == 0 || n >= sizeof(full) || !is_file(full)) return "";
  return full;
}

std::string default_wrapper() {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof(self));
  if (n == 0 || n >= sizeof(self)) return "";
  std::string dir(self);
  dir = dir.substr(0, dir.find_last_of("\\/"));
  const char* candidates[] = {"\\wrapper.exe", "\\..\\wrapper\\wrapper.exe"};
  for (const char* c : candidates) {
    std::string p = find_program(dir + c);
    if (!p.empty()) return p;
  }
  return "";
}
