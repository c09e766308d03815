// The file system on POSIX systems (the native build): paths are bytes, taken as they are.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/fs.h"

// Owns the descriptor from wrap until os_close, which closes it and frees the struct.
struct OS_FILE {
  int fd;
};

// The path is kept because readdir gives bare names, and os_dir_next needs the full one to stat an
// entry.
struct OS_DIR {
  DIR* dir;
  std::string path;
};

namespace {
// A copy of errno taken right at the failure, since later library calls such as close may
// overwrite errno. Meaningful only after a call has reported failure.
thread_local int last_errno = 0;

// Takes over fd, the direct result of open, so errno still belongs to that open when fd is
// negative.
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
  // O_EXCL makes the existence check and the creation one step, so two programs cannot both create
  // the file; a symbolic link at path also counts as existing.
  return wrap(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
}

OS_FILE* os_open_write(const char* path, bool create, bool) {
  // Nothing here keeps other openers out: advisory locks bind only those who ask for them.
  return wrap(open(path, O_WRONLY | O_CLOEXEC | (create ? O_CREAT : 0), 0644));
}

// Makes one successful read, which may return fewer than len bytes before the end of the file. A
// read interrupted by a signal is repeated.
int64_t os_read(OS_FILE* f, void* buf, size_t len) {
  for (;;) {
    ssize_t n = read(f->fd, buf, len);
    if (n >= 0) return n;
    if (errno != EINTR) break;
  }
  last_errno = errno;
  return -1;
}

// Unlike os_read, keeps going until len bytes or the end of the file, and leaves the file position
// alone. Asking for 100 bytes at offset 950 of a 1000-byte file reads 50, then 0, and returns 50.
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

// write may accept only part of the data: if it takes 60 of 100 bytes, p moves on 60 and the loop
// offers the other 40. On failure, earlier parts may already be in the file.
bool os_write(OS_FILE* f, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(f->fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so a full disk is reported instead of a stale code.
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
    // pwrite does not move the file position, so the offset has to advance along with p.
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

bool os_set_size(OS_FILE* f, uint64_t size) {
  if (ftruncate(f->fd, off_t(size)) != 0) {
    last_errno = errno;
    return false;
  }
  return true;
}

bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns) {
  struct timespec times[2];
  times[0].tv_sec = time_t(mtime);
  // futimens rejects nanoseconds outside 0 to 999999999; the remainder keeps them in range.
  times[0].tv_nsec = long(mtime_ns % 1000000000u);
  // The first entry is the access time, the second the modification time; both get the same value.
  times[1] = times[0];
  if (futimens(f->fd, times) != 0) {
    last_errno = errno;
    return false;
  }
  return true;
}

// f is freed even when close fails, so the caller must not use it or close it again.
bool os_close(OS_FILE* f) {
  int rc = close(f->fd);
  if (rc != 0) last_errno = errno;
  delete f;
  return rc == 0;
}

FILE* os_fopen(const char* path, const char* mode) {
  FILE* f = fopen(path, mode);
  if (!f) last_errno = errno;
  return f;
}

FILE* os_fopen_shared(const char* path, const char* mode) { return os_fopen(path, mode); }

bool os_fseek(FILE* f, int64_t offset, int origin) {
  if (fseeko(f, off_t(offset), origin) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_fcommit(FILE* f) {
  // The order matters: fflush hands the stream's buffer to the system, and only then can fsync put
  // those bytes on the disk.
  if (fflush(f) == 0 && fsync(fileno(f)) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_stat(const char* path, OS_STAT& out) {
  struct stat st;
  out = OS_STAT();
  if (stat(path, &st) != 0) {
    last_errno = errno;
    // A missing name, or a leading part that is no directory, counts as absence: the result is
    // true with kind OS_NONE.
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
  // Saved before stat can change errno, so the error reported is that of mkdir.
  int e = errno;
  struct stat st;
  // stat follows links, so a link to a directory also passes as an existing directory.
  if (e == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  last_errno = e;
  return false;
}

bool os_is_link(const char* path) {
  struct stat st;
  // lstat looks at the link itself, where stat would describe its target.
  if (lstat(path, &st) != 0) {
    last_errno = errno;
    return false;
  }
  return S_ISLNK(st.st_mode);
}

bool os_make_new_dir(const char* path) {
  if (mkdir(path, 0755) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_remove_dir(const char* path) {
  if (rmdir(path) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_replace(const char* from, const char* to, bool write_through) {
  if (rename(from, to) != 0) {
    last_errno = errno;
    return false;
  }
  if (!write_through) return true;
  // The rename is on the disk once the directory holding the new name is.
  std::string dir = to;
  size_t slash = dir.find_last_of('/');
  // "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/". From here on a failure returns
  // false although the rename has already taken place.
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    last_errno = errno;
    return false;
  }
  bool ok = fsync(fd) == 0;
  if (!ok) last_errno = errno;
  close(fd);
  return ok;
}

bool os_remove(const char* path) {
  if (unlink(path) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_copy(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    last_errno = errno;
    return false;
  }
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    last_errno = errno;
    close(in);
    return false;
  }
  // Stack wrappers that let os_read and os_write do the retries. They must not go to os_close,
  // which would delete them; the descriptors are closed below.
  OS_FILE src{in}, dst{out};
  std::vector<char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    int64_t n = os_read(&src, buf.data(), buf.size());
    if (n <= 0) {
      // 0 is the end of the source and leaves the copy good; -1 is a read error.
      ok = n == 0;
      break;
    }
    if (!os_write(&dst, buf.data(), size_t(n))) {
      ok = false;
      break;
    }
  }
  // Keeps the code of the copying failure while the descriptors are closed.
  int saved = last_errno;
  close(in);
  // A delayed write error can surface at close, so it fails the copy too, but does not replace an
  // earlier error.
  if (close(out) != 0 && ok) {
    saved = errno;
    ok = false;
  }
  last_errno = saved;
  return ok;
}

OS_DIR* os_dir_open(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) {
    last_errno = errno;
    return nullptr;
  }
  try {
    return new OS_DIR{d, dir};
  } catch (...) {
    // Without an OS_DIR to own it, the open directory stream would leak.
    closedir(d);
    throw;
  }
}

bool os_dir_next(OS_DIR* d, OS_DIR_ENTRY& entry) {
  for (;;) {
    // readdir returns null both at the end and on an error, and sets errno only for an error.
    // Clearing it first leaves last_errno at 0 after a complete listing.
    errno = 0;
    struct dirent* e = readdir(d->dir);
    if (!e) {
      last_errno = errno;
      return false;
    }
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    entry.name = e->d_name;
    // As the Windows listing reports it: a link to a directory counts as a directory.
    OS_STAT st;
    std::string path = d->path + "/" + e->d_name;
    // os_stat returns true for a dangling link, with kind OS_NONE, so the kind is tested as well;
    // such an entry is listed as OS_OTHER with size 0.
    bool known = os_stat(path.c_str(), st) && st.kind != OS_NONE;
    entry.kind = known ? st.kind : OS_OTHER;
    entry.size = known && st.kind == OS_REGULAR ? st.size : 0;
    return true;
  }
}

void os_dir_close(OS_DIR* d) {
  if (!d) return;
  closedir(d->dir);
  delete d;
}

bool os_current_dir(std::string& dir) {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (getcwd(buf.data(), buf.size())) {
      dir = buf.data();
      return true;
    }
    // ERANGE means that the buffer is too small, so it is doubled and tried again; other errors
    // end the loop.
    if (errno != ERANGE) break;
    buf.resize(buf.size() * 2);
  }
  last_errno = errno;
  return false;
}

bool os_set_current_dir(const char* dir) {
  if (chdir(dir) == 0) return true;
  last_errno = errno;
  return false;
}

bool os_final_path(const char* path, std::string& final_path) {
  // Given a null buffer, realpath allocates the result with malloc, hence the free below.
  char* resolved = realpath(path, nullptr);
  if (!resolved) return false;
  final_path = resolved;
  free(resolved);
  return true;
}

// Works on the text alone, so the path need not exist and links are not followed. With current
// directory /home/u, "../x/./y" becomes "/home/u/../x/./y" and then "/home/x/y".
bool os_full_path(const char* path, std::string& full) {
  std::string whole;
  if (path[0] != '/') {
    if (!os_current_dir(whole)) return false;
    whole += "/";
  }
  whole += path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= whole.size()) {
    size_t stop = whole.find('/', start);
    if (stop == std::string::npos) stop = whole.size();
    std::string part = whole.substr(start, stop - start);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is dropped, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      // Empty parts, from doubled or trailing slashes, do not get here.
      parts.push_back(part);
    }
    start = stop + 1;
  }
  full.clear();
  for (const std::string& p : parts) full += "/" + p;
  // With no part left the loop adds nothing, and the root still needs its slash.
  if (full.empty()) full = "/";
  return true;
}

std::string os_error_text() { return strerror(last_errno); }

int os_error_code() { return last_errno; }

// No sharing modes here: only a busy device or a running program's image.
bool os_error_is_busy(int code) { return code == EBUSY || code == ETXTBSY; }

bool os_free_space(const char* dir, uint64_t& bytes) {
  uint64_t total = 0;
  return os_volume_space(dir, total, bytes);
}

bool os_volume_space(const char* dir, uint64_t& total, uint64_t& available) {
  struct statvfs st;
  if (statvfs(dir, &st) != 0) {
    last_errno = errno;
    return false;
  }
  total = uint64_t(st.f_blocks) * uint64_t(st.f_frsize);
  // f_bavail leaves out blocks reserved for privileged users. Counts are in units of f_frsize:
  // 1000 blocks of 4096 bytes are 4096000 bytes. Widening before multiplying avoids overflow in a
  // narrower type.
  available = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return true;
}

bool os_path_fits(const std::string& path, bool) {
  // PATH_MAX includes the terminating null, so a path of exactly that length is too long.
  if (path.empty() || path.size() >= PATH_MAX) return false;
  size_t start = 0;
  while (start < path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    // NAME_MAX does not count the null: where it is 255, a part of 255 bytes fits and one of 256
    // does not.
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

// mktime also normalizes the caller's fields: 32 January becomes 1 February.
int64_t os_make_time(struct tm& local) { return int64_t(mktime(&local)); }

unsigned os_cpu_count() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; callers get at least 1.
  return n ? n : 1;
}

