// The engines' system calls on POSIX systems (the native build).
#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/fs.h"

struct OS_FILE {
  int fd;
};

namespace {
thread_local int last_errno = 0;

OS_FILE* wrap(int fd) {
  if (fd < 0) {
    last_errno = errno;
    return nullptr;
  }
  try {
    return new OS_FILE{fd};
  } catch (...) {
    close(fd);  // out of memory: the caller never sees the descriptor
    throw;
  }
}
}  // namespace

OS_FILE* os_open_read(const char* path) { return wrap(open(path, O_RDONLY | O_CLOEXEC)); }

OS_FILE* os_create_new(const char* path) {
  return wrap(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

int64_t os_read(OS_FILE* f, void* buf, size_t len) {
  for (;;) {
    ssize_t n = read(f->fd, buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) break;
  }
  last_errno = errno;
  return -1;
}

int64_t os_read_at(OS_FILE* f, void* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = pread(f->fd, static_cast<char*>(buf) + done, len - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      last_errno = errno;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

bool os_write(OS_FILE* f, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(f->fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_errno = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

bool os_write_at(OS_FILE* f, const void* buf, size_t len, uint64_t offset) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = pwrite(f->fd, p, len, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      last_errno = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    offset += uint64_t(n);
    len -= size_t(n);
  }
  return true;
}

bool os_file_size(OS_FILE* f, uint64_t& size) {
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    last_errno = errno;
    return false;
  }
  size = uint64_t(st.st_size);
  return true;
}

bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns) {
  struct timespec times[2];
  times[0].tv_sec = time_t(mtime);
  times[0].tv_nsec = long(mtime_ns % 1000000000u);
  times[1] = times[0];
  if (futimens(f->fd, times) != 0) {
    last_errno = errno;
    return false;
  }
  return true;
}

bool os_close(OS_FILE* f) {
  int rc = close(f->fd);
  if (rc != 0) last_errno = errno;
  delete f;
  return rc == 0;
}

bool os_stat(const char* path, OS_STAT& out) {
  struct stat st;
  out = OS_STAT();
  if (stat(path, &st) != 0) {
    last_errno = errno;
    return errno == ENOENT || errno == ENOTDIR;
  }
  out.kind = S_ISREG(st.st_mode) ? OS_REGULAR : S_ISDIR(st.st_mode) ? OS_DIRECTORY : OS_OTHER;
  out.size = uint64_t(st.st_size);
  out.mtime = int64_t(st.st_mtime);
  out.mtime_ns = uint32_t(st.st_mtim.tv_nsec);
  return true;
}

bool os_make_dir(const char* path) {
  if (mkdir(path, 0755) == 0) return true;
  int e = errno;
  struct stat st;
  if (e == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  last_errno = e;
  return false;
}

bool os_replace(const char* from, const char* to) {
  if (rename(from, to) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_remove(const char* path) {
  if (unlink(path) == 0) return true;
  last_errno = errno;
  return false;
}

std::string os_error_text() { return strerror(last_errno); }

bool os_free_space(const char* dir, uint64_t& bytes) {
  struct statvfs st;
  if (statvfs(dir, &st) != 0) {
    last_errno = errno;
    return false;
  }
  bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return true;
}

bool os_path_fits(const std::string& path, bool) {
  if (path.empty() || path.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start < path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    if (stop - start > NAME_MAX) return false;
    start = stop + 1;
  }
  return true;
}

std::string os_fold_case(const std::string& path) { return path; }

std::string os_arg_to_utf8(const char* arg) { return arg; }
std::string os_utf8_to_display(const std::string& s) { return s; }

bool os_local_time(int64_t t, struct tm& out) {
  time_t tt = time_t(t);
  return localtime_r(&tt, &out) != nullptr;
}

int64_t os_make_time(struct tm& local) { return int64_t(mktime(&local)); }

unsigned os_cpu_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

unsigned long os_process_id() { return static_cast<unsigned long>(getpid()); }
#endif
