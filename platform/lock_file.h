// A file held as a lock: open for writing and shared with nobody, so every other open of it
// fails while it is held (on Windows with a sharing violation, code 32).
#pragma once

#include <string>

// Creates the file when missing. 0 and the handle, or the system's error code.
unsigned long lock_file_take(const std::string& path, void*& handle);
// Lets go of it; the file stays.
void lock_file_release(void* handle);
