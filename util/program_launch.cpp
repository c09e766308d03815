#include "util/program_launch.h"

#include <cstdio>
#include <cstring>

#include "util/error_codes.h"
#include "util/str_util.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/system.h"

namespace {

const size_t COMMAND_LINE_BYTES = 1024;

// false when the joined line would not fit.
bool join_arguments(int argc, const char* const argv[], char* line, size_t size) {
  line[0] = 0;
  for (int i = 0; i < argc; i++) {
    // strlcat returns the length it needed, so a result equal to size already means a cut: 1023
    // characters and the terminator fill 1024 bytes.
    if (i > 0 && strlcat(line, " ", size) >= size) return false;
    if (strlcat(line, argv[i], size) >= size) return false;
  }
  return true;
}

}  // namespace

int run_program(const char* dir, const char* file, int argc, const char* const argv[],
                double nsecs, void*& handle) {
  char line[COMMAND_LINE_BYTES];
  if (!join_arguments(argc, argv, line, sizeof line)) {
    fprintf(stderr, "run_program: command line too long (more than %d characters)\n",
            (int)sizeof line - 1);
    return ERR_BUFFER_OVERFLOW;
  }
  SPAWN_DESC desc;
  if (file) desc.program = file;
  desc.command_line = line;
  if (dir) desc.work_dir = dir;
  PROCESS process;
  if (unsigned long err = process_start(desc, process)) {
    char text[1024];
    system_error_text(err, text, sizeof text);
    fprintf(stderr, "CreateProcess failed: '%s'\n", text);
    return -1;
  }
  if (nsecs != 0) {
    tarvo_sleep(nsecs);
    if (!process_running(process)) {
      process_close(process);
      return -1;
    }
  }
  handle = process.handle;
  return 0;
}

static PROCESS of_handle(void* handle) {
  PROCESS p;
  p.handle = handle;
  return p;
}

bool kill_program(void* handle) { return process_terminate(of_handle(handle), 0); }

int get_exit_status(void* handle) {
  PROCESS p = of_handle(handle);
  process_wait(p, -1);
  int code;
  if (process_exit_code(p, code) != 0) return 1;
  return code;
}

// The signalled state, not the exit code: 259 is a status a program can end with.
bool process_exists(void* handle) { return process_running(of_handle(handle)); }
