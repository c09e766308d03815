#include "util/fopen_retry.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <share.h>
#endif

namespace {

const double retry_window_s = 5.0;
const double max_wait_s = 2.0;

// Another process may hold the file without sharing it; the runtime library's shared open
// denies nothing to the others.
FILE* open_shared(const char* path, const char* mode) {
#ifdef _WIN32
  return _fsopen(path, mode, _SH_DENYNO);
#else
  return fopen(path, mode);
#endif
}

double elapsed_s(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

FILE* fopen_retry(const char* path, const char* mode) {
  if (strchr(mode, 'r')) {
    struct stat st;
    if (stat(path, &st) != 0) return nullptr;  // reading a missing file is not retried
  }
  FILE* f = fopen(path, mode);
  if (f) return f;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    double wait = (double)rand() / RAND_MAX * max_wait_s;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    f = open_shared(path, mode);
    if (f) return f;
    if (elapsed_s(start) >= retry_window_s) return nullptr;
  }
}
