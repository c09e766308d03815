/*
 * Plays the client for a real wrapper process. prepare names and creates the slot directory, maps
 * the shared area and writes init_data.xml; start then launches the wrapper in that directory, so
 * prepare has to come first. From then on control messages, heartbeats and status reports pass
 * through the mapped area, while waiting and killing work on the process handle and pid that start
 * stored. The timed waits poll against a deadline taken from ticks(). The destructor ends what
 * still runs before it unmaps the area and clears the directory.
 */
#include "tests/e2e/scenario.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "runtime/init_data.h"
#include "runtime/shared_area.h"
#include "util/file_ops.h"
#include "platform/process_control.h"
#include "util/str_util.h"
#include "util/xml_reader.h"
#include "util/test_dir.h"

// Numbers the slots of this process; the process id in the names keeps test programs that run side
// by side apart.
static std::atomic<int> slot_counter{0};

static double ticks() { return GetTickCount() / 1000.0; }

void pause_seconds(double seconds) { Sleep((DWORD)(seconds * 1000)); }

std::string task_app() { return TASK_APP_EXE; }

// Nothing is escaped: both strings land in the XML as they are, so a caller writes & or < as an
// entity, and more can hold further elements of the task.
std::string task_of(const std::string& command_line, const std::string& more) {
  return "<application>" + task_app() + "</application><command_line>" + command_line +
         "</command_line>" + more;
}

std::string job_of(const std::vector<std::string>& tasks, const std::string& extra) {
  std::string text = "<?xml version=\"1.0\"?>\n<job_desc>\n";
  for (const std::string& t : tasks) text += "  <task>" + t + "</task>\n";
  return text + extra + "</job_desc>\n";
}

bool pid_alive(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, (DWORD)pid);
  if (!h) return false;
  DWORD code = 0;
  // An ended process can still be opened while somebody holds a handle to it, so the exit code
  // decides, not the successful open.
  bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
}

bool all_gone(const std::vector<int>& pids, double timeout_seconds) {
  double end = ticks() + timeout_seconds;
  for (;;) {
    bool any = false;
    for (int p : pids) any = any || pid_alive(p);
    // The check comes before the clock, so a timeout of 0 still looks once, and an empty list is
    // true at once.
    if (!any) return true;
    if (ticks() > end) return false;
    Sleep(50);
  }
}

double cpu_of(int pid) { return process_cpu_seconds(pid); }

// The whole file with carriage returns dropped; "" when missing.
static std::string read_text_file(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; i++) {
      if (buf[i] != '\r') text += buf[i];
    }
  }
  fclose(f);
  return text;
}

SCENARIO::SCENARIO() {}

SCENARIO::~SCENARIO() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      // TerminateProcess ends the wrapper alone. Its descendants are listed while it still runs
      // and ended after it, when it can start no more.
      std::vector<int> below = descendants();
      TerminateProcess(process_, 1);
      terminate_processes(below);
    }
    // Termination completes asynchronously; files the wrapper had open could not be deleted below
    // before it is really gone.
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
  }
  if (mapping_) detach_segment(mapping_, area);
  // A failed scenario keeps its slot for a look; a passed one leaves nothing behind.
  if (!dir.empty() && !testing::Test::HasFailure() && clean_out_dir(dir.c_str()) == 0) {
    remove_dir(dir.c_str());
    DeleteFileA(console_path().c_str());
  }
}

std::string SCENARIO::path(const char* name) const { return dir + "\\" + name; }

std::string SCENARIO::console_path() const { return dir + ".console"; }

std::string SCENARIO::console() const { return read_text_file(console_path()); }

bool SCENARIO::prepare(const SLOT_SETTINGS& s) {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  int n = ++slot_counter;
  char name[96];
  // The third slot of process 4120 becomes e2e_slot_4120_3 below the current directory.
  snprintf(name, sizeof name, "e2e_slot_%lu_%d", GetCurrentProcessId(), n);
  dir = std::string(cwd) + "\\" + name;
  make_empty_dir(dir);
  DeleteFileA(console_path().c_str());
  snprintf(name, sizeof name, "e2e_%lu_%d_%lu", GetCurrentProcessId(), n, GetTickCount());
  std::string comm = name;
  if (s.create_segment) {
    void* base = nullptr;
    // The segment's name carries the "shm_" prefix; comm_obj_name in init_data.xml is the same
    // name without it.
    mapping_ = create_segment(("shm_" + comm).c_str(), SHARED_AREA_SIZE, &base, true);
    if (!mapping_) return false;
    area = (SHARED_AREA*)base;
    area->clear_all();
  }
  if (!s.write_init_data) return true;
  static APP_INIT_DATA data;  // large; tests prepare one slot at a time
  // Being static, data still holds the previous slot's values here.
  data.clear();
  strlcpy(data.comm_obj_name, comm.c_str(), sizeof data.comm_obj_name);
  strlcpy(data.project_dir, s.project_dir.c_str(), sizeof data.project_dir);
  // Any negative value selects this process; zero and above are written as given.
  data.client_pid = s.client_pid < 0 ? (int)GetCurrentProcessId() : s.client_pid;
  data.checkpoint_period = 300;
  data.fraction_done_end = 1;
  FILE* f = fopen(path("init_data.xml").c_str(), "w");
  if (!f) return false;
  int rc = write_init_data_file(f, data);
  fclose(f);
  return rc == 0;
}

void SCENARIO::write_file(const char* name, const std::string& text) const {
  FILE* f = fopen(path(name).c_str(), "wb");
  if (!f) return;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string SCENARIO::read_file(const char* name) const { return read_text_file(path(name)); }

bool SCENARIO::exists(const char* name) const {
  return GetFileAttributesA(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool SCENARIO::start(const std::string& args) {
  // Starting again in the same slot is allowed. Closing the handle does not end the earlier
  // wrapper, so wait for it or kill it first.
  if (process_) {
    CloseHandle(process_);
    process_ = nullptr;
  }
  std::string line = std::string("\"") + WRAPPER_EXE + "\" " + args;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // Append access puts a second start's output after the first's. The sharing flags let console()
  // read the file while the wrapper writes.
  HANDLE out = CreateFileA(console_path().c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  // The handle reaches the wrapper by inheritance, so the caller must have made it inheritable.
  si.hStdInput = (HANDLE)std_in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi;
  BOOL created = CreateProcessA(nullptr, buf.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &si, &pi);
  CloseHandle(out);
  if (!created) return false;
  CloseHandle(pi.hThread);
  // While this handle stays open, Windows gives pid_ to no other process.
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

long SCENARIO::wait_exit(double timeout_seconds) {
  if (!process_) return NO_EXIT;
  if (WaitForSingleObject(process_, (DWORD)(timeout_seconds * 1000)) != WAIT_OBJECT_0) {
    return NO_EXIT;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  // Codes from 0x80000000 up come out negative: 0xFFFFFFFF is returned as -1. The handle stays
  // open, so the call can be repeated.
  return (long)code;
}

bool SCENARIO::kill_wrapper() {
  if (!process_) return false;
  bool ok = TerminateProcess(process_, 1) && WaitForSingleObject(process_, 5000) == WAIT_OBJECT_0;
  return ok;
}

bool SCENARIO::kill_tree() {
  if (!process_) return false;
  set_process_suspended((int)pid_, false);
  std::vector<int> tree = descendants();
  if (!kill_wrapper()) return false;
  terminate_processes(tree);
  return all_gone(tree, 10);
}

void list_below(const std::string& dir, const std::string& relative,
                std::vector<std::string>& out) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    // Following "." or ".." would recurse without end.
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    // A directory is listed before its contents: "a", then "a/b.txt". One that cannot be opened
    // adds nothing.
    out.push_back(rel);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) list_below(dir + "\\" + name, rel, out);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

std::vector<std::string> SCENARIO::names() const {
  std::vector<std::string> out;
  list_below(dir, "", out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<int> SCENARIO::descendants() const {
  std::vector<int> out;
  if (pid_) get_descendants((int)pid_, out);
  return out;
}

bool SCENARIO::send_control(const char* text) {
  if (!area) return false;
  double end = ticks() + 5;
  // A failed send is retried every 10 ms for about 5 seconds, whereas send_heartbeat tries once
  // and leaves a failure to the caller.
  while (!area->control_to_app.send(text)) {
    if (ticks() > end) return false;
    Sleep(10);
  }
  return true;
}

bool SCENARIO::send_heartbeat() {
  return area && area->heartbeat_to_app.send("<heartbeat/>");
}

STATUS_REPORT parse_status(const char* msg) {
  STATUS_REPORT r;
  // Stops at the first field not found: the later ones keep -1 and valid stays false.
  r.valid = find_double(msg, "<current_cpu_time>", r.cpu) &&
            find_double(msg, "<checkpoint_cpu_time>", r.checkpoint_cpu) &&
            find_double(msg, "<fraction_done>", r.fraction);
  return r;
}

std::vector<STATUS_REPORT> SCENARIO::collect_status(double seconds) {
  std::vector<STATUS_REPORT> out;
  double end = ticks() + seconds;
  char buf[SLOT_SIZE];
  while (ticks() < end) {
    // Reports that did not parse are kept too, with valid false. The loop runs its full time
    // whether or not anything arrives.
    if (area && area->status_from_app.receive(buf)) out.push_back(parse_status(buf));
    Sleep(20);
  }
  return out;
}

bool SCENARIO::wait_log(const char* text, double timeout_seconds) const {
  double end = ticks() + timeout_seconds;
  // Rereads the whole log each round; a log that does not exist yet reads as "" and is simply
  // waited for.
  while (log().find(text) == std::string::npos) {
    if (ticks() > end) return false;
    Sleep(50);
  }
  return true;
}

double own_cpu_of(int pid) {
  PROCESS_TABLE table;
  build_process_table(table);
  auto it = table.find(pid);
  // -1 tells a missing process from one that has used no time yet.
  if (it == table.end()) return -1;
  return it->second.user_seconds + it->second.kernel_seconds;
}
