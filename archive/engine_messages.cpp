/*
 * Formats an engine message and writes it to standard error, or hands it line by line to an
 * installed callback.
 */
#include "archive/engine_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

static std::atomic<ENGINE_LINE_SINK> line_sink{nullptr};
static std::mutex sink_order;  // unpacking threads may explain at once

void engine_set_line_sink(ENGINE_LINE_SINK sink) { line_sink = sink; }

void engine_say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  ENGINE_LINE_SINK sink = line_sink;
  if (!sink) {
    vfprintf(stderr, format, args);
    va_end(args);
    return;
  }
  // The measuring vsnprintf uses up args, so the second pass needs a copy of its own.
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(n > 0 ? size_t(n) : 0, '\0');
  if (n > 0) vsnprintf(&text[0], text.size() + 1, format, again);
  va_end(again);
  // Held for the whole text, so one message's lines stay together.
  std::lock_guard<std::mutex> hold(sink_order);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) sink(text.substr(start, end - start).c_str());
    start = end + 1;
  }
}
