#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "diagnostics/diagnostics.h"
#include "diagnostics/setup.h"
#include "util/error_codes.h"
#include "util/file_ops.h"

// Moves one append-mode file to its ".old" copy and starts it afresh.
static int rotate(FILE* stream, FILE*& file, double& size, const char* path,
                  const char* old_path) {
  if (!file) return ERR_FOPEN;
  fflush(file);
  copy_file(path, old_path);  // the runtime library opens files shared, so this reads
  file = nullptr;
  size = 0;
  file = diagnostics_reopen_stream(stream, path, "w");
  return file ? 0 : ERR_FOPEN;
}

int diagnostics_rotate_logs() {
  DIAG_STATE& s = diag_state;
  if ((s.flags & DIAG_STDERR_APPEND) && s.stderr_size > s.stderr_max) {
    int rc = rotate(stderr, s.stderr_file, s.stderr_size, s.stderr_path, s.stderr_old_path);
    if (rc) return rc;
  }
  if ((s.flags & DIAG_STDOUT_APPEND) && s.stdout_size > s.stdout_max) {
    int rc = rotate(stdout, s.stdout_file, s.stdout_size, s.stdout_path, s.stdout_old_path);
    if (rc) return rc;
  }
  return 0;
}

void diagnostics_trace(const char* format, ...) {
  DIAG_STATE& s = diag_state;
  if (!(s.flags & (DIAG_TRACE_TO_STDERR | DIAG_TRACE_TO_STDOUT))) return;
  char message[4096];  // per call: lines of two threads never share a buffer
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  char date[16], time_text[16];
  diagnostics_local_date_time(date, time_text);
  unsigned long thread = GetCurrentThreadId();
  if (s.flags & DIAG_TRACE_TO_STDERR) {
    int n = fprintf(stderr, "[%s %s] TRACE [%lu]: %s\n", date, time_text, thread, message);
    if (n > 0) s.stderr_size += n;
  }
  if (s.flags & DIAG_TRACE_TO_STDOUT) {
    int n = fprintf(stdout, "[%s %s] TRACE [%lu]: %s\n", date, time_text, thread, message);
    if (n > 0) s.stdout_size += n;
  }
}

void diagnostics_set_max_file_sizes(int32_t stdout_max, int32_t stderr_max) {
  if (stdout_max) diag_state.stdout_max = stdout_max;
  if (stderr_max) diag_state.stderr_max = stderr_max;
}
