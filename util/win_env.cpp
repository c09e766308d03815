/*
 * Wraps Win32 calls behind plain doubles, strings and simple status results. Clock and CPU
 * readings pass through ticks_of, which yields 100 ns units; now_seconds feeds both the day start
 * and the elapsed-time sampler, whose last sample is kept between calls. The later functions
 * answer questions from the registry, the version API and the session API, and treat an absent key
 * or function as a negative answer.
 */
#include "util/win_env.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/str_util.h"

namespace {

const double FILE_TIME_EPOCH_OFFSET = 11644473600.0;  // 1601-01-01 to 1970-01-01
const double SECONDS_PER_DAY = 86400.0;
const double DAY_LN2 = 59887.91640037928;  // 86400 * ln 2

double ticks_of(const FILETIME& ft) {
  ULARGE_INTEGER v;
  v.LowPart = ft.dwLowDateTime;
  v.HighPart = ft.dwHighDateTime;
  return (double)v.QuadPart;
}

// 0 stands for no sample yet.
double previous_wall_time = 0;  // last elapsed_wall_seconds sample

}  // namespace

std::string wide_to_utf8(const std::wstring& wide) {
  // A length of -1 means up to the terminator, so len counts the terminator, which the returned
  // string drops through len - 1. An embedded NUL ends the conversion there.
  int len = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::vector<char> out(len);
  if (!WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), len, nullptr, nullptr)) {
    return std::string();
  }
  return std::string(out.data(), len - 1);
}

std::wstring ansi_to_wide(const std::string& text) {
  int len = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (len <= 0) return std::wstring();
  std::vector<wchar_t> out(len);
  if (!MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, out.data(), len)) return std::wstring();
  return std::wstring(out.data(), len - 1);
}

char* windows_error_text(unsigned long code, char* buf, int size) {
  if (!buf || size <= 0) return buf;
  wchar_t* text = nullptr;
  // The system allocates the text, so LocalFree must release it once copied. Inserts are ignored
  // because no arguments are passed for placeholders such as %1.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           (LPWSTR)&text, 0, nullptr);
  if (n == 0 || !text) {
    strlcpy(buf, "(unknown error)", (size_t)size);
    return buf;
  }
  std::string utf8 = wide_to_utf8(std::wstring(text, n));
  LocalFree(text);
  snprintf(buf, (size_t)size, "%s (0x%lx)", utf8.c_str(), code);
  return buf;
}

double now_seconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return ticks_of(ft) * 1e-7 - FILE_TIME_EPOCH_OFFSET;
}

double day_start_seconds() {
  double t = now_seconds();
  // At t = 90000 the remainder is 3600, so the result is 86400.
  return t - std::fmod(t, SECONDS_PER_DAY);
}

void tarvo_sleep(double seconds) {
  // A negative or NaN request must not turn into a huge (or INFINITE) millisecond count.
  if (!(seconds > 0)) seconds = 0;
  double ms = seconds * 1000;
  // 4294967295 is INFINITE to Sleep, so the cap stays one below it, about 49.7 days.
  if (ms > 4294967294.0) ms = 4294967294.0;
  Sleep((DWORD)ms);
}

// 32767 is RAND_MAX in the Microsoft runtime, so 1.0 itself can come out.
double random_fraction() { return rand() / 32767.0; }

int get_process_cpu_seconds(void* process_handle, double& seconds) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes((HANDLE)process_handle, &created, &exited, &kernel, &user)) return -1;
  // Both are durations, not dates, so no epoch is subtracted: 5000000 kernel and 2500000 user
  // ticks give 0.75. On failure seconds keeps its value.
  seconds = (ticks_of(kernel) + ticks_of(user)) * 1e-7;
  return 0;
}

int get_thread_cpu_seconds(void* thread_handle, double& seconds) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes((HANDLE)thread_handle, &created, &exited, &kernel, &user)) return -1;
  seconds = (ticks_of(kernel) + ticks_of(user)) * 1e-7;
  return 0;
}

void elapsed_wall_seconds(double& seconds) {
  double t = now_seconds();
  seconds = previous_wall_time == 0 ? 0 : t - previous_wall_time;
  previous_wall_time = t;
}

int current_thread_cpu_seconds(double& seconds) {
  // When the query fails, the caller gets the wall time since the last sample instead, and that
  // sample moves. The pseudo handle needs no closing.
  if (get_thread_cpu_seconds(GetCurrentThread(), seconds) != 0) elapsed_wall_seconds(seconds);
  return 0;
}

// The caller keeps average and average_time between calls; half_life must be positive. Later calls
// scale the old average by w = 2^(-d / half_life) and give the new rate, work per day over d, the
// weight 1 - w. With average 8, work 3 and d = half_life = 100000, w is 0.5 and the result is 4 +
// 0.5 * 3 / 1.1574, about 5.296.
void update_decaying_average(double now, double work_start, double work, double half_life,
                             double& average, double& average_time) {
  if (average_time == 0) {
    // No elapsed time gives no rate; an infinite average would never decay away.
    double days = (now - work_start) / SECONDS_PER_DAY;
    if (work != 0 && days > 0) average = work / days;
    average_time = now;
    return;
  }
  double d = now - average_time;
  // A clock set back counts as no elapsed time; a negative d would push w above 1 and inflate the
  // average.
  if (d < 0) d = 0;
  double w = std::exp2(-d / half_life);
  average *= w;
  if (1 - w > 0.000001) {
    average += (1 - w) * work / (d / SECONDS_PER_DAY);
  } else {
    // For tiny d the quotient above nears 0 / 0, so its limit is used: (1 - w) / (d / 86400) tends
    // to 86400 * ln 2 / half_life. Work 5 with half_life 100000 adds about 2.994.
    average += work * DAY_LN2 / half_life;
  }
  average_time = now;
}

// ---- questions about the machine's environment ----

bool product_suite_has(const char* name) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ProductOptions", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  DWORD type = 0, bytes = 0;
  bool found = false;
  // This query gets only type and size. The second one checks both again, since the value may
  // change in between; one that has grown fails the read.
  if (RegQueryValueExA(key, "ProductSuite", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ && bytes > 0) {
    // Two spare terminators: a stored value need not end with its double NUL.
    std::vector<char> list(bytes + 2, '\0');
    DWORD got = bytes;
    if (RegQueryValueExA(key, "ProductSuite", nullptr, &type, (BYTE*)list.data(), &got) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ && got <= bytes) {
      // An empty entry ends the list. Entries are compared whole and with case, so "Terminal" does
      // not match "Terminal Server".
      for (const char* p = list.data(); *p; p += strlen(p) + 1) {
        if (strcmp(p, name) == 0) {
          found = true;
          break;
        }
      }
    }
  }
  RegCloseKey(key);
  return found;
}

bool is_terminal_services_host() {
  OSVERSIONINFOA version;
  memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return false;
  if (version.dwMajorVersion < 5) return product_suite_has("Terminal Server");

  typedef ULONGLONG(WINAPI * SetMaskFn)(ULONGLONG, DWORD, BYTE);
  typedef BOOL(WINAPI * VerifyFn)(OSVERSIONINFOEXA*, DWORD, DWORDLONG);
  HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (!ntdll || !kernel) return false;
  // Looked up at run time, so a system without these functions gets false instead of a load
  // failure.
  SetMaskFn set_mask = (SetMaskFn)(void*)GetProcAddress(ntdll, "VerSetConditionMask");
  VerifyFn verify = (VerifyFn)(void*)GetProcAddress(kernel, "VerifyVersionInfoA");
  if (!set_mask || !verify) return false;
  OSVERSIONINFOEXA wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.wSuiteMask = VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS;
  // VER_AND demands all the bits in wSuiteMask, so one of the two suites alone gives false.
  ULONGLONG mask = set_mask(0, VER_SUITENAME, VER_AND);
  return verify(&wanted, VER_SUITENAME, mask) != FALSE;
}

namespace {

typedef BOOL(WINAPI* WtsQueryFn)(HANDLE, DWORD, int, LPSTR*, DWORD*);
typedef void(WINAPI* WtsFreeFn)(PVOID);

const HANDLE WTS_LOCAL_SERVER = nullptr;      // the current server
const DWORD WTS_THIS_SESSION = (DWORD)-1;     // the current session
const int WTS_CLIENT_PROTOCOL_TYPE = 16;
const int WTS_CONNECT_STATE = 8;
const unsigned short PROTOCOL_CONSOLE = 0, PROTOCOL_RDP = 2, STATE_DISCONNECTED = 4;

struct WTS_LIBRARY {
  WtsQueryFn query = nullptr;
  WtsFreeFn free_memory = nullptr;
};

// Loaded once and never released; static initialisation is thread-safe.
const WTS_LIBRARY& wts_library() {
  static const WTS_LIBRARY lib = [] {
    WTS_LIBRARY l;
    HMODULE module = LoadLibraryA("wtsapi32.dll");
    if (module) {
      l.query = (WtsQueryFn)(void*)GetProcAddress(module, "WTSQuerySessionInformationA");
      l.free_memory = (WtsFreeFn)(void*)GetProcAddress(module, "WTSFreeMemory");
    }
    return l;
  }();
  return lib;
}

// A 16-bit answer of the current session; a failed query counts as 0.
unsigned short session_value(const WTS_LIBRARY& lib, int info_class) {
  LPSTR answer = nullptr;
  DWORD bytes = 0;
  unsigned short value = 0;
  if (lib.query(WTS_LOCAL_SERVER, WTS_THIS_SESSION, info_class, &answer, &bytes) &&
      answer) {
    // Only the first two bytes are taken, the low half of a wider little-endian answer; a shorter
    // answer leaves 0.
    if (bytes >= sizeof value) memcpy(&value, answer, sizeof value);
    if (lib.free_memory) lib.free_memory(answer);
  }
  return value;
}

}  // namespace

bool is_remote_session() {
  const WTS_LIBRARY& lib = wts_library();
  if (!lib.query) return false;
  unsigned short protocol = session_value(lib, WTS_CLIENT_PROTOCOL_TYPE);
  unsigned short state = session_value(lib, WTS_CONNECT_STATE);
  // If both queries fail, both values are 0: that reads as the console protocol but not as
  // disconnected, so the result is false.
  return protocol == PROTOCOL_RDP || (protocol == PROTOCOL_CONSOLE && state == STATE_DISCONNECTED);
}

// Replaces %NAME% references in text by the environment's values; false when that fails.
static bool expand_variables(std::vector<char>& text) {
  DWORD need = ExpandEnvironmentStringsA(text.data(), nullptr, 0);
  if (need == 0) return false;
  std::vector<char> expanded(need + 1, '\0');
  DWORD got = ExpandEnvironmentStringsA(text.data(), expanded.data(), need + 1);
  // A result above the buffer size means the expansion outgrew it since the size query; text is
  // then left as it was.
  if (got == 0 || got > need + 1) return false;
  text.swap(expanded);
  return true;
}

int enter_client_data_dir() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellmark\\TARVO Setup", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return -1;
  }
  int result = -1;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExA(key, "DATADIR", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    std::vector<char> dir(bytes + 1, '\0');  // the stored text need not be terminated
    DWORD got = bytes;
    // The directory change comes last in the chain, so a value that cannot be read, is empty or
    // fails to expand leaves the current directory alone. Percent signs in REG_SZ text stay
    // literal.
    if (RegQueryValueExA(key, "DATADIR", nullptr, &type, (BYTE*)dir.data(), &got) ==
            ERROR_SUCCESS &&
        got <= bytes && dir[0] && (type == REG_SZ || expand_variables(dir)) &&
        SetCurrentDirectoryA(dir.data())) {
      result = 0;
    }
  }
  RegCloseKey(key);
  return result;
}
