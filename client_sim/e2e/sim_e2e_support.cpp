/*
 * Lets a test run client_sim.exe as a separate process and inspect what it printed and left on
 * disk. run_client_sim sends standard output and error to a numbered file beside the slots root,
 * waits, then reads that file back and takes the slot directory from it, so that read_file and
 * has_file can look inside. copy_dir_files and edit_file prepare a changed copy of a job
 * beforehand.
 */
#include "client_sim/e2e/sim_e2e_support.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#ifndef CLIENT_SIM_EXE
#define CLIENT_SIM_EXE "client_sim.exe"
#endif

// An absolute path such as /a/b becomes Z:\a\b, since Wine maps drive Z: to the Linux root; a
// relative one only gets its slashes turned.
std::string windows_path(const char* linux_path) {
  std::string p = linux_path[0] == '/' ? std::string("Z:") + linux_path : linux_path;
  for (char& c : p) c = c == '/' ? '\\' : c;
  return p;
}

std::string test_slots_root() {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof(cwd), cwd);
  return std::string(cwd) + "\\e2e_slots_" + std::to_string(GetCurrentProcessId());
}

// A file that can't be opened reads as empty text. Carriage returns are dropped, so searches for
// "\n" also match Windows line ends.
std::string read_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

bool has_file(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

SIM_RUN run_client_sim(const std::string& args, double timeout) {
  static int counter = 0;
  SIM_RUN run;
  std::string out_path = test_slots_root() + "_out" + std::to_string(++counter) + ".txt";
  // TRUE makes the handle inheritable, without which the child could not write to it.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return run;
  std::string line = std::string("\"") + windows_path(CLIENT_SIM_EXE) + "\" --slots-root \"" +
                     test_slots_root() + "\" --no-keys " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = si.hStdError = out;
  si.hStdInput = nullptr;
  PROCESS_INFORMATION pi;
  bool started = CreateProcessA(nullptr, buf.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(out);
  if (!started) return run;
  CloseHandle(pi.hThread);
  if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeout * 1000)) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    // DWORD is unsigned: a status of 4294967295 becomes -1 by way of int.
    run.exit_code = static_cast<long>(static_cast<int>(code));
    run.ended = true;
  } else {
    // After a time-out, ended stays false and exit_code -1, but the output written so far is still
    // read below.
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, 5000);
  }
  CloseHandle(pi.hProcess);
  run.output = read_file(out_path);
  size_t at = run.output.find("client_sim: slot ");
  if (at != std::string::npos) {
    size_t eol = run.output.find('\n', at);
    // 17 is the length of "client_sim: slot "; the slot is the rest of that line.
    run.slot = run.output.substr(at + 17, eol - at - 17);
  }
  return run;
}

bool copy_dir_files(const std::string& from, const std::string& to) {
  if (!CreateDirectoryA(to.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    ok = CopyFileA((from + "\\" + fd.cFileName).c_str(), (to + "\\" + fd.cFileName).c_str(), FALSE) && ok;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return ok;
}

bool edit_file(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_file(path);
  size_t at = text.find(from);
  if (at == std::string::npos) return false;
  // The search resumes behind the inserted text: replacing "--chunk-ms 150" by "--chunk-ms 1500"
  // would otherwise find its own result again and never end.
  for (; at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
  return n;
}
