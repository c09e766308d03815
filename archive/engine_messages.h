// Where the zip and unzip engines' explanation lines go. As the tools, they print to standard
// error; a program with a log of its own (the wrapper, whose standard error may lead nowhere)
// takes each line instead.
#pragma once

// One line, without its line end.
using ENGINE_LINE_SINK = void (*)(const char* line);

// Sends every later line to sink; null sends them to standard error again.
void engine_set_line_sink(ENGINE_LINE_SINK sink);
// Standard error: the text as given. A sink: each non-empty line of it, in order.
void engine_say(const char* format, ...) __attribute__((format(printf, 1, 2)));
