// Bounded copies, trimming, case-insensitive search, command-line splitting and the state-name
// tables. All work on NUL-terminated narrow text and never allocate.
#pragma once

#include <cstddef>

// Copies at most size - 1 bytes and terminates (size 0 writes nothing); returns strlen(src).
size_t strlcpy(char* dst, const char* src, size_t size);
// Appends at most size - strlen(dst) - 1 bytes and terminates; returns strlen(dst) + strlen(src).
// A destination that already fills size bytes is left unchanged.
size_t strlcat(char* dst, const char* src, size_t size);

// True for the six bytes space, tab, line feed, vertical tab, form feed and carriage return.
inline bool is_white_byte(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Removes leading and trailing white space in place.
void trim_whitespace(char* text);

// Case-insensitive substring search over the first 1023 bytes of each; position in text or null.
const char* find_nocase(const char* text, const char* pattern);
// Copies src forward onto dst (dst before src in the same buffer), terminator included.
void move_text_down(char* dst, const char* src);

// Cuts line into arguments in place (quotes ' and ", no escapes). argv has max_args entries;
// at most max_args - 1 arguments are stored and the table is closed with a null entry (nothing
// is written when max_args <= 0). Arguments beyond a full table stay unsplit in the line.
// Returns the number of arguments stored.
int split_command_line(char* line, char** argv, int max_args);

const char* network_status_name(int status);
const char* rpc_reason_name(int reason);
const char* suspend_reason_name(int reason);
const char* run_mode_name(int mode);
const char* battery_state_name(int state);
const char* result_state_name(int state);
const char* task_scheduler_state_name(int state);
const char* task_process_state_name(int state);
