// Starting one task or daemon: program path, command line, standard streams, environment, and
// the process tree at idle priority without a window.
#include <cstdio>

#include "runtime/logical_names.h"
#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/retry_window.h"
#include "platform/fs.h"
#include "platform/system.h"
#include "wrapper/launch_text.h"
#include "wrapper/slot_failure.h"
#include "wrapper/task.h"

// An empty name gives no stream; a failed open is reported and the launch goes on.
static void* open_stream(const std::string& logical, const char* mode, const char* field) {
  if (logical.empty()) return nullptr;
  std::string path;
  resolve_logical_name_str(logical.c_str(), path);
  void* h = open_child_stream(path, mode);
  if (!h) fprintf(stderr, "Error: startup_info.%s is NULL\n", field);
  return h;
}

static int report_failure(unsigned long error, const std::string& path,
                          const std::string& command, const std::string& exec_dir) {
  char text[1024];
  system_error_text(error, text, sizeof text);
  std::string hint = launch_failure_hint(error, path);
  if (!hint.empty()) fprintf(stderr, "%s\n", hint.c_str());
  fprintf(stderr, "can't run app: %s\n", text);
  fprintf(stderr, "Error: app_path is '%s'\n", path.c_str());
  fprintf(stderr, "Error: command is '%s'\n", command.c_str());
  fprintf(stderr, "Error: exec_dir is '%s'\n", exec_dir.c_str());
  return ERR_EXEC;
}

// The program created and its command line: the program itself, or the command interpreter
// for a batch file. 0, or -148 with the messages.
static int created_program(const std::string& path, const std::string& command,
                           SPAWN_DESC& spawn) {
  spawn.program = path;
  spawn.command_line = command;
  if (!is_batch_file(path)) return 0;
  if (command_interpreter_path(spawn.program)) {
    fprintf(stderr, "can't run app: the system directory, and so cmd.exe, was not found\n");
    fprintf(stderr, "Error: command is '%s'\n", command.c_str());
    return ERR_EXEC;
  }
  if (interpreter_command(command, spawn.command_line)) {
    fprintf(stderr, "can't run app: the command interpreter's command line does not fit %d "
            "bytes\n", (int)INTERPRETER_SIZE);
    fprintf(stderr, "Error: command is '%s'\n", command.c_str());
    return ERR_EXEC;
  }
  return 0;
}

// Without a file of its own a task reads the null device: it sees the end at once, where the
// client's own standard input could keep it waiting for ever.
static void open_streams(const TASK_DESC& desc, SPAWN_DESC& spawn) {
  spawn.set_streams = true;
  spawn.std_out = open_stream(desc.stdout_filename, "a", "hStdOutput");
  if (desc.stdin_filename.empty()) {
    spawn.std_in = open_child_stream("NUL", "r");
    if (!spawn.std_in) fprintf(stderr, "Error: startup_info.hStdInput (NUL) is NULL\n");
  } else {
    spawn.std_in = open_stream(desc.stdin_filename, "r", "hStdInput");
  }
  if (desc.stderr_filename.empty()) {
    spawn.std_err = open_child_stream("stderr.txt", "a");
    if (!spawn.std_err) fprintf(stderr, "Error: startup_info.hStdError is NULL\n");
  } else {
    spawn.std_err = open_stream(desc.stderr_filename, "a", "hStdError");
  }
}

// The child holds its own copies; ours would leak into later tasks.
static void close_streams(SPAWN_DESC& spawn) {
  close_child_stream(spawn.std_in);
  close_child_stream(spawn.std_out);
  close_child_stream(spawn.std_err);
}

// The wrapper's arguments onto command_line, when the task asks for them. 0, or -148 when a
// batch file would be given one that its interpreter would act on.
int TASK::append_arguments(const std::string& path, const WRAPPER_INPUTS& in) {
  if (!desc.append_cmdline_args || in.argc < 2) return 0;
  if (!is_batch_file(path)) {
    append_wrapper_args(command_line, in.argc, in.argv);
    return 0;
  }
  int refused = append_batch_args(command_line, in.argc, in.argv);
  if (refused == 0) return 0;
  char prefix[256];
  fprintf(stderr, "%s can't run app %s: argument %d (%.200s) holds a character the command "
          "interpreter acts on (& | < > ^ %% ! ( ) \" or a line end); a batch file is not "
          "given it\n", log_prefix(prefix, sizeof prefix), path.c_str(), refused,
          in.argv[refused]);
  return ERR_EXEC;
}

int TASK::launch(const WRAPPER_INPUTS& in) {
  if (!desc.fraction_done_filename.empty()) {
    tarvo_delete_file(desc.fraction_done_filename.c_str());
  }
  std::string path, why;
  if (program_path(desc.application, in.project_dir, path, &why)) {
    fprintf(stderr, "can't run app %.200s: %s\n", desc.application.c_str(), why.c_str());
    return ERR_EXEC;
  }
  char prefix[256];
  if (!file_exists(path.c_str())) {
    fprintf(stderr, "%s application %s missing\n", log_prefix(prefix, sizeof prefix),
            path.c_str());
    return LAUNCH_PROGRAM_MISSING;
  }
  if (int rc = append_arguments(path, in)) return rc;
  fprintf(stderr, "%s wrapper: running %s (%s)\n", log_prefix(prefix, sizeof prefix),
          path.c_str(), command_line.c_str());
  to_backslashes(path);
  std::string command = full_command(path, command_line);
  SPAWN_DESC spawn;
  // The failure lines name the task's own program path and full command either way.
  if (int rc = created_program(path, command, spawn)) return rc;
  spawn.work_dir = desc.exec_dir;
  spawn.environment = with_system_root(desc.setenv_list, windows_directory());
  spawn.priority = SPAWN_IDLE_PRIORITY;
  spawn.no_window = true;
  open_streams(desc, spawn);
  unsigned long container_error = 0;
  unsigned long error = tree_start(spawn, tree, container_error);
  // A scanner holding the program's image just copied into the slot: wait for it as for any
  // slot file, and a hold that outlasts the window is a temporary exit, not a failed job.
  if (error && os_error_is_busy((int)error)) {
    error = (unsigned long)retry_while_failing(
        [&] { return (int)tree_start(spawn, tree, container_error); });
  }
  close_streams(spawn);
  if (container_error) {
    fprintf(stderr, "%s wrapper: can't hold tasks in a job object (error %lu); their processes "
            "are followed through parent ids\n", log_prefix(prefix, sizeof prefix),
            container_error);
  }
  if (error) {
    int rc = report_failure(error, path, command, desc.exec_dir);
    return slot_file_failure_status((int)error, path.c_str(), rc);
  }
  launched = true;
  run_seconds = 0;
  is_suspended = false;
  return 0;
}
