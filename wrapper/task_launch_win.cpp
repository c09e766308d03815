// Starting one task or daemon: program path, command line, standard streams, environment, and
// the process at idle priority without a window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/logical_names.h"
#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "platform/process_control.h"
#include "platform/system.h"
#include "wrapper/job_desc.h"
#include "wrapper/launch_text.h"
#include "wrapper/task_launch.h"

void* open_inheritable_file(const char* path, const char* mode) {
  SECURITY_ATTRIBUTES sa;
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = nullptr;
  sa.bInheritHandle = TRUE;
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string m(mode);
  if (m == "r") {
    h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, &sa, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (m == "w") {
    h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  } else if (m == "a") {
    // Append-only access: each write of a task or daemon lands at the end of the file, after
    // what the wrapper and the others wrote, never at a position fixed at launch.
    h = CreateFileA(path, FILE_GENERIC_WRITE & ~FILE_WRITE_DATA,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  }
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// An empty name gives no handle; a failed open is reported and the launch goes on.
static HANDLE open_stream(const std::string& logical, const char* mode, const char* field) {
  if (logical.empty()) return nullptr;
  std::string path;
  resolve_logical_name_str(logical.c_str(), path);
  HANDLE h = open_inheritable_file(path.c_str(), mode);
  if (!h) fprintf(stderr, "Error: startup_info.%s is NULL\n", field);
  return h;
}

static void close_streams(STARTUPINFOA& si) {
  HANDLE hs[3] = {si.hStdInput, si.hStdOutput, si.hStdError};
  for (HANDLE h : hs) {
    if (h) CloseHandle(h);
  }
}

// The command interpreter by its full path: a bare "cmd.exe" would be searched for in the
// current directory first, and a job's slot may hold a file of that name.
static int interpreter_path(std::string& out) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) return -1;
  out = std::string(dir) + "\\cmd.exe";
  return 0;
}

// Holds the new (still suspended) process in a job of its own. The first failure, as when the
// wrapper is itself in a job that cannot hold another, is logged once, and from then on the
// tasks' processes are found through their parent ids.
static void* put_in_job(HANDLE process) {
  static bool unavailable = false;
  if (unavailable) return nullptr;
  void* job = create_kill_on_close_job();
  unsigned long err = job ? assign_to_job(job, process) : GetLastError();
  if (job && err == 0) {
    track_job(job);
    return job;
  }
  if (job) CloseHandle((HANDLE)job);
  unavailable = true;
  char prefix[256];
  fprintf(stderr, "%s wrapper: can't hold tasks in a job object (error %lu); their processes "
          "are followed through parent ids\n", log_prefix(prefix, sizeof prefix), err);
  return nullptr;
}

static int report_failure(const std::string& path, const std::string& command,
                          const std::string& exec_dir) {
  char text[1024];
  system_error_text(GetLastError(), text, sizeof text);
  fprintf(stderr, "can't run app: %s\n", text);
  fprintf(stderr, "Error: app_path is '%s'\n", path.c_str());
  fprintf(stderr, "Error: command is '%s'\n", command.c_str());
  fprintf(stderr, "Error: exec_dir is '%s'\n", exec_dir.c_str());
  return ERR_EXEC;
}

int TASK::launch(int argc, char** argv) {
  if (!fraction_done_filename.empty()) tarvo_delete_file(fraction_done_filename.c_str());
  std::string path, why;
  if (program_path(application, macro_project_dir, path, &why)) {
    fprintf(stderr, "can't run app %.200s: %s\n", application.c_str(), why.c_str());
    return ERR_EXEC;
  }
  if (!file_exists(path.c_str())) {
    fprintf(stderr, "application %s missing\n", path.c_str());
    terminate_descendants();  // daemons already started must not outlive the wrapper
    exit(1);
  }
  if (append_cmdline_args && argc >= 2) append_wrapper_args(command_line, argc, argv);
  char prefix[256];
  fprintf(stderr, "%s wrapper: running %s (%s)\n", log_prefix(prefix, sizeof prefix),
          path.c_str(), command_line.c_str());
  to_backslashes(path);
  std::string command = full_command(path, command_line);
  // What is created: the program itself, or the command interpreter for a batch file. The
  // failure lines name the task's own program path and full command either way.
  std::string program = path, created_line = command;
  if (is_batch_file(path)) {
    if (interpreter_path(program)) {
      fprintf(stderr, "can't run app: the system directory, and so cmd.exe, was not found\n");
      fprintf(stderr, "Error: command is '%s'\n", command.c_str());
      return ERR_EXEC;
    }
    if (interpreter_command(command, created_line)) {
      fprintf(stderr, "can't run app: the command interpreter's command line does not fit %d "
              "bytes\n", (int)INTERPRETER_SIZE);
      fprintf(stderr, "Error: command is '%s'\n", command.c_str());
      return ERR_EXEC;
    }
  }

  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = open_stream(stdout_filename, "a", "hStdOutput");
  si.hStdInput = open_stream(stdin_filename, "r", "hStdInput");
  if (stderr_filename.empty()) {
    si.hStdError = open_inheritable_file("stderr.txt", "a");
    if (!si.hStdError) fprintf(stderr, "Error: startup_info.hStdError is NULL\n");
  } else {
    si.hStdError = open_stream(stderr_filename, "a", "hStdError");
  }
  std::vector<char> env;
  if (!setenv_list.empty()) env = build_environment_block(setenv_list);
  std::vector<char> line(created_line.begin(), created_line.end());
  line.push_back(0);

  PROCESS_INFORMATION pi;
  BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                           CREATE_NO_WINDOW | IDLE_PRIORITY_CLASS | CREATE_SUSPENDED,
                           env.empty() ? nullptr : env.data(),
                           exec_dir.empty() ? nullptr : exec_dir.c_str(), &si, &pi);
  DWORD err = GetLastError();
  close_streams(si);  // the child holds its own copies; ours would leak into later tasks
  if (!ok) {
    SetLastError(err);
    return report_failure(path, command, exec_dir);
  }
  // In its job before its first instruction, so that nothing it starts escapes.
  void* job = put_in_job(pi.hProcess);
  SetThreadPriority(pi.hThread, THREAD_PRIORITY_IDLE);
  if (ResumeThread(pi.hThread) == (DWORD)-1) {
    err = GetLastError();
    TerminateProcess(pi.hProcess, 0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    SetLastError(err);
    return report_failure(path, command, exec_dir);
  }
  process_handle = pi.hProcess;
  process_id = pi.dwProcessId;
  thread_handle = pi.hThread;
  job_handle = job;
  cpu_by_process = CPU_LEDGER();
  cpu_by_thread = CPU_LEDGER();
  double ignored;
  process_create_time = 0;
  handle_cpu_seconds(pi.hProcess, ignored, process_create_time);
  run_seconds = 0;
  is_suspended = false;
  return 0;
}
