#include "wrapper/wrapper_log.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/tarvo_api.h"

static bool to_slot_file = false;

void wrapper_log_to_slot(bool on) { to_slot_file = on; }

void wrapper_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  if (!to_slot_file) return;
  FILE* f = fopen("stderr.txt", "a");  // text mode, as the runtime's own stream
  if (!f) return;
  va_start(args, format);
  vfprintf(f, format, args);
  va_end(args);
  fclose(f);
}

void wrapper_note(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char prefix[256];
  wrapper_log("%s %s", log_prefix(prefix, sizeof prefix), text);
}

void wrapper_log_line(const char* line) { wrapper_note("%s\n", line); }
