#include "util/mfile.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/error_codes.h"
#include "util/fopen_retry.h"

namespace {
const size_t initial_size = 65536;
const int format_limit = 100000;
}  // namespace

MFILE::MFILE() : buf(nullptr), len(0), f(nullptr), cap(0) {
  // A failed first allocation is not fatal: the first write allocates under the growth rule.
  buf = (char*)malloc(initial_size);
  if (buf) {
    cap = initial_size;
    buf[0] = 0;
  }
}

MFILE::~MFILE() {
  free(buf);
  if (f) fclose(f);  // the stream is ours once opened; the collected text is not flushed
}

int MFILE::open(const char* path, const char* mode) {
  f = fopen_retry(path, mode);
  if (!f) return ERR_FOPEN;
  if (!buf) {
    buf = (char*)malloc(initial_size);  // on failure the first write allocates instead
    if (buf) {
      cap = initial_size;
      len = 0;
      buf[0] = 0;
    }
  }
  return 0;
}

bool MFILE::grow(size_t n) {
  // len is a 32-bit count: anything that would pass it cannot be collected.
  if (n > (size_t)INT_MAX - 1 - (size_t)len) return false;
  size_t needed = (size_t)len + n + 1;
  if (!buf) {
    size_t size = needed > initial_size ? needed : initial_size;
    char* p = (char*)malloc(size);
    if (!p) return false;
    buf = p;
    cap = size;
    return true;
  }
  if (cap >= needed) return true;
  if (needed > SIZE_MAX / 2) return false;
  char* p = (char*)realloc(buf, needed * 2);
  if (!p) return false;
  buf = p;
  cap = needed * 2;
  return true;
}

int MFILE::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vprintf(format, args);
  va_end(args);
  return n;
}

int MFILE::vprintf(const char* format, va_list args) {
  // Measuring first gives the same count as formatting into a 100,000-byte buffer would, and
  // lets the text be formatted straight into place.
  va_list again;
  va_copy(again, args);
  int k = vsnprintf(nullptr, 0, format, args);
  if (k < 0 || k >= format_limit) {
    va_end(again);
    fprintf(stderr, "ERROR: buffer too small in MFILE::vprintf()\n");
    fprintf(stderr, "ERROR: format: %s\n", format);
    fprintf(stderr, "ERROR: k=%d, BUFSIZE=%d\n", k, format_limit);
    return -1;
  }
  if (!grow((size_t)k)) {
    va_end(again);
    fprintf(stderr, "ERROR: realloc() failed in MFILE::vprintf(); len %d n %d\n", len, k);
    return ERR_MALLOC;
  }
  vsnprintf(buf + len, (size_t)k + 1, format, again);
  va_end(again);
  len += k;
  return k;
}

size_t MFILE::write(const void* ptr, size_t size, size_t nitems) {
  bool fits = size == 0 || nitems <= SIZE_MAX / size;
  size_t n = fits ? size * nitems : 0;
  if (!fits || !grow(n)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::write(); len %d size %lu nitems %lu\n", len,
            (unsigned long)size, (unsigned long)nitems);
    return 0;
  }
  if (n) memcpy(buf + len, ptr, n);
  len += (int)n;
  buf[len] = 0;
  return nitems;
}

int MFILE::_putchar(char c) {
  if (!grow(1)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::_putchar(); len %d\n", len);
    return ERR_MALLOC;
  }
  buf[len++] = c;
  buf[len] = 0;
  return c;
}

int MFILE::puts(const char* text) {
  size_t n = strlen(text);
  if (!grow(n)) {
    fprintf(stderr, "ERROR: realloc() failed in MFILE::puts() len %d n %d\n", len, (int)n);
    return ERR_MALLOC;
  }
  memcpy(buf + len, text, n + 1);
  len += (int)n;
  return (int)n;
}

int MFILE::flush() {
  // Without a stream the text stays, rather than being thrown away unwritten.
  if (!f) return ERR_FWRITE;
  size_t n = len;
  size_t written = n ? fwrite(buf, 1, n, f) : 0;
  len = 0;
  if (buf) buf[0] = 0;
  if (written != n) return ERR_FWRITE;
  if (fflush(f)) return ERR_FFLUSH;
  return 0;
}

int MFILE::close() {
  int retval = 0;
  if (f) {
    retval = flush();
    if (fclose(f) && retval == 0) retval = ERR_FFLUSH;
    f = nullptr;
  }
  free(buf);
  buf = nullptr;
  len = 0;
  cap = 0;
  return retval;
}

void MFILE::take_buffer(char*& out_buf, int& out_len) {
  out_buf = buf;
  out_len = len;
  buf = nullptr;
  len = 0;
  cap = 0;
}
