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

  int open(const char* path, const char* mode);  // 0 or -108
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int vprintf(const char* format, va_list args);  // characters written, or -1
  size_t write(const void* ptr, size_t size, size_t nitems);
  int _putchar(char c);
  int puts(const char* text);  // appends text, no newline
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
