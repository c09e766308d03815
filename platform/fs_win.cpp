// The file system on Windows: UTF-8 paths converted once, at the call, for the wide-character
// functions.
#include <windows.h>

#include <io.h>
#include <share.h>

#include <cstring>
#include <ctime>

#include "platform/fs.h"
#include "platform/win_text.h"

// Owns its handle: wrap() makes it, os_close() closes the handle and frees it.
struct OS_FILE {
  HANDLE h;
};

// FindFirstFileW returns the first entry together with the search handle, so a listing starts with
// data already filled and have set.
struct OS_DIR {
  HANDLE find;
  WIN32_FIND_DATAW data;
  bool have;  // data holds an entry not yet handed out
};

namespace {
// The code of this thread's latest failure, kept because later system calls may change
// GetLastError(). Success does not clear it, so it has a meaning only right after a call that
// failed, on the same thread.
thread_local DWORD last_error = 0;

// A null path becomes an empty one. Callers keep the result in a local so that c_str() stays valid
// through the system call.
std::wstring wpath(const char* path) { return utf8_to_wide(path ? path : ""); }

// Has to run before any other system call that could overwrite the code. It returns false so that
// callers can write "return fail()".
bool fail() {
  last_error = GetLastError();
  return false;
}

// Takes over the handle in every case. CreateFileW reports failure as INVALID_HANDLE_VALUE, not
// null.
OS_FILE* wrap(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) {
    fail();
    return nullptr;
  }
  try {
    return new OS_FILE{h};
  } catch (...) {
    CloseHandle(h);  // out of memory: the caller never sees the handle
    throw;
  }
}

OS_FILE* open_handle(const char* path, DWORD access, DWORD share, DWORD disposition) {
  std::wstring w = wpath(path);
  return wrap(CreateFileW(w.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
}

const int64_t EPOCH_DIFF = 11644473600LL;  // seconds from 1601 to 1970

// Listings leave these two out: a recursive walk would otherwise loop in "." or climb through
// "..".
bool is_dot_name(const wchar_t* name) {
  return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

}  // namespace

// Without write sharing this fails while someone has the file open for writing, and keeps new
// writers out while it is held. Renaming and deleting stay possible.
OS_FILE* os_open_read(const char* path) {
  return open_handle(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
}

// CREATE_NEW checks and creates in one step, so of two callers racing for a name just one
// succeeds.
OS_FILE* os_create_new(const char* path) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                     CREATE_NEW);
}

// Neither disposition truncates; a caller who wants a shorter file uses os_set_size(). With shared
// false nobody else can open the file for reading or writing until it is closed, which
// lock_file_take() relies on.
OS_FILE* os_open_write(const char* path, bool create, bool shared) {
  DWORD share = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  return open_handle(path, GENERIC_WRITE, share, create ? OPEN_ALWAYS : OPEN_EXISTING);
}

// One system call, so it may return less than len; 0 is the end of the file. The request is capped
// at 1 GiB because the count is 32 bits wide: a plain cast of 4 GiB would ask for 0 bytes and look
// like the end.
int64_t os_read(OS_FILE* f, void* buf, size_t len) {
  DWORD want = len > 0x40000000u ? 0x40000000u : DWORD(len), got = 0;
  if (!ReadFile(f->h, buf, want, &got, nullptr)) {
    fail();
    return -1;
  }
  return int64_t(got);
}

// Repeats until len bytes are in, so a shorter count means the end of the file was reached. An
// error gives -1 even when earlier rounds had read something.
int64_t os_read_at(OS_FILE* f, void* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    uint64_t at = offset + done;
    // The offset travels in two halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    ov.Offset = DWORD(at);
    ov.OffsetHigh = DWORD(at >> 32);
    size_t rest = len - done;
    DWORD want = rest > 0x40000000u ? 0x40000000u : DWORD(rest), got = 0;
    if (!ReadFile(f->h, static_cast<char*>(buf) + done, want, &got, &ov)) {
      // With an OVERLAPPED offset the end of the file can arrive as this error instead of a
      // successful read of 0 bytes. It is no failure, so last_error is left alone.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      fail();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return int64_t(done);
}

// Writes everything or returns false, in which case a first part may already be in the file.
bool os_write(OS_FILE* f, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    DWORD want = len > 0x40000000u ? 0x40000000u : DWORD(len), put = 0;
    if (!WriteFile(f->h, p, want, &put, nullptr)) return fail();
    // Success with nothing written would repeat forever, and the system has left no code for it,
    // so one is supplied.
    if (put == 0) {
      last_error = ERROR_DISK_FULL;
      return false;
    }
    p += put;
    len -= put;
  }
  return true;
}

// A positioned write on a synchronous handle moves the file pointer; put it back so that
// sequential writes go on where they were.
bool os_write_at(OS_FILE* f, const void* buf, size_t len, uint64_t offset) {
  LARGE_INTEGER zero, here;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(f->h, zero, &here, FILE_CURRENT)) return fail();
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(offset);
  if (!SetFilePointerEx(f->h, to, nullptr, FILE_BEGIN)) return fail();
  bool ok = os_write(f, buf, len);
  // The position is put back even when the write failed. A seek that succeeds does not touch
  // last_error, so the write's code survives.
  if (!SetFilePointerEx(f->h, here, nullptr, FILE_BEGIN)) return fail();
  return ok;
}

bool os_file_size(OS_FILE* f, uint64_t& size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(f->h, &n)) return fail();
  size = uint64_t(n.QuadPart);
  return true;
}

// SetEndOfFile cuts or extends at the file pointer, so the pointer has to move first. It stays at
// the new end, where the next os_write() goes on.
bool os_set_size(OS_FILE* f, uint64_t size) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(size);
  if (!SetFilePointerEx(f->h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(f->h)) return fail();
  return true;
}

bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns) {
  if (mtime < -EPOCH_DIFF) mtime = -EPOCH_DIFF;  // before 1601 a FILETIME cannot say
  // A FILETIME counts 100 ns steps from 1601: mtime 0 with 500 ns gives 116444736000000005. The
  // clamp above keeps the sum from going negative before the unsigned cast; anything finer than
  // 100 ns is dropped.
  uint64_t ticks = uint64_t(mtime + EPOCH_DIFF) * 10000000u + mtime_ns / 100;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ticks);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  if (!SetFileTime(f->h, nullptr, nullptr, &ft)) return fail();
  return true;
}

// Frees f even when closing fails, so it must not be used again whatever the result.
bool os_close(OS_FILE* f) {
  bool ok = CloseHandle(f->h) != 0;
  if (!ok) fail();
  delete f;
  return ok;
}

FILE* os_fopen(const char* path, const char* mode) {
  std::wstring w = wpath(path), m = utf8_to_wide(mode);
  FILE* f = _wfopen(w.c_str(), m.c_str());
  if (!f) last_error = GetLastError();
  return f;
}

FILE* os_fopen_shared(const char* path, const char* mode) {
  std::wstring w = wpath(path), m = utf8_to_wide(mode);
  FILE* f = _wfsopen(w.c_str(), m.c_str(), _SH_DENYNO);
  if (!f) last_error = GetLastError();
  return f;
}

// A long is 32 bits on Windows, so plain fseek could not reach past 2 GiB.
bool os_fseek(FILE* f, int64_t offset, int origin) { return _fseeki64(f, offset, origin) == 0; }

// The order matters: fflush hands the stream's buffer to the system, and _commit then forces the
// system's data to disk. The other way round, buffered bytes would be left out.
bool os_fcommit(FILE* f) { return fflush(f) == 0 && _commit(_fileno(f)) == 0; }

// A missing path is an answer, not a failure: true, with st at its defaults. False is kept for
// other errors, such as a refused access.
bool os_stat(const char* path, OS_STAT& st) {
  st = OS_STAT();
  WIN32_FILE_ATTRIBUTE_DATA data;
  std::wstring w = wpath(path);
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
    DWORD e = GetLastError();
    last_error = e;
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  st.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? OS_DIRECTORY : OS_REGULAR;
  st.size = (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  uint64_t ticks =
      filetime_ticks(data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime);
  // The reverse of os_set_mtime(): 116444736000000005 ticks give 0 seconds and a remainder of 5,
  // which is 500 ns.
  st.mtime = int64_t(ticks / 10000000u) - EPOCH_DIFF;
  st.mtime_ns = uint32_t(ticks % 10000000u) * 100;
  return true;
}

// A reparse point may be a symbolic link or a junction. False also covers a path that could not be
// examined.
bool os_is_link(const char* path) {
  std::wstring w = wpath(path);
  DWORD attr = GetFileAttributesW(w.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) fail();
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool os_make_dir(const char* path) {
  std::wstring w = wpath(path);
  if (CreateDirectoryW(w.c_str(), nullptr)) return true;
  // Saved first, because the attribute query below may replace it. A file in the way thus reports
  // that the name exists, while a directory there counts as success.
  DWORD e = GetLastError();
  DWORD attr = GetFileAttributesW(w.c_str());
  if (e == ERROR_ALREADY_EXISTS && attr != INVALID_FILE_ATTRIBUTES &&
      (attr & FILE_ATTRIBUTE_DIRECTORY)) {
    return true;
  }
  last_error = e;
  return false;
}

bool os_make_new_dir(const char* path) {
  std::wstring w = wpath(path);
  if (CreateDirectoryW(w.c_str(), nullptr)) return true;
  return fail();
}

bool os_remove_dir(const char* path) {
  std::wstring w = wpath(path);
  if (RemoveDirectoryW(w.c_str())) return true;
  return fail();
}

// Without MOVEFILE_COPY_ALLOWED a file's move to another volume fails instead of turning into a
// copy. With write_through the call returns once the move is on disk.
bool os_replace(const char* from, const char* to, bool write_through) {
  std::wstring a = wpath(from), b = wpath(to);
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  if (MoveFileExW(a.c_str(), b.c_str(), flags)) return true;
  return fail();
}

bool os_remove(const char* path) {
  std::wstring w = wpath(path);
  if (DeleteFileW(w.c_str())) return true;
  return fail();
}

bool os_copy(const char* from, const char* to) {
  std::wstring a = wpath(from), b = wpath(to);
  // FALSE means an existing target is overwritten.
  if (CopyFileW(a.c_str(), b.c_str(), FALSE)) return true;
  return fail();
}

OS_DIR* os_dir_open(const char* dir) {
  std::wstring pattern = wpath(dir) + L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    fail();
    return nullptr;
  }
  try {
    return new OS_DIR{find, data, true};
  } catch (...) {
    FindClose(find);
    throw;
  }
}

// False means the end or an error; at the end last_error is ERROR_NO_MORE_FILES. Since have stays
// false, a further call asks the system again and gets the same answer.
bool os_dir_next(OS_DIR* d, OS_DIR_ENTRY& entry) {
  for (;;) {
    if (!d->have && !FindNextFileW(d->find, &d->data)) return fail();
    d->have = false;
    if (is_dot_name(d->data.cFileName)) continue;
    entry.name = wide_to_utf8(d->data.cFileName);
    entry.kind = (d->data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? OS_DIRECTORY : OS_REGULAR;
    entry.size = (uint64_t(d->data.nFileSizeHigh) << 32) | d->data.nFileSizeLow;
    return true;
  }
}

void os_dir_close(OS_DIR* d) {
  if (!d) return;
  // A search handle needs FindClose; CloseHandle is not for it.
  FindClose(d->find);
  delete d;
}

bool os_current_dir(std::string& dir) {
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return fail();
  // The first call counts the terminating NUL and the second does not: for "C:\a" n is 5 and got
  // is 4. A got of n or more means the directory changed to a longer one in between.
  std::wstring w(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, &w[0]);
  if (got == 0 || got >= n) return fail();  // changed meanwhile, or failed
  w.resize(got);
  dir = wide_to_utf8(w);
  return true;
}

bool os_set_current_dir(const char* dir) {
  std::wstring w = wpath(dir);
  if (SetCurrentDirectoryW(w.c_str())) return true;
  return fail();
}

// Resolves against the current directory by text alone, so the path need not exist. The two calls
// count as in os_current_dir().
bool os_full_path(const char* path, std::string& full) {
  std::wstring w = wpath(path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail();
  std::wstring out(n, L'\0');
  DWORD got = GetFullPathNameW(w.c_str(), n, &out[0], nullptr);
  if (got == 0 || got >= n) return fail();
  out.resize(got);
  full = wide_to_utf8(out);
  return true;
}

bool os_final_path(const char* path, std::string& final_path) {
  std::wstring w = wpath(path);
  // Backup semantics open directories too; no access right is asked for, so no lock stops it.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail();
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  std::wstring out(n, L'\0');
  DWORD got = n ? GetFinalPathNameByHandleW(h, &out[0], n, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                : 0;
  if (got == 0 || got >= n) {
    // The code is taken before CloseHandle, which could change it.
    fail();
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  out.resize(got);
  // The answer carries the long-path prefix: "\\?\C:\..." or "\\?\UNC\server\...".
  if (out.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    out = L"\\" + out.substr(7);
  } else if (out.compare(0, 4, L"\\\\?\\") == 0) {
    out = out.substr(4);
  }
  final_path = wide_to_utf8(out);
  return true;
}

// System messages end in a line break, which would split a log line. A code without a text is
// given as its number.
std::string os_error_text() {
  std::string s = system_message(last_error);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return "Windows error " + std::to_string(last_error);
  return s;
}

int os_error_code() { return int(last_error); }

// Access denied can also mean missing rights, so true does not prove that waiting will help.
bool os_error_is_busy(int code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
         code == ERROR_ACCESS_DENIED;
}

bool os_free_space(const char* dir, uint64_t& bytes) {
  uint64_t total = 0;
  return os_volume_space(dir, total, bytes);
}

// available is what the calling user may still use, which a quota can make less than the volume's
// free space.
bool os_volume_space(const char* dir, uint64_t& total, uint64_t& available) {
  std::wstring w = wpath(dir);
  ULARGE_INTEGER avail, all;
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, &all, nullptr)) return fail();
  total = all.QuadPart;
  available = avail.QuadPart;
  return true;
}

bool os_path_fits(const std::string& path, bool directory) {
  std::wstring w = utf8_to_wide(path);
  if (w.empty() || w.size() >= 32767) return false;
  // CreateDirectory leaves room for an 8.3 name below the directory: MAX_PATH - 12.
  const size_t dir_limit = MAX_PATH - 12;
  // Room for the current directory in front of a relative path. A result that still does not fit
  // is treated as too long.
  std::wstring full(w.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(w.c_str(), DWORD(full.size()), &full[0], nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  // MAX_PATH counts the terminating NUL and size() does not, so a file may have 259 characters and
  // a directory 247.
  if (full.size() >= (directory ? dir_limit : size_t(MAX_PATH))) return false;
  size_t slash = full.find_last_of(L"\\/");
  // The file's parent must itself be a possible directory: its length, the position of the last
  // slash, has to stay below 248.
  if (!directory && slash != std::wstring::npos && slash >= dir_limit) return false;
  size_t start = 0;
  while (start < full.size()) {
    size_t stop = full.find_first_of(L"\\/", start);
    if (stop == std::wstring::npos) stop = full.size();
    // A single name may have at most 255 UTF-16 units, however short the whole path is.
    if (stop - start > 255) return false;
    start = stop + 1;
  }
  return true;
}

// kernel32's mapping, not user32's: the wrapper then needs no user32 at all, which would draw
// on the desktop heap of a service's session.
std::string os_fold_case(const std::string& path) {
  std::wstring w = utf8_to_wide(path);
  if (w.empty()) return path;
  // Asks for the length first. The source length is passed explicitly, so no terminating NUL is
  // counted. The invariant locale keeps the result the same under every user's language. On
  // failure the path comes back unfolded.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), int(w.size()), nullptr,
                        0, nullptr, nullptr, 0);
  if (n <= 0) return path;
  std::wstring upper(size_t(n), L'\0');
  n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), int(w.size()), &upper[0], n,
                    nullptr, nullptr, 0);
  if (n <= 0) return path;
  upper.resize(size_t(n));
  return wide_to_utf8(upper);
}

std::string os_arg_to_utf8(const char* arg) { return wide_to_utf8(ansi_to_wide(arg ? arg : "")); }

std::string os_utf8_to_display(const std::string& s) { return wide_to_ansi(utf8_to_wide(s)); }

bool os_local_time(int64_t t, struct tm& out) {
  __time64_t tt = t;
  // The result lies in a buffer of the runtime library that the next conversion on this thread
  // overwrites, hence the copy. Null means the time is out of range.
  struct tm* p = _localtime64(&tt);
  if (!p) return false;
  out = *p;
  return true;
}

// Also normalizes the caller's fields in place, such as January 32 to February 1; -1 means the
// time cannot be represented.
int64_t os_make_time(struct tm& local) { return int64_t(_mktime64(&local)); }

unsigned os_cpu_count() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  // At least 1, so that callers may divide by it.
  return si.dwNumberOfProcessors ? unsigned(si.dwNumberOfProcessors) : 1u;
}

