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
  retry_in_window([&] {
    f = os_fopen_shared(path, mode);
    return f != nullptr;
  });
  return f;
}
