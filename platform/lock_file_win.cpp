#include "platform/lock_file.h"

#include <windows.h>

#include "platform/win_text.h"

unsigned long lock_file_take(const std::string& path, void*& handle) {
  HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    return err ? err : ERROR_GEN_FAILURE;
  }
  handle = h;
  return 0;
}

void lock_file_release(void* handle) {
  if (handle) CloseHandle((HANDLE)handle);
}
