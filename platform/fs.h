// The file and system calls the two engines make. Paths are UTF-8; on Windows they are opened
// through the wide-character calls, elsewhere as they are. Every call reports failure by its
// result; os_error_text describes the last failure of the calling thread.
#pragma once
#include <cstddef>
#include <cstdint>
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

OS_FILE* os_open_read(const char* path);
// Creates path, failing when anything already exists there.
OS_FILE* os_create_new(const char* path);
// Bytes read (0 at the end of the file), or -1.
int64_t os_read(OS_FILE* f, void* buf, size_t len);
int64_t os_read_at(OS_FILE* f, void* buf, size_t len, uint64_t offset);
bool os_write(OS_FILE* f, const void* buf, size_t len);  // all of it
bool os_write_at(OS_FILE* f, const void* buf, size_t len, uint64_t offset);
bool os_file_size(OS_FILE* f, uint64_t& size);
bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns = 0);
bool os_close(OS_FILE* f);  // also false when the last writes failed to reach the file

bool os_stat(const char* path, OS_STAT& st);  // false only on an error other than absence
bool os_make_dir(const char* path);            // true also when a directory is already there
bool os_replace(const char* from, const char* to);  // rename, replacing a file at to
bool os_remove(const char* path);
std::string os_error_text();

// Bytes the caller may still write on the volume holding the existing directory dir.
bool os_free_space(const char* dir, uint64_t& bytes);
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
unsigned long os_process_id();
