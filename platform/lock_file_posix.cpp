// An advisory lock: other openers that ask for it fail, as on Windows every opener does.
#include "platform/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <new>

unsigned long lock_file_take(const std::string& path, void*& handle) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return (unsigned long)errno;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return (unsigned long)err;
  }
  int* held = new (std::nothrow) int(fd);
  if (!held) {
    close(fd);
    return ENOMEM;
  }
  handle = held;
  return 0;
}

void lock_file_release(void* handle) {
  int* held = static_cast<int*>(handle);
  if (!held) return;
  close(*held);
  delete held;
}
