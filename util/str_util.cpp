#include "util/str_util.h"

#include <cstring>

size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t len = strlen(src);
  if (size == 0) return len;
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  size_t dlen = strnlen(dst, size);
  size_t slen = strlen(src);
  if (dlen >= size) return dlen + slen;  // no terminator within size: leave it alone
  size_t room = size - dlen - 1;
  size_t n = slen < room ? slen : room;
  memcpy(dst + dlen, src, n);
  dst[dlen + n] = 0;
  return dlen + slen;
}

void trim_whitespace(char* text) {
  char* start = text;
  while (*start && is_white_byte((unsigned char)*start)) start++;
  size_t len = strlen(start);
  while (len > 0 && is_white_byte((unsigned char)start[len - 1])) len--;
  memmove(text, start, len);
  text[len] = 0;
}
