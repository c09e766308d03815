#include "util/fopen_retry.h"

#include <cstring>

#include "platform/fs.h"
#include "util/retry_window.h"

namespace {

// A status that cannot be read counts as absent, as a failed open would.
bool path_exists(const char* path) {
  OS_STAT st;
  return os_stat(path, st) && st.kind != OS_NONE;
}

}  // namespace

FILE* fopen_retry(const char* path, const char* mode) {
  if (strchr(mode, 'r') && !path_exists(path)) return nullptr;  // reading a missing file: no retry
  FILE* f = os_fopen(path, mode);
  if (f) return f;
  // Another process may hold the file without sharing it; the runtime library's shared open
  // denies nothing to the others.
  bool is_directory = false;
  OS_STAT st;
  if (os_stat(path, st)) is_directory = st.kind == OS_DIRECTORY;
  retry_while_failing(
      [&] {
        f = os_fopen_shared(path, mode);
        return f ? 0 : os_error_code();
      },
      !is_directory);
  return f;
}
