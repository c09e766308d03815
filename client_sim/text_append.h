// Formatted text appended to a string, for the simulator's reports and the job checker.
#pragma once

#include <string>

// Appends the formatted text whole, however long it is.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
