// The wrapper program: start-up, the task loop and the ways it ends.
#pragma once

enum { WRAPPER_MAX_ARGS = 100 };  // argument table entries; the last is always null

// Never returns: the process ends through tarvo_finish or exit.
[[noreturn]] void wrapper_main(int argc, char** argv);
// Splits the process command line in place into argv (WRAPPER_MAX_ARGS entries) and tells
// whether text beyond the table's 99 arguments was left out.
int split_wrapper_command_line(char* line, char** argv, bool& dropped);
// Makes wrapper_main say, once the log exists, that arguments were left out.
void note_dropped_arguments(bool dropped);
