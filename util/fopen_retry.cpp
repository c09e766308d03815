#include "util/fopen_retry.h"

#include <sys/stat.h>

#include <cstring>

#ifdef _WIN32
#include <share.h>
#endif

#include "util/retry_window.h"

namespace {

// Another process may hold the file without sharing it; the runtime library's shared open
// denies nothing to the others.
FILE* open_shared(const char* path, const char* mode) {
#ifdef _WIN32
  return _fsopen(path, mode, _SH_DENYNO);
#else
  return fopen(path, mode);
#endif
}

// The 64-bit query on Windows, as the other file operations use: the plain one may refuse a
// file of more than 2 GiB.
bool path_exists(const char* path) {
#ifdef _WIN32
  struct _stati64 st;
  return _stati64(path, &st) == 0;
#else
  struct stat st;
  return stat(path, &st) == 0;
#endif
}

}  // namespace

FILE* fopen_retry(const char* path, const char* mode) {
  if (strchr(mode, 'r') && !path_exists(path)) return nullptr;  // reading a missing file: no retry
  FILE* f = fopen(path, mode);
  if (f) return f;
  retry_in_window([&] {
    f = open_shared(path, mode);
    return f != nullptr;
  });
  return f;
}
