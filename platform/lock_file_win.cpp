#include "platform/lock_file.h"

#include <windows.h>

#include "platform/fs.h"

// Windows holds the lock for us: a file opened for writing and shared with nobody.
unsigned long lock_file_take(const std::string& path, void*& handle) {
  OS_FILE* f = os_open_write(path.c_str(), true, false);
  if (!f) {
    unsigned long err = (unsigned long)os_error_code();
    return err ? err : ERROR_GEN_FAILURE;
  }
  handle = f;
  return 0;
}

void lock_file_release(void* handle) {
  if (handle) os_close((OS_FILE*)handle);
}
