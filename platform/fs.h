// The file system as the program sees it. Paths are UTF-8 everywhere; on Windows they are
// opened through the wide-character calls, elsewhere as they are. Every call reports failure by
// its result; os_error_text and os_error_code describe the last failure of the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

struct OS_FILE;

enum { OS_NONE = 0, OS_REGULAR = 1, OS_DIRECTORY = 2, OS_OTHER = 3 };
struct OS_STAT {
  int kind = OS_NONE;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970, UTC
  uint32_t mtime_ns = 0;
};

// ---- Files by handle

OS_FILE* os_open_read(const char* path);
// Creates path, failing when anything already exists there.
OS_FILE* os_create_new(const char* path);
// Opens path for writing as it is (nothing cut); with create a missing file is made. shared:
// others may read, write and delete it meanwhile; otherwise nobody else may open it.
OS_FILE* os_open_write(const char* path, bool create, bool shared);
// Bytes read (0 at the end of the file), or -1.
int64_t os_read(OS_FILE* f, void* buf, size_t len);
int64_t os_read_at(OS_FILE* f, void* buf, size_t len, uint64_t offset);
bool os_write(OS_FILE* f, const void* buf, size_t len);  // all of it
bool os_write_at(OS_FILE* f, const void* buf, size_t len, uint64_t offset);
bool os_file_size(OS_FILE* f, uint64_t& size);
// Cuts the file to size bytes, or extends it with zeros.
bool os_set_size(OS_FILE* f, uint64_t size);
bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns = 0);
bool os_close(OS_FILE* f);  // also false when the last writes failed to reach the file

// ---- Standard streams on UTF-8 paths

FILE* os_fopen(const char* path, const char* mode);
// The same open denying other openers nothing (the runtime library's shared open on Windows).
FILE* os_fopen_shared(const char* path, const char* mode);
bool os_fseek(FILE* f, int64_t offset, int origin);  // 64-bit offsets
// Flushes the stream and has the system put the file's data on the disk, not only in its cache.
bool os_fcommit(FILE* f);

// ---- Names

bool os_stat(const char* path, OS_STAT& st);  // false only on an error other than absence
// A symbolic link or other reparse point (never followed by the listing's callers).
bool os_is_link(const char* path);
bool os_make_dir(const char* path);            // true also when a directory is already there
bool os_make_new_dir(const char* path);        // false when anything is already there
bool os_remove_dir(const char* path);          // an empty directory
// Renames, replacing a file at to. write_through: the move is on the disk when this returns.
bool os_replace(const char* from, const char* to, bool write_through = false);
bool os_remove(const char* path);
bool os_copy(const char* from, const char* to);  // replacing a file at to

// A directory's entries other than "." and "..", in the system's order.
struct OS_DIR;
struct OS_DIR_ENTRY {
  std::string name;
  int kind = OS_NONE;  // OS_DIRECTORY for a directory, also one reached through a link
  uint64_t size = 0;
};
OS_DIR* os_dir_open(const char* dir);  // null when it cannot be listed
bool os_dir_next(OS_DIR* d, OS_DIR_ENTRY& entry);  // false at the end
void os_dir_close(OS_DIR* d);

// ---- The process's place

bool os_current_dir(std::string& dir);
bool os_set_current_dir(const char* dir);
// path made absolute against the current directory, "." and ".." parts resolved by name.
bool os_full_path(const char* path, std::string& full);
// The path under which the system finds what path names, every link on the way followed (the
// file or directory itself is opened for that, sharing everything).
bool os_final_path(const char* path, std::string& final_path);

std::string os_error_text();
int os_error_code();  // the system's own code (GetLastError's value on Windows, else errno)
// Whether a failure's code says another program holds the file for now (a virus scanner, the
// indexer, a backup): a sharing or lock violation, or access denied, which is also what a file
// that a scanner has open for deletion gives. Worth waiting for; any other failure is not.
bool os_error_is_busy(int code);

// Bytes the caller may still write on the volume holding the existing directory dir.
bool os_free_space(const char* dir, uint64_t& bytes);
// The volume's size, and the bytes the caller may still write there.
bool os_volume_space(const char* dir, uint64_t& total, uint64_t& available);
// Whether the system can create a file (or directory) under this path: its whole length and
// each component within the platform's limits (on Windows those of paths opened without the
// long-path prefix, as every path here is).
bool os_path_fits(const std::string& path, bool directory);
// The spelling under which the file system compares names: upper case on Windows, whose file
// systems ignore case; as it is elsewhere.
std::string os_fold_case(const std::string& path);

// Command-line text (the process's code page on Windows) as UTF-8, and back for messages.
std::string os_arg_to_utf8(const char* arg);
std::string os_utf8_to_display(const std::string& s);

bool os_local_time(int64_t t, struct tm& out);
int64_t os_make_time(struct tm& local);  // -1 when it cannot be represented
unsigned os_cpu_count();
