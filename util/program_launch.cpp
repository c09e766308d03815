#include "util/program_launch.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "util/error_codes.h"
#include "util/str_util.h"
#include "platform/clock.h"
#include "platform/system.h"

namespace {

const size_t COMMAND_LINE_BYTES = 1024;

// false when the joined line would not fit.
bool join_arguments(int argc, const char* const argv[], char* line, size_t size) {
  line[0] = 0;
  for (int i = 0; i < argc; i++) {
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
  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  ZeroMemory(&info, sizeof info);
  if (!CreateProcessA(file, line, nullptr, nullptr, FALSE, 0, nullptr, dir, &startup, &info)) {
    char text[1024];
    system_error_text(GetLastError(), text, sizeof text);
    fprintf(stderr, "CreateProcess failed: '%s'\n", text);
    return -1;
  }
  CloseHandle(info.hThread);
  if (nsecs != 0) {
    tarvo_sleep(nsecs);
    if (WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0) {
      CloseHandle(info.hProcess);
      return -1;
    }
  }
  handle = info.hProcess;
  return 0;
}

bool kill_program(void* handle) { return TerminateProcess((HANDLE)handle, 0) != 0; }

int get_exit_status(void* handle) {
  WaitForSingleObject((HANDLE)handle, INFINITE);
  DWORD code;
  if (!GetExitCodeProcess((HANDLE)handle, &code)) return 1;
  return (int)code;
}

// The signalled state, not the exit code: 259 is a status a program can end with.
bool process_exists(void* handle) { return WaitForSingleObject((HANDLE)handle, 0) == WAIT_TIMEOUT; }
