// Listing the names in a directory (two flavours that hide different names) and the current
// directory as a path. Names and paths are UTF-8.
#pragma once

#include <cstddef>
#include <string>

enum { DIR_PATH_SIZE = 4096 };

struct OS_DIR;

// An open listing; allocated by dir_open, freed by dir_close. The search itself starts at the
// first dir_next.
struct DIR_HANDLE;

// Null when path is not a directory or is longer than DIR_PATH_SIZE - 3 bytes.
DIR_HANDLE* dir_open(const char* path);
// Next name other than "." and "..", copied with strlcpy into name (may be null) of size bytes.
// 0: a name; 1: no more names; -143: the search could not start (later calls give 1).
int dir_next(char* name, DIR_HANDLE* dir, int size);
void dir_close(DIR_HANDLE* dir);
// True when path holds no names, or cannot be listed.
bool is_dir_empty(const char* path);

// A listing that also hides every name starting with '.'. Owns its search. A path longer than
// DIR_PATH_SIZE - 3 bytes lists nothing.
class DIR_SCANNER {
 public:
  explicit DIR_SCANNER(const std::string& path);
  ~DIR_SCANNER();
  DIR_SCANNER(const DIR_SCANNER&) = delete;
  DIR_SCANNER& operator=(const DIR_SCANNER&) = delete;
  // True with the next name; false at the end or when the directory cannot be listed.
  bool scan(std::string& name);

 private:
  std::string path;  // empty when the path was not a directory
  bool first = true;
  OS_DIR* listing = nullptr;
};

// The process's current directory into buf of DIR_PATH_SIZE bytes. 0, or -118 when it does not
// fit (buf is then empty).
int current_dir(char* buf);
// out = current directory, then "/" and relative when relative is not empty. 0, or -118 when
// the whole does not fit in size bytes (out is then empty).
int absolute_path(const char* relative, char* out, size_t size);
