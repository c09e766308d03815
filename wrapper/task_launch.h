// Windows side of starting a task (TASK::launch itself is declared with TASK).
#pragma once

// An inheritable handle (a Windows HANDLE) or null. "r": an existing file, shared for reading.
// "w": created when missing, contents kept, position at the start, shared for reading and
// writing. "a": as "w", positioned at the end. Any other mode: null.
void* open_inheritable_file(const char* path, const char* mode);
