/*
 * Carries out the file operations with Win32 calls and the C runtime, turning failures into either
 * GetLastError's value or one of the ERR_ codes. Existence, kind and size all come from one status
 * query, status_of, on which the deleting, creating and reading functions build in turn. Renaming
 * and deleting try once and then go on in retry_in_window. Nothing is kept between calls; handles
 * and listings are closed before the function that opened them returns.
 */
#include "util/file_ops.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/dir_scan.h"
#include "util/error_codes.h"
#include "util/retry_window.h"
#include "util/str_util.h"

namespace {

// Counts the terminator, so the longest path that fits has 4095 bytes.
const size_t PATH_SIZE = 4096;
const double MIB = 1048576.0;
const double MAX_LENGTH = 9.0e18;  // below the largest 64-bit offset

bool status_of(const char* path, struct _stati64& st) { return _stati64(path, &st) == 0; }

// Has to run before a length is cast to a 64-bit integer, as casting a double out of range is
// undefined. NaN fails both comparisons and is refused too.
bool valid_length(double length) { return length >= 0 && length <= MAX_LENGTH; }

// dir + "/" + name into out; false when it does not fit.
bool join_path(char* out, size_t size, const char* dir, const char* name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  return n >= 0 && (size_t)n < size;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 4294967296.
double find_entry_size(const WIN32_FIND_DATAA& entry) {
  return (double)(((uint64_t)entry.nFileSizeHigh << 32) | entry.nFileSizeLow);
}

}  // namespace

int tarvo_rename(const char* old_path, const char* new_path) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (MoveFileExA(old_path, new_path, flags)) return 0;
  DWORD error = GetLastError();
  if (error == 0) return 0;
  // Each failed try overwrites error, so the code returned belongs to the last try and not the
  // first.
  bool moved = retry_in_window([&] {
    if (MoveFileExA(old_path, new_path, flags)) return true;
    error = GetLastError();
    return false;
  });
  return moved ? 0 : (int)error;
}

int tarvo_delete_file(const char* path) {
  struct _stati64 st;
  // Without this query a missing file would fail in DeleteFileA and be retried for a whole window.
  // clean_out_dir also relies on the 0 given here for a path that is already gone.
  if (!status_of(path, st)) return 0;
  if (DeleteFileA(path)) return 0;
  return retry_in_window([&] { return DeleteFileA(path) != FALSE; }) ? 0 : ERR_UNLINK;
}

bool file_exists(const char* path) {
  struct _stati64 st;
  return status_of(path, st);
}

bool is_file(const char* path) {
  struct _stati64 st;
  return status_of(path, st) && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool is_dir(const char* path) {
  struct _stati64 st;
  return status_of(path, st) && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

// size is written only on success. A directory is accepted as well, as only the status query
// decides.
int file_size(const char* path, double& size) {
  struct _stati64 st;
  if (!status_of(path, st)) return ERR_NOT_FOUND;
  size = (double)st.st_size;
  return 0;
}

int copy_file(const char* source, const char* target) {
  // FALSE turns off the "fail if it exists" option, so an existing target is overwritten.
  return CopyFileA(source, target, FALSE) ? 0 : (int)GetLastError();
}

int make_dir(const char* path) {
  if (is_dir(path)) return 0;
  return CreateDirectoryA(path, nullptr) ? 0 : (int)GetLastError();
}

// Walks relative once and creates the path up to each '/'; what follows the last one is never
// created. For "x//y/f" the slash at 1 creates x, the slash at 2 equals start and is skipped, and
// the slash at 4 creates y below x. Parents come before children because make_dir creates a single
// level.
int make_dirs(const char* base, const char* relative) {
  size_t base_len = strlen(base);
  if (base_len + strlen(relative) > PATH_SIZE - 1) return ERR_BUFFER_OVERFLOW;
  char path[PATH_SIZE];
  size_t start = 0;  // of the current component in relative
  for (size_t i = 0; relative[i]; i++) {
    if (relative[i] != '/') continue;
    bool empty_component = i == start;
    start = i + 1;
    if (empty_component) continue;
    // base + "/" + the first i bytes: at most base_len + strlen(relative) bytes, checked above.
    snprintf(path, sizeof path, "%s/%.*s", base, (int)i, relative);
    int rc = make_dir(path);
    if (rc != 0) return rc;
  }
  return 0;
}

int remove_dir(const char* path) { return RemoveDirectoryA(path) ? 0 : ERR_RMDIR; }

// Handles every entry the same way, without asking whether it is a file or a directory: empty it,
// remove it as a directory, then delete it as a file. For a directory that was removed, the final
// delete finds nothing and gives 0; for a file, remove_dir fails harmlessly and the delete does
// the work. A directory that could not be emptied is still there for the delete, whose failure
// becomes the result.
int clean_out_dir(const char* dir) {
  DIR_HANDLE* listing = dir_open(dir);
  if (!listing) return 0;
  char name[MAX_PATH];
  char path[PATH_SIZE];
  int result = 0;
  while (dir_next(name, listing, sizeof name) == 0) {
    if (!join_path(path, sizeof path, dir, name)) {
      result = ERR_BUFFER_OVERFLOW;
      break;
    }
    // Through a link the recursion would empty a directory outside this one.
    DWORD attributes = GetFileAttributesA(path);
    bool is_link = attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (!is_link) clean_out_dir(path);
    // On a link to a directory this removes the link itself and leaves the target alone.
    remove_dir(path);
    result = tarvo_delete_file(path);
    if (result != 0) break;
  }
  dir_close(listing);
  return result;
}

int touch_file(const char* path) {
  // Must come first, as mode "w" would empty an existing file.
  if (file_exists(path)) return 0;
  FILE* f = fopen(path, "w");
  if (!f) return -1;
  fclose(f);
  return 0;
}

int truncate_file(const char* path, double length) {
  if (!valid_length(length)) return ERR_TRUNCATE;
  // No create flag is given, so a missing file is an error and stays missing.
  int fd = _open(path, _O_RDWR | _O_BINARY);
  if (fd < 0) return ERR_TRUNCATE;
  int rc = _chsize_s(fd, (__int64)length);
  _close(fd);
  return rc == 0 ? 0 : ERR_TRUNCATE;
}

int allocate_file(const char* path, double length) {
  if (!valid_length(length)) return ERR_FOPEN;
  // OPEN_ALWAYS creates a missing file but keeps the content of an existing one. Share mode 0
  // makes the call fail while another handle to the file is open.
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return ERR_FOPEN;
  LARGE_INTEGER offset;
  offset.QuadPart = (LONGLONG)length;
  // SetEndOfFile cuts or extends at the current position, so the pointer has to be moved first.
  bool ok = SetFilePointerEx(h, offset, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  return ok ? 0 : ERR_FOPEN;
}

int dir_size(const char* dir, double& size, bool recursive) {
  size = 0;
  char pattern[PATH_SIZE];
  if (!join_path(pattern, sizeof pattern, dir, "*")) return ERR_OPENDIR;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) return ERR_OPENDIR;
  char sub[PATH_SIZE];
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      // The size comes with the directory entry, so no file has to be opened or queried.
      size += find_entry_size(entry);
    } else if (recursive && strcmp(entry.cFileName, ".") != 0 &&
               strcmp(entry.cFileName, "..") != 0 &&
               join_path(sub, sizeof sub, dir, entry.cFileName)) {
      double sub_size = 0;
      // Summed into its own variable because the callee starts by setting its size to 0, which
      // would wipe the total so far.
      dir_size(sub, sub_size, true);
      size += sub_size;
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return 0;
}

int get_filesystem_info(double& total_bytes, double& free_bytes) {
  total_bytes = 0;
  free_bytes = 0;
  char cwd[DIR_PATH_SIZE];
  if (current_dir(cwd) != 0) return 0;
  typedef BOOL(WINAPI * FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                       PULARGE_INTEGER);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  FreeSpaceExFn free_space_ex =
      kernel ? (FreeSpaceExFn)(void*)GetProcAddress(kernel, "GetDiskFreeSpaceExA") : nullptr;
  if (free_space_ex) {
    ULARGE_INTEGER available, total, total_free;
    if (free_space_ex(cwd, &available, &total, &total_free)) {
      // The integer division drops the part below one MiB: 10000000 bytes give 9, stored as
      // 9437184. The free figure is what the calling user may use, which a quota can make smaller
      // than the volume's free space.
      total_bytes = (double)(total.QuadPart / (uint64_t)MIB) * MIB;
      free_bytes = (double)(available.QuadPart / (uint64_t)MIB) * MIB;
    }
    return 0;
  }
  DWORD sectors_per_cluster, bytes_per_sector, free_clusters, total_clusters;
  // A null root means the current directory's volume.
  if (GetDiskFreeSpaceA(nullptr, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                        &total_clusters)) {
    double cluster = (double)sectors_per_cluster * (double)bytes_per_sector;
    total_bytes = (double)total_clusters * cluster;
    free_bytes = (double)free_clusters * cluster;
  }
  return 0;
}

// text is assigned only at the very end, so after any error the caller's pointer is unchanged. The
// length is not returned: a caller with zeros in the data must learn it elsewhere.
int read_whole_file(const char* path, char*& text, size_t max_len, bool tail) {
  double size = 0;
  int rc = file_size(path, size);
  if (rc != 0) return rc;
  FILE* f = fopen(path, "rb");
  if (!f) return ERR_FOPEN;
  double length = size;
  if (max_len != 0 && size > (double)max_len) {
    length = (double)max_len;
    // For a 10-byte file and max_len 4, length is 4 and the read starts at offset 6, giving the
    // last four bytes.
    if (tail && _fseeki64(f, (__int64)(size - length), SEEK_SET) != 0) {
      fclose(f);
      return ERR_FOPEN;
    }
  }
  // Staying below SIZE_MAX keeps the extra byte for the terminator from wrapping the allocation
  // size to 0, which matters where size_t has 32 bits.
  char* buf = length < (double)SIZE_MAX ? (char*)malloc((size_t)length + 1) : nullptr;
  if (!buf) {
    fclose(f);
    return ERR_MALLOC;
  }
  size_t got = fread(buf, 1, (size_t)length, f);
  // Placed after the bytes actually read, as the file may have become shorter since its size was
  // taken.
  buf[got] = '\0';
  fclose(f);
  text = buf;
  return 0;
}
