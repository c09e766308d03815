// Formatted output collected in memory and written to a stream in one piece.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

class MFILE {
 public:
  MFILE();
  ~MFILE();
  MFILE(const MFILE&) = delete;
  MFILE& operator=(const MFILE&) = delete;

  // When the buffer cannot grow, each writer below says so on standard error, leaves the text
  // as it was and returns its failure value: -101 (ERR_MALLOC), or 0 items for write.
  int open(const char* path, const char* mode);  // 0 or -108
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Characters written; -1 for an item longer than 99,999 characters; -101.
  int vprintf(const char* format, va_list args);
  size_t write(const void* ptr, size_t size, size_t nitems);  // nitems, or 0
  int _putchar(char c);  // c, or -101
  int puts(const char* text);  // appends text, no newline; its length, or -101
  int flush();                 // 0, -105 or -216
  int close();                 // 0
  // Hands the buffer (terminated) and its length to the caller, who then owns it (free()).
  void take_buffer(char*& out_buf, int& out_len);

  const char* text() const { return buf; }
  int length() const { return len; }
  size_t capacity() const { return cap; }

 private:
  bool grow(size_t n);  // room for n more bytes and a terminator

  char* buf;
  int len;
  FILE* f;
  size_t cap;
};
