/*
 * Writes local time and process id as "HH:MM:SS (pid):" into the caller's buffer. Reading,
 * converting and formatting the time follow in turn, and a step that fails leaves its own message
 * there instead.
 */
#include <cstdio>
#include <ctime>

#include "runtime/tarvo_api.h"
#include "util/str_util.h"

#ifdef _WIN32
#include <process.h>
static int own_pid() { return _getpid(); }
// msvcrt keeps localtime's result per thread.
static bool local_time(const time_t* t, struct tm* out) {
  struct tm* r = localtime(t);
  if (!r) return false;
  *out = *r;
  return true;
}
#else
#include <unistd.h>
static int own_pid() { return static_cast<int>(getpid()); }
static bool local_time(const time_t* t, struct tm* out) { return localtime_r(t, out) != nullptr; }
#endif

char* log_prefix(char* buffer, int size) {
  // Past this guard size is at least 1, so size - 1 is a valid index.
  if (!buffer || size <= 0) return buffer;
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    strlcpy(buffer, "time() failed", size);
    return buffer;
  }
  struct tm parts;
  if (!local_time(&now, &parts)) {
    strlcpy(buffer, "localtime() failed", size);
    return buffer;
  }
  char clock[256];
  if (strftime(clock, sizeof(clock), "%H:%M:%S", &parts) == 0) {
    strlcpy(buffer, "strftime() failed", size);
    return buffer;
  }
  if (snprintf(buffer, size, "%s (%d):", clock, own_pid()) < 0) {
    strlcpy(buffer, "sprintf() failed", size);
    return buffer;
  }
  // Ensures termination after a cut: with size 8, "12:34:56 (77):" ends up as "12:34:5".
  buffer[size - 1] = 0;
  return buffer;
}
