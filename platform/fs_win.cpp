// The engines' system calls on Windows: wide-character paths converted from UTF-8.
#include <windows.h>

#include <cstring>
#include <ctime>

#include "platform/fs.h"

struct OS_FILE {
  HANDLE h;
};

namespace {
thread_local DWORD last_error = 0;

std::wstring widen(const std::string& s, UINT cp) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(cp, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(cp, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string narrow(const std::wstring& w, UINT cp) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(cp, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(cp, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring wpath(const char* path) { return widen(path, CP_UTF8); }

bool fail() {
  last_error = GetLastError();
  return false;
}

OS_FILE* open_handle(const char* path, DWORD access, DWORD disposition) {
  std::wstring w = wpath(path);
  HANDLE h = CreateFileW(w.c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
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

const int64_t EPOCH_DIFF = 11644473600LL;  // seconds from 1601 to 1970

}  // namespace

OS_FILE* os_open_read(const char* path) { return open_handle(path, GENERIC_READ, OPEN_EXISTING); }

OS_FILE* os_create_new(const char* path) {
  return open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

int64_t os_read(OS_FILE* f, void* buf, size_t len) {
  DWORD want = len > 0x40000000u ? 0x40000000u : DWORD(len), got = 0;
  if (!ReadFile(f->h, buf, want, &got, nullptr)) {
    fail();
    return -1;
  }
  return int64_t(got);
}

int64_t os_read_at(OS_FILE* f, void* buf, size_t len, uint64_t offset) {
  size_t done = 0;
  while (done < len) {
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    uint64_t at = offset + done;
    ov.Offset = DWORD(at);
    ov.OffsetHigh = DWORD(at >> 32);
    size_t rest = len - done;
    DWORD want = rest > 0x40000000u ? 0x40000000u : DWORD(rest), got = 0;
    if (!ReadFile(f->h, static_cast<char*>(buf) + done, want, &got, &ov)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      fail();
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return int64_t(done);
}

bool os_write(OS_FILE* f, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    DWORD want = len > 0x40000000u ? 0x40000000u : DWORD(len), put = 0;
    if (!WriteFile(f->h, p, want, &put, nullptr)) return fail();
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
  if (!SetFilePointerEx(f->h, here, nullptr, FILE_BEGIN)) return fail();
  return ok;
}

bool os_file_size(OS_FILE* f, uint64_t& size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(f->h, &n)) return fail();
  size = uint64_t(n.QuadPart);
  return true;
}

bool os_set_mtime(OS_FILE* f, int64_t mtime, uint32_t mtime_ns) {
  if (mtime < -EPOCH_DIFF) mtime = -EPOCH_DIFF;  // before 1601 a FILETIME cannot say
  uint64_t ticks = uint64_t(mtime + EPOCH_DIFF) * 10000000u + mtime_ns / 100;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(ticks);
  ft.dwHighDateTime = DWORD(ticks >> 32);
  if (!SetFileTime(f->h, nullptr, nullptr, &ft)) return fail();
  return true;
}

bool os_close(OS_FILE* f) {
  bool ok = CloseHandle(f->h) != 0;
  if (!ok) fail();
  delete f;
  return ok;
}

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
  uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
                   data.ftLastWriteTime.dwLowDateTime;
  st.mtime = int64_t(ticks / 10000000u) - EPOCH_DIFF;
  st.mtime_ns = uint32_t(ticks % 10000000u) * 100;
  return true;
}

bool os_make_dir(const char* path) {
  std::wstring w = wpath(path);
  if (CreateDirectoryW(w.c_str(), nullptr)) return true;
  DWORD e = GetLastError();
  DWORD attr = GetFileAttributesW(w.c_str());
  if (e == ERROR_ALREADY_EXISTS && attr != INVALID_FILE_ATTRIBUTES &&
      (attr & FILE_ATTRIBUTE_DIRECTORY)) {
    return true;
  }
  last_error = e;
  return false;
}

bool os_replace(const char* from, const char* to) {
  std::wstring a = wpath(from), b = wpath(to);
  if (MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  return fail();
}

bool os_remove(const char* path) {
  std::wstring w = wpath(path);
  if (DeleteFileW(w.c_str())) return true;
  return fail();
}

std::string os_error_text() {
  char buf[256];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           last_error, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) n--;
  if (n == 0) return "Windows error " + std::to_string(last_error);
  return std::string(buf, n);
}

bool os_free_space(const char* dir, uint64_t& bytes) {
  std::wstring w = wpath(dir);
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExW(w.c_str(), &avail, nullptr, nullptr)) return fail();
  bytes = avail.QuadPart;
  return true;
}

bool os_path_fits(const std::string& path, bool directory) {
  std::wstring w = wpath(path.c_str());
  if (w.empty() || w.size() >= 32767) return false;
  // CreateDirectory leaves room for an 8.3 name below the directory: MAX_PATH - 12.
  const size_t dir_limit = MAX_PATH - 12;
  std::wstring full(w.size() + MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(w.c_str(), DWORD(full.size()), &full[0], nullptr);
  if (n == 0 || n >= full.size()) return false;
  full.resize(n);
  if (full.size() >= (directory ? dir_limit : size_t(MAX_PATH))) return false;
  size_t slash = full.find_last_of(L"\\/");
  if (!directory && slash != std::wstring::npos && slash >= dir_limit) return false;
  size_t start = 0;
  while (start < full.size()) {
    size_t stop = full.find_first_of(L"\\/", start);
    if (stop == std::wstring::npos) stop = full.size();
    if (stop - start > 255) return false;
    start = stop + 1;
  }
  return true;
}

std::string os_fold_case(const std::string& path) {
  std::wstring w = widen(path, CP_UTF8);
  if (w.empty()) return path;
  CharUpperBuffW(&w[0], DWORD(w.size()));
  return narrow(w, CP_UTF8);
}

std::string os_arg_to_utf8(const char* arg) { return narrow(widen(arg, CP_ACP), CP_UTF8); }

std::string os_utf8_to_display(const std::string& s) {
  return narrow(widen(s, CP_UTF8), CP_ACP);
}

bool os_local_time(int64_t t, struct tm& out) {
  __time64_t tt = t;
  struct tm* p = _localtime64(&tt);
  if (!p) return false;
  out = *p;
  return true;
}

int64_t os_make_time(struct tm& local) { return int64_t(_mktime64(&local)); }

unsigned os_cpu_count() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwNumberOfProcessors ? unsigned(si.dwNumberOfProcessors) : 1u;
}

unsigned long os_process_id() { return GetCurrentProcessId(); }
