/*
 * Turns a program name into a full path and accepts it when a regular file is there.
 */
#include "client_sim/app_process.h"

#include <windows.h>

#include <vector>

#include "util/file_ops.h"

std::string find_program(const std::string& name) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(name.c_str(), sizeof(full), full, nullptr);
  // GetFullPathNameA returns the size it needs when the path does not fit, hence the second test.
  if (n == 0 || n >= sizeof(full) || !is_file(full)) return "";
  return full;
}
