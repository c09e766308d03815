// The wrapper's own lines before and beside the runtime's log.
#pragma once

// Before the runtime sends standard error to "stderr.txt", a program started by the client
// usually has no standard error at all. While the slot copy is on, wrapper_log also appends
// each line to "stderr.txt" in the current directory (the slot), so a job that fails that
// early leaves its reason there.
void wrapper_log_to_slot(bool on);
// A line to standard error, and to "stderr.txt" while the slot copy is on.
void wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// wrapper_log with the wrapper's line prefix and a space before the text.
void wrapper_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One line explained by a library (without its line end), through wrapper_log with the
// wrapper's line prefix: the sink the archive engines are given.
void wrapper_log_line(const char* line);
