// Starting another program and following it by its process handle. Handles are the operating
// system's process handles, owned by the caller.
#pragma once

// Joins argv[0..argc-1] with single blanks (no quoting) and starts the program in dir (null:
// the current directory); file null takes the program from the command line. With nsecs not 0
// waits that long and fails when the program has already ended. 0 and the handle on success;
// -1 when the start fails or the program ended early; ERR_BUFFER_OVERFLOW when the joined
// command line exceeds 1023 characters (nothing is started).
int run_program(const char* dir, const char* file, int argc, const char* const argv[],
                double nsecs, void*& handle);
// Terminates the process with exit code 0; the terminate call's success flag.
bool kill_program(void* handle);
// Waits without limit for the exit, then the exit code (1 when it cannot be read).
int get_exit_status(void* handle);
// True while the process runs (its handle is not signalled); a program that ended with 259
// (STILL_ACTIVE) has ended all the same.
bool process_exists(void* handle);
