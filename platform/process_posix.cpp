// The calling process as POSIX has it. Programs are started, and trees held, only on Windows:
// their command lines, handles and containers are that system's; here every start fails with
// ENOSYS and the operations on what was never started do nothing.
#include "platform/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>

void* open_child_stream(const std::string&, const char*) {
  errno = ENOSYS;
  return nullptr;
}
void close_child_stream(void*) {}

unsigned long process_start(const SPAWN_DESC&, PROCESS&) { return ENOSYS; }
bool process_running(const PROCESS&) { return false; }
bool process_wait(const PROCESS&, double) { return false; }
unsigned long process_exit_code(const PROCESS&, int&) { return ENOSYS; }
bool process_terminate(const PROCESS&, int) { return false; }
void process_close(PROCESS& process) {
  process.handle = nullptr;
  process.thread = nullptr;
}

unsigned long tree_start(const SPAWN_DESC&, PROCESS_TREE&, unsigned long& container_error) {
  container_error = 0;
  return ENOSYS;
}
bool tree_poll_end(const PROCESS_TREE&, int&, unsigned long& code_error) {
  code_error = 0;
  return false;
}
void tree_sample(PROCESS_TREE&) {}
void tree_suspend(PROCESS_TREE&, bool) {}
void tree_resume(PROCESS_TREE&, bool) {}
void tree_end(PROCESS_TREE&) {}
void tree_close(PROCESS_TREE& tree) { process_close(tree.main); }

int command_interpreter_path(std::string&) { return -1; }

std::string windows_directory() { return ""; }

bool process_id_terminate(int pid, int exit_code, double) {
  (void)exit_code;  // a signal ends it; the status is the signal's
  return pid > 0 && kill(pid, SIGKILL) == 0;
}

std::string process_command_line_utf8() {
  std::string line;
  if (FILE* f = fopen("/proc/self/cmdline", "rb")) {
    int c;
    while ((c = fgetc(f)) != EOF) line += c ? static_cast<char>(c) : ' ';
    fclose(f);
    if (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return line;
}

std::string current_program_path() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || n >= (ssize_t)sizeof path) return "";
  return std::string(path, (size_t)n);
}

unsigned long current_process_id() { return static_cast<unsigned long>(getpid()); }
// No handle stands for the process here; clock.h's process times refuse every handle.
void* current_process_handle() { return nullptr; }
// Only ever lowered: raising a priority back takes a privilege here.
bool set_current_process_priority(SPAWN_PRIORITY priority) {
  if (priority == SPAWN_NORMAL_PRIORITY) return getpriority(PRIO_PROCESS, 0) <= 0;
  return setpriority(PRIO_PROCESS, 0, 19) == 0;
}
void suppress_error_dialogs() {}
void terminate_current_process(int status) { _exit(status); }
void raise_breakpoint() { raise(SIGTRAP); }

WATCH_OPEN watch_open_outcome(unsigned long open_error) {
  return open_error == EPERM ? WATCH_DENIED : WATCH_GONE;
}

// No handle holds a process here: the id stands for it, checked each time.
WATCH_OPEN process_watch_open(int pid, void*& handle) {
  handle = nullptr;
  if (pid <= 0) return WATCH_GONE;
  if (kill(pid, 0) != 0) return watch_open_outcome((unsigned long)errno);
  handle = reinterpret_cast<void*>(static_cast<intptr_t>(pid));
  return WATCH_HELD;
}

bool process_watch_ended(void* handle) {
  if (!handle) return true;
  return kill((pid_t)reinterpret_cast<intptr_t>(handle), 0) != 0 && errno == ESRCH;
}

void process_watch_close(void*& handle) { handle = nullptr; }
