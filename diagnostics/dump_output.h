// The crash path's own writer: text is formatted into buffers of its own and written straight to
// the standard-error handle, so it never waits for the runtime library's stream lock, which a
// faulting or suspended thread may hold. Every write, and every sign of life from the symbol
// libraries, counts as progress of the dump.
#pragma once

#include <cstddef>

// The formats are those of the runtime's own vsnprintf (C99, whichever compiler checks them).
#if defined(__clang__)
#define DUMP_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define DUMP_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#endif

// Line ends become "\r\n", as in the text-mode stream that setup opens.
void dump_write(const char* text, size_t length);
// The same write, for other writers that must go past the stream's lock: not counted as
// progress of a dump.
void dump_write_raw(const char* text, size_t length);
void dump_text(const char* text);
void dump_printf(const char* format, ...) DUMP_FORMAT(1, 2);

// A line assembled from pieces and written at once, so that no other writer's text lands inside
// it. Cut at its buffer.
struct DUMP_LINE {
  char text[8192];
  size_t length;
};
void dump_line_start(DUMP_LINE& line);
void dump_line_add(DUMP_LINE& line, const char* format, ...) DUMP_FORMAT(2, 3);
void dump_line_end(DUMP_LINE& line);

// Bumped by each write; a dump whose count stands still has stopped making progress.
unsigned long dump_progress_count();
void dump_note_progress();
