// The system questions where only the error text has a meaning: no sessions, registry or
// client data directory here.
#include "platform/system.h"

#include <errno.h>

#include <cstdio>
#include <cstring>

char* system_error_text(unsigned long code, char* buf, int size) {
  if (!buf || size <= 0) return buf;
  char text[256];
  // The GNU strerror_r returns the text, which may be in its own storage.
  const char* s = strerror_r((int)code, text, sizeof text);
  if (!s || !*s) {
    snprintf(buf, (size_t)size, "%s", "(unknown error)");
    return buf;
  }
  snprintf(buf, (size_t)size, "%s (0x%lx)", s, code);
  return buf;
}

unsigned long last_system_error() { return (unsigned long)errno; }

bool is_terminal_services_host() { return false; }
bool product_suite_has(const char*) { return false; }
bool is_remote_session() { return false; }
int enter_client_data_dir() { return -1; }
