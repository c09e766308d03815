// The wrapper's own command line: split into an argument table, and its one option.
#pragma once

enum { WRAPPER_MAX_ARGS = 100 };  // argument table entries; the last is always null

// Splits the process command line in place into argv (WRAPPER_MAX_ARGS entries) and tells
// whether text beyond the table's 99 arguments was left out.
int split_wrapper_command_line(char* line, char** argv, bool& dropped);

// The value after the last "--nthreads" argument (atoi, so a non-number gives 0); 1 when the
// option is absent. A "--nthreads" with nothing after it is ignored.
int parse_nthreads(int argc, char** argv);
