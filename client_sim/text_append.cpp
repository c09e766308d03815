/*
 * Formats twice, first to measure the text and then into a buffer of that size; each pass needs
 * its own va_list.
 */
#include "client_sim/text_append.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void append_format(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int n = vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n > 0) {
    std::vector<char> buf(n + 1);
    vsnprintf(buf.data(), buf.size(), format, args);
    out.append(buf.data(), n);
  }
  va_end(args);
}
