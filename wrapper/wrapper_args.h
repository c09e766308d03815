// The wrapper's own command line: split into an argument table, and its one option.
#pragma once

enum {
  WRAPPER_KEPT_ARGS = 99,                   // arguments kept after the program path
  WRAPPER_MAX_ARGS = WRAPPER_KEPT_ARGS + 2,  // table entries: the path, those, a null
};

// Splits the process command line in place into argv (WRAPPER_MAX_ARGS entries) as the system
// splits a command line (CommandLineToArgvW): the program path up to the next quote when it
// starts with one, else up to a blank; then arguments between blanks and tabs, where a quote
// opens or closes a quoted part, 2n backslashes before a quote give n and the quote still
// counts, 2n+1 give n and a plain quote, other backslashes are plain, and two quotes inside a
// quoted part give a plain quote and close it. An apostrophe is a plain byte. Tells whether
// arguments beyond the table's WRAPPER_KEPT_ARGS were left out.
int split_wrapper_command_line(char* line, char** argv, bool& dropped);

// The value after the last "--nthreads" argument (atoi, so a non-number gives 0); 1 when the
// option is absent. A "--nthreads" with nothing after it is ignored.
int parse_nthreads(int argc, char** argv);
