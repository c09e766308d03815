#include "util/file_ops.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"
#include "util/dir_scan.h"
#include "util/error_codes.h"
#include "util/retry_window.h"

namespace {

const size_t PATH_SIZE = 4096;
const uint64_t MIB = 1048576;
const double MAX_LENGTH = 9.0e18;  // below the largest 64-bit offset

// False also when the status cannot be read: such a path is treated as absent.
bool status_of(const char* path, OS_STAT& st) { return os_stat(path, st) && st.kind != OS_NONE; }

// A NaN fails both comparisons and is refused too. The callers rely on this check before they
// convert the length to a 64-bit integer.
bool valid_length(double length) { return length >= 0 && length <= MAX_LENGTH; }

// dir + "/" + name into out; false when it does not fit.
bool join_path(char* out, size_t size, const char* dir, const char* name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  // snprintf returns the length it wanted to write, without the terminator, so a result equal to
  // size is already too long: "ab/cd" needs 6 bytes, not 5.
  return n >= 0 && (size_t)n < size;
}

// Opens path for writing as it is and gives it length bytes.
bool set_length(const char* path, double length, bool create, bool shared) {
  OS_FILE* f = os_open_write(path, create, shared);
  if (!f) return false;
  bool ok = os_set_size(f, (uint64_t)length);
  return os_close(f) && ok;
}

}  // namespace

int tarvo_rename(const char* old_path, const char* new_path, bool short_window) {
  if (os_replace(old_path, new_path, true)) return 0;
  if (os_error_code() == 0) return 0;
  return retry_while_failing(
      [&] { return os_replace(old_path, new_path, true) ? 0 : os_error_code(); },
      !short_window && !is_dir(new_path));
}

int write_file_via_temp(const char* path, const char* temp, bool (*write)(FILE* f, void* context),
                        void* context, bool short_window) {
  FILE* f = short_window ? os_fopen(temp, "w") : fopen_retry(temp, "w");
  if (!f) return ERR_FOPEN;
  bool ok = write(f, context);
  // On the disk before the rename is: after a power loss the name must not hold a file whose
  // data never got there.
  ok = os_fcommit(f) && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok) {
    tarvo_delete_file(temp);
    return ERR_FWRITE;
  }
  return tarvo_rename(temp, path, short_window);
}

int tarvo_delete_file(const char* path) {
  OS_STAT st;
  if (!status_of(path, st)) return 0;
  if (os_remove(path)) return 0;
  int error = retry_while_failing([&] { return os_remove(path) ? 0 : os_error_code(); },
                                  st.kind != OS_DIRECTORY);
  return error ? ERR_UNLINK : 0;
}

int wait_until_readable(const char* path) {
  auto try_open = [&] {
    OS_FILE* f = os_open_read(path);
    if (!f) return os_error_code();
    os_close(f);
    return 0;
  };
  int error = try_open();
  if (error == 0 || !os_error_is_busy(error) || is_dir(path)) return error;
  return retry_while_failing(try_open);
}

bool file_exists(const char* path) {
  OS_STAT st;
  return status_of(path, st);
}

bool is_file(const char* path) {
  OS_STAT st;
  return status_of(path, st) && st.kind == OS_REGULAR;
}

bool is_dir(const char* path) {
  OS_STAT st;
  return status_of(path, st) && st.kind == OS_DIRECTORY;
}

int file_size(const char* path, double& size) {
  OS_STAT st;
  if (!status_of(path, st)) return ERR_NOT_FOUND;
  size = (double)st.size;
  return 0;
}

int copy_file(const char* source, const char* target) {
  return os_copy(source, target) ? 0 : os_error_code();
}

int make_dir(const char* path) {
  if (is_dir(path)) return 0;
  return os_make_dir(path) ? 0 : os_error_code();
}

// Each '/' in relative ends a component and creates the path up to it. For "a/b/file" that happens
// at i = 1 (base/a) and i = 3 (base/a/b); "file" has no slash after it and is left alone. Only '/'
// splits here, so a part joined with '\' is not created separately. Directories made before a
// failure remain.
int make_dirs(const char* base, const char* relative) {
  size_t base_len = strlen(base);
  if (base_len + strlen(relative) > PATH_SIZE - 1) return ERR_BUFFER_OVERFLOW;
  char path[PATH_SIZE];
  size_t start = 0;  // of the current component in relative
  for (size_t i = 0; relative[i]; i++) {
    if (relative[i] != '/') continue;
    // True for a leading or doubled slash, as at i = 2 in "a//b/f". start must move on even then,
    // or the next component would be measured from the wrong place.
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

int remove_dir(const char* path) { return os_remove_dir(path) ? 0 : ERR_RMDIR; }

bool is_link(const char* path) { return os_is_link(path); }

int clean_out_dir(const char* dir) {
  DIR_HANDLE* listing = dir_open(dir);
  if (!listing) return 0;
  char name[DIR_PATH_SIZE];
  char path[PATH_SIZE];
  int result = 0;
  while (dir_next(name, listing, sizeof name) == 0) {
    if (!join_path(path, sizeof path, dir, name)) {
      result = ERR_BUFFER_OVERFLOW;
      break;
    }
    // Through a link the recursion would empty a directory outside this one.
    if (!is_link(path)) clean_out_dir(path);
    remove_dir(path);
    result = tarvo_delete_file(path);
    if (result != 0) break;
  }
  dir_close(listing);
  return result;
}

int touch_file(const char* path) {
  if (file_exists(path)) return 0;
  FILE* f = os_fopen(path, "w");
  if (!f) return -1;
  fclose(f);
  return 0;
}

int truncate_file(const char* path, double length) {
  if (!valid_length(length)) return ERR_TRUNCATE;
  return set_length(path, length, false, true) ? 0 : ERR_TRUNCATE;
}

int allocate_file(const char* path, double length) {
  if (!valid_length(length)) return ERR_FOPEN;
  return set_length(path, length, true, false) ? 0 : ERR_FOPEN;
}

int dir_size(const char* dir, double& size, bool recursive) {
  size = 0;
  char sub[PATH_SIZE];
  if (!join_path(sub, sizeof sub, dir, "*")) return ERR_OPENDIR;  // the listing's own room
  OS_DIR* listing = os_dir_open(dir);
  if (!listing) return ERR_OPENDIR;
  OS_DIR_ENTRY entry;
  while (os_dir_next(listing, entry)) {
    if (entry.kind != OS_DIRECTORY) {
      size += (double)entry.size;
    } else if (recursive && join_path(sub, sizeof sub, dir, entry.name.c_str())) {
      double sub_size = 0;
      dir_size(sub, sub_size, true);
      size += sub_size;
    }
  }
  os_dir_close(listing);
  return 0;
}

int get_filesystem_info(double& total_bytes, double& free_bytes) {
  total_bytes = 0;
  free_bytes = 0;
  char cwd[DIR_PATH_SIZE];
  if (current_dir(cwd) != 0) return 0;
  uint64_t total = 0, available = 0;
  if (os_volume_space(cwd, total, available)) {
    total_bytes = (double)(total / MIB) * (double)MIB;
    free_bytes = (double)(available / MIB) * (double)MIB;
  }
  return 0;
}

int read_whole_file(const char* path, char*& text, size_t max_len, bool tail) {
  OS_STAT st;
  if (!status_of(path, st)) return ERR_NOT_FOUND;
  // Windows opens no directory as a stream; elsewhere one opens and reads as nothing.
  if (st.kind == OS_DIRECTORY) return ERR_FOPEN;
  double size = (double)st.size;
  FILE* f = os_fopen(path, "rb");
  if (!f) return ERR_FOPEN;
  double length = size;
  if (max_len != 0 && size > (double)max_len) {
    length = (double)max_len;
    if (tail && !os_fseek(f, (int64_t)(size - length), SEEK_SET)) {
      fclose(f);
      return ERR_FOPEN;
    }
  }
  char* buf = length < (double)SIZE_MAX ? (char*)malloc((size_t)length + 1) : nullptr;
  if (!buf) {
    fclose(f);
    return ERR_MALLOC;
  }
  size_t got = fread(buf, 1, (size_t)length, f);
  buf[got] = '\0';
  fclose(f);
  text = buf;
  return 0;
}
