#include "util/dir_scan.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/str_util.h"

namespace {

const size_t MAX_DIR_PATH = DIR_PATH_SIZE - 3;  // room for "\*" and the terminator

bool hidden_name(const char* name, bool hide_dot_names) {
  if (hide_dot_names) return name[0] == '.';
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// The next entry of the search on pattern that is not hidden: 0, 1 at the end (the search is
// then closed), or ERR_READDIR when the search cannot start (later calls give 1).
int next_entry(const char* pattern, bool& first, void*& find, bool hide_dot_names,
               WIN32_FIND_DATAA& entry) {
  for (;;) {
    if (first) {
      first = false;
      find = FindFirstFileA(pattern, &entry);
      if (find == INVALID_HANDLE_VALUE) return ERR_READDIR;
    } else {
      if (find == INVALID_HANDLE_VALUE) return 1;
      if (!FindNextFileA(find, &entry)) {
        FindClose(find);
        find = INVALID_HANDLE_VALUE;
        return 1;
      }
    }
    if (!hidden_name(entry.cFileName, hide_dot_names)) return 0;
  }
}

}  // namespace

DIR_HANDLE* dir_open(const char* path) {
  if (!is_dir(path) || strlen(path) > MAX_DIR_PATH) return nullptr;
  DIR_HANDLE* dir = (DIR_HANDLE*)calloc(1, sizeof(DIR_HANDLE));
  if (!dir) {
    fputs("calloc() failed in dir_open()\n", stderr);
    return nullptr;
  }
  dir->first = true;
  strlcpy(dir->pattern, path, sizeof dir->pattern);
  strlcat(dir->pattern, "\\*", sizeof dir->pattern);
  dir->find_handle = INVALID_HANDLE_VALUE;
  return dir;
}

int dir_next(char* name, DIR_HANDLE* dir, int size) {
  WIN32_FIND_DATAA entry;
  int rc = next_entry(dir->pattern, dir->first, dir->find_handle, false, entry);
  if (rc == 0 && name && size > 0) strlcpy(name, entry.cFileName, (size_t)size);
  return rc;
}

void dir_close(DIR_HANDLE* dir) {
  if (!dir) return;
  if (dir->find_handle != INVALID_HANDLE_VALUE) FindClose(dir->find_handle);
  free(dir);
}

bool is_dir_empty(const char* path) {
  DIR_HANDLE* dir = dir_open(path);
  if (!dir) return true;
  bool empty = dir_next(nullptr, dir, 0) != 0;
  dir_close(dir);
  return empty;
}

DIR_SCANNER::DIR_SCANNER(const std::string& path) : find_handle(INVALID_HANDLE_VALUE) {
  if (is_dir(path.c_str())) pattern = path + "\\*";
}

DIR_SCANNER::~DIR_SCANNER() {
  if (find_handle != INVALID_HANDLE_VALUE) FindClose(find_handle);
}

bool DIR_SCANNER::scan(std::string& name) {
  if (pattern.empty()) {
    first = false;
    return false;
  }
  WIN32_FIND_DATAA entry;
  if (next_entry(pattern.c_str(), first, find_handle, true, entry) != 0) return false;
  name = entry.cFileName;
  return true;
}

int current_dir(char* buf) {
  DWORD n = GetCurrentDirectoryA(DIR_PATH_SIZE, buf);
  if (n == 0 || n >= DIR_PATH_SIZE) {
    buf[0] = '\0';
    return ERR_BUFFER_OVERFLOW;
  }
  return 0;
}

int absolute_path(const char* relative, char* out, size_t size) {
  if (size == 0) return ERR_BUFFER_OVERFLOW;
  char cwd[DIR_PATH_SIZE];
  int rc = current_dir(cwd);
  size_t need = strlen(cwd) + (relative[0] ? 1 + strlen(relative) : 0);
  if (rc != 0 || need >= size) {
    out[0] = '\0';
    return ERR_BUFFER_OVERFLOW;
  }
  strlcpy(out, cwd, size);
  if (relative[0]) {
    strlcat(out, "/", size);
    strlcat(out, relative, size);
  }
  return 0;
}
