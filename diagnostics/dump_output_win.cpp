#include "diagnostics/dump_output.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

static volatile LONG progress = 0;

static const size_t chunk_room = 1024;
// For the rare line longer than a chunk (search path, long names). Shared, so it is taken with
// a bounded wait: its holder may be a thread that faulted or was suspended while formatting.
static char long_text[16384];
static volatile LONG long_text_busy = 0;

static void write_handle(const char* data, DWORD length) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (!h || h == INVALID_HANDLE_VALUE) return;
  // No seek: an appended stream's handle puts every write at the end by itself (see setup), and
  // a seek of our own would race with the stream's writes through the same handle.
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(h, data, length, &written, nullptr) || written == 0) return;
    data += written;
    length -= written;
  }
}

void dump_write_raw(const char* text, size_t length) {
  char out[2 * chunk_room];
  while (length > 0) {
    size_t n = 0, in = 0;
    for (; in < length && in < chunk_room; in++) {
      if (text[in] == '\n') out[n++] = '\r';
      out[n++] = text[in];
    }
    write_handle(out, (DWORD)n);
    text += in;
    length -= in;
  }
}

void dump_write(const char* text, size_t length) {
  dump_write_raw(text, length);
  InterlockedIncrement(&progress);
}

void dump_text(const char* text) {
  size_t n = 0;
  while (text[n]) n++;
  dump_write(text, n);
}

static bool take_long_text() {
  for (int i = 0; i < 200; i++) {
    if (InterlockedExchange(&long_text_busy, 1) == 0) return true;
    Sleep(1);
  }
  return false;
}

void dump_printf(const char* format, ...) {
  char line[chunk_room];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  if ((size_t)n < sizeof line) {
    dump_write(line, (size_t)n);
    return;
  }
  if (!take_long_text()) {  // cut rather than wait for a holder that may never come back
    dump_write(line, sizeof line - 1);
    return;
  }
  va_start(args, format);
  n = vsnprintf(long_text, sizeof long_text, format, args);
  va_end(args);
  if (n >= (int)sizeof long_text) n = (int)sizeof long_text - 1;
  if (n > 0) dump_write(long_text, (size_t)n);
  InterlockedExchange(&long_text_busy, 0);
}

void dump_line_start(DUMP_LINE& line) {
  line.length = 0;
  line.text[0] = 0;
}

void dump_line_add(DUMP_LINE& line, const char* format, ...) {
  size_t room = sizeof line.text - line.length;
  if (room <= 1) return;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line.text + line.length, room, format, args);
  va_end(args);
  if (n > 0) line.length += (size_t)n < room ? (size_t)n : room - 1;
}

void dump_line_end(DUMP_LINE& line) {
  dump_write(line.text, line.length);
  line.length = 0;
}

unsigned long dump_progress_count() { return (unsigned long)progress; }

void dump_note_progress() { InterlockedIncrement(&progress); }
