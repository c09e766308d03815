#include "util/dir_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/str_util.h"

struct DIR_HANDLE {
  char path[DIR_PATH_SIZE];
  bool first;       // no entry read yet
  OS_DIR* listing;  // the open search, once started
};

namespace {

const size_t MAX_DIR_PATH = DIR_PATH_SIZE - 3;  // a search pattern ("\*" added) still fits

// The next name of the search on path that is not hidden: 0, 1 at the end (the search is then
// closed), or ERR_READDIR when the search cannot start (later calls give 1).
int next_entry(const char* path, bool& first, OS_DIR*& listing, bool hide_dot_names,
               std::string& name) {
  if (first) {
    first = false;
    listing = os_dir_open(path);
    if (!listing) return ERR_READDIR;
  }
  if (!listing) return 1;
  OS_DIR_ENTRY entry;
  while (os_dir_next(listing, entry)) {
    if (hide_dot_names && !entry.name.empty() && entry.name[0] == '.') continue;
    name = entry.name;
    return 0;
  }
  os_dir_close(listing);
  listing = nullptr;
  return 1;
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
  strlcpy(dir->path, path, sizeof dir->path);
  dir->listing = nullptr;
  return dir;
}

int dir_next(char* name, DIR_HANDLE* dir, int size) {
  std::string entry;
  int rc = next_entry(dir->path, dir->first, dir->listing, false, entry);
  if (rc == 0 && name && size > 0) strlcpy(name, entry.c_str(), (size_t)size);
  return rc;
}

void dir_close(DIR_HANDLE* dir) {
  if (!dir) return;
  os_dir_close(dir->listing);
  free(dir);
}

bool is_dir_empty(const char* path) {
  DIR_HANDLE* dir = dir_open(path);
  // A path that cannot be opened counts as empty. A directory holding only ".x" does not, since
  // dir_next reports that name.
  if (!dir) return true;
  bool empty = dir_next(nullptr, dir, 0) != 0;
  dir_close(dir);
  return empty;
}

DIR_SCANNER::DIR_SCANNER(const std::string& dir) {
  if (dir.size() <= MAX_DIR_PATH && is_dir(dir.c_str())) path = dir;
}

DIR_SCANNER::~DIR_SCANNER() { os_dir_close(listing); }

bool DIR_SCANNER::scan(std::string& name) {
  if (path.empty()) {
    first = false;
    return false;
  }
  return next_entry(path.c_str(), first, listing, true, name) == 0;
}

int current_dir(char* buf) {
  std::string cwd;
  if (!os_current_dir(cwd) || cwd.size() >= DIR_PATH_SIZE) {
    buf[0] = '\0';
    return ERR_BUFFER_OVERFLOW;
  }
  memcpy(buf, cwd.c_str(), cwd.size() + 1);
  return 0;
}

int absolute_path(const char* relative, char* out, size_t size) {
  if (size == 0) return ERR_BUFFER_OVERFLOW;
  char cwd[DIR_PATH_SIZE];
  int rc = current_dir(cwd);
  // need leaves out the terminator: "C:\a" and "b.txt" give 4 + 1 + 5 = 10, so size must be at
  // least 11. After a failed current_dir cwd is "", so strlen is still valid before rc is tested.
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
