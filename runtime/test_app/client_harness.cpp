#include "runtime/test_app/client_harness.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/init_data.h"
#include "runtime/shared_area.h"
#include "util/str_util.h"
#include "util/test_dir.h"

static std::atomic<int> client_counter{0};

static double ticks_now() { return GetTickCount() / 1000.0; }

void sleep_seconds(double seconds) { Sleep(static_cast<DWORD>(seconds * 1000)); }

// The search resumes after the whole match, so "aa" counts once in "aaa". The part must not be
// empty, or the position would never advance.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    n++;
  return n;
}

TEST_CLIENT::TEST_CLIENT() {}

TEST_CLIENT::~TEST_CLIENT() {
  if (process_) {
    if (running()) TerminateProcess(process_, 1);
    // TerminateProcess only starts the ending, so the wait gives the application up to five
    // seconds to be gone before the segment is detached.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (mapping_) detach_segment(mapping_, area);
}

bool TEST_CLIENT::prepare(const INIT_SETTINGS& s) {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof(cwd), cwd);
  int n = ++client_counter;
  char name[64];
  snprintf(name, sizeof(name), "slot_%lu_%d", GetCurrentProcessId(), n);
  dir = std::string(cwd) + "\\" + name;
  make_empty_dir(dir);
  // The tick count goes only into the segment's name, which is system-wide; the directory name
  // does without it and is emptied instead.
  snprintf(name, sizeof(name), "rtest_%lu_%d_%lu", GetCurrentProcessId(), n, GetTickCount());
  comm_obj_name = name;
  if (s.create_segment) {
    void* base = nullptr;
    mapping_ = create_segment(("shm_" + comm_obj_name).c_str(), SHARED_AREA_SIZE, &base, true);
    if (!mapping_) return false;
    area = static_cast<SHARED_AREA*>(base);
    area->clear_all();
  }
  // The directory and any requested segment are ready by now, so a test can start the application
  // with no init_data.xml.
  if (!s.write_init_data) return true;
  static APP_INIT_DATA data;  // large; one at a time is enough
  data.clear();
  strlcpy(data.comm_obj_name, comm_obj_name.c_str(), sizeof(data.comm_obj_name));
  // Only a negative pid means this process; 0 is written to the file as it is.
  data.client_pid = s.client_pid < 0 ? static_cast<int>(GetCurrentProcessId()) : s.client_pid;
  data.checkpoint_period = s.checkpoint_period;
  data.fraction_done_start = s.fraction_done_start;
  data.fraction_done_end = s.fraction_done_end;
  data.wu_cpu_time = s.wu_cpu_time;
  FILE* f = fopen(path("init_data.xml").c_str(), "w");
  if (!f) return false;
  int rc = write_init_data_file(f, data);
  fclose(f);
  return rc == 0;
}

static bool launch(const std::string& args, const char* cwd, PROCESS_INFORMATION& pi,
                   SECURITY_ATTRIBUTES* process_security = nullptr) {
  std::string line = std::string("\"") + TEST_APP_EXE + "\" " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof(si));
  si.cb = sizeof(si);
  return CreateProcessA(nullptr, buf.data(), process_security, nullptr, FALSE, 0, nullptr, cwd, &si,
                        &pi);
}

bool TEST_CLIENT::start(const std::string& args) {
  PROCESS_INFORMATION pi;
  if (!launch(args, dir.c_str(), pi)) return false;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

long TEST_CLIENT::wait_exit(double timeout_seconds) {
  if (!process_) return NO_EXIT;
  if (WaitForSingleObject(process_, static_cast<DWORD>(timeout_seconds * 1000)) != WAIT_OBJECT_0)
    return NO_EXIT;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // The cast brings back negative statuses: 0xFFFFFF3B becomes -197, as long has 32 bits on
  // Windows.
  return static_cast<long>(code);
}

bool TEST_CLIENT::running() {
  // A zero wait only polls. Unlike a look at the exit code, it can't mistake an application that
  // returned 259 (STILL_ACTIVE) for a running one.
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

bool TEST_CLIENT::read_memory(unsigned long address, void* out, unsigned long n) {
  SIZE_T got = 0;
  return process_ &&
         ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           out, n, &got) &&
         got == n;
}

// The slot is tried before the clock is checked, so even a zero timeout makes one attempt.
bool TEST_CLIENT::send(MESSAGE_SLOT& slot, const char* text, double timeout_seconds) {
  double end = ticks_now() + timeout_seconds;
  while (!slot.send(text)) {
    if (ticks_now() > end) return false;
    Sleep(10);
  }
  return true;
}

std::string TEST_CLIENT::receive(MESSAGE_SLOT& slot, double timeout_seconds) {
  double end = ticks_now() + timeout_seconds;
  char buf[SLOT_SIZE];
  while (!slot.receive(buf)) {
    if (ticks_now() > end) return "";
    Sleep(10);
  }
  return buf;
}

std::string TEST_CLIENT::fresh_message(MESSAGE_SLOT& slot, double timeout_seconds) {
  double end = ticks_now() + timeout_seconds;
  int received = 0;
  char buf[SLOT_SIZE];
  while (ticks_now() < end) {
    if (slot.receive(buf) && ++received == 2) return buf;
    Sleep(10);
  }
  return std::string();
}

std::string TEST_CLIENT::path(const char* name) const { return dir + "\\" + name; }

bool TEST_CLIENT::exists(const char* name) const {
  return GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool TEST_CLIENT::wait_file(const char* name, double timeout_seconds) const {
  double end = ticks_now() + timeout_seconds;
  while (!exists(name)) {
    if (ticks_now() > end) return false;
    Sleep(20);
  }
  return true;
}

// A file that can't be opened reads as empty, which lets wait_log() poll before stderr.txt exists.
std::string TEST_CLIENT::read(const char* name) const {
  std::string text;
  FILE* f = fopen(path(name).c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

std::string TEST_CLIENT::read_text(const char* name) const {
  std::string text = read(name), out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

bool TEST_CLIENT::wait_log(const char* text, double timeout_seconds) const {
  double end = ticks_now() + timeout_seconds;
  // The whole log is read again on each pass, with carriage returns removed, so a search text
  // ending in "\n" matches text-mode output.
  while (log().find(text) == std::string::npos) {
    if (ticks_now() > end) return false;
    Sleep(20);
  }
  return true;
}

unsigned long start_detached_app(const std::string& args) {
  PROCESS_INFORMATION pi;
  if (!launch(args, nullptr, pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

unsigned long start_unopenable_app(const std::string& args, void*& handle) {
  handle = nullptr;
  SECURITY_DESCRIPTOR sd;
  ACL acl;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !InitializeAcl(&acl, sizeof acl, ACL_REVISION) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE)) {
    return 0;
  }
  SECURITY_ATTRIBUTES sa = {sizeof sa, &sd, FALSE};
  PROCESS_INFORMATION pi;
  if (!launch(args, nullptr, pi, &sa)) return 0;
  CloseHandle(pi.hThread);
  handle = pi.hProcess;
  return pi.dwProcessId;
}

bool terminate_pid(unsigned long pid) {
  // SYNCHRONIZE is needed for the wait below, which makes true mean that the process has really
  // ended.
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (!h) return false;
  bool ok = TerminateProcess(h, 1) && WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ok;
}
