// POSIX shared memory under the same names; the creator's close removes the name, as the
// last handle's close does on Windows for everyone who has not attached.
#include "platform/shared_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

struct BLOCK {
  int fd;
  size_t size;
  std::string name;  // the system's name; removed at close by the creator
  bool created;
};

// Every open block, so that one kept open for the life of the process is not taken for lost.
std::vector<BLOCK*>& open_blocks() {
  static std::vector<BLOCK*>* blocks = new std::vector<BLOCK*>;
  return *blocks;
}

std::string system_name(const std::string& name) { return "/" + name; }

void* keep(BLOCK* b) {
  open_blocks().push_back(b);
  return b;
}

}  // namespace

SHARED_CREATE shared_memory_create(const std::string& name, int size, void*& handle) {
  if (size < 0 || name.find('/') != std::string::npos) return SHARED_FAILED;
  std::string sys = system_name(name);
  int fd = shm_open(sys.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return SHARED_EXISTS;
    return errno == EACCES ? SHARED_DENIED : SHARED_FAILED;
  }
  // Whatever the creator's umask: every account may use it.
  if (fchmod(fd, 0666) != 0 || ftruncate(fd, size) != 0) {
    close(fd);
    shm_unlink(sys.c_str());
    return SHARED_FAILED;
  }
  BLOCK* b = new (std::nothrow) BLOCK{fd, (size_t)size, sys, true};
  if (!b) {
    close(fd);
    shm_unlink(sys.c_str());
    return SHARED_FAILED;
  }
  handle = keep(b);
  return SHARED_CREATED;
}

void* shared_memory_open(const std::string& name) {
  if (name.find('/') != std::string::npos) return nullptr;
  std::string sys = system_name(name);
  int fd = shm_open(sys.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  BLOCK* b = new (std::nothrow) BLOCK{fd, (size_t)st.st_size, sys, false};
  if (!b) {
    close(fd);
    return nullptr;
  }
  return keep(b);
}

void* shared_memory_map(void* handle) {
  BLOCK* b = static_cast<BLOCK*>(handle);
  if (!b || b->size == 0) return nullptr;
  void* base = mmap(nullptr, b->size, PROT_READ | PROT_WRITE, MAP_SHARED, b->fd, 0);
  return base == MAP_FAILED ? nullptr : base;
}

void shared_memory_unmap(void* handle, void* base) {
  BLOCK* b = static_cast<BLOCK*>(handle);
  if (b && base) munmap(base, b->size);
}

void shared_memory_close(void* handle) {
  BLOCK* b = static_cast<BLOCK*>(handle);
  if (!b) return;
  close(b->fd);
  if (b->created) shm_unlink(b->name.c_str());
  std::vector<BLOCK*>& blocks = open_blocks();
  blocks.erase(std::remove(blocks.begin(), blocks.end(), b), blocks.end());
  delete b;
}

// No named mutex here that ends with its holder: none is ever taken.
void* named_mutex_take(const std::string&) { return nullptr; }
