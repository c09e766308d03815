#include "platform/system.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win_text.h"

char* system_error_text(unsigned long code, char* buf, int size) {
  if (!buf || size <= 0) return buf;
  std::string text = system_message(code);
  if (text.empty()) {
    snprintf(buf, (size_t)size, "%s", "(unknown error)");
  } else {
    snprintf(buf, (size_t)size, "%s (0x%lx)", text.c_str(), code);
  }
  return buf;
}

unsigned long last_system_error() { return GetLastError(); }

bool product_suite_has(const char* name) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ProductOptions",
                    0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring wanted = utf8_to_wide(name);
  DWORD type = 0, bytes = 0;
  bool found = false;
  if (RegQueryValueExW(key, L"ProductSuite", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ && bytes > 0) {
    // Two spare terminators: a stored value need not end with its double NUL.
    std::vector<wchar_t> list(bytes / sizeof(wchar_t) + 2, L'\0');
    DWORD got = bytes;
    if (RegQueryValueExW(key, L"ProductSuite", nullptr, &type, (BYTE*)list.data(), &got) ==
            ERROR_SUCCESS &&
        type == REG_MULTI_SZ && got <= bytes) {
      for (const wchar_t* p = list.data(); *p; p += wcslen(p) + 1) {
        if (wanted == p) {
          found = true;
          break;
        }
      }
    }
  }
  RegCloseKey(key);
  return found;
}

// Every supported system (6.1 and later) answers the suite question directly.
bool is_terminal_services_host() {
  OSVERSIONINFOEXW wanted;
  memset(&wanted, 0, sizeof wanted);
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.wSuiteMask = VER_SUITE_TERMINAL | VER_SUITE_SINGLEUSERTS;
  ULONGLONG mask = VerSetConditionMask(0, VER_SUITENAME, VER_AND);
  return VerifyVersionInfoW(&wanted, VER_SUITENAME, mask) != FALSE;
}

namespace {

typedef BOOL(WINAPI* WtsQueryFn)(HANDLE, DWORD, int, LPWSTR*, DWORD*);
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
    HMODULE module = LoadLibraryW(L"wtsapi32.dll");
    if (module) {
      l.query = (WtsQueryFn)(void*)GetProcAddress(module, "WTSQuerySessionInformationW");
      l.free_memory = (WtsFreeFn)(void*)GetProcAddress(module, "WTSFreeMemory");
    }
    return l;
  }();
  return lib;
}

// A 16-bit answer of the current session; a failed query counts as 0.
unsigned short session_value(const WTS_LIBRARY& lib, int info_class) {
  LPWSTR answer = nullptr;
  DWORD bytes = 0;
  unsigned short value = 0;
  if (lib.query(WTS_LOCAL_SERVER, WTS_THIS_SESSION, info_class, &answer, &bytes) &&
      answer) {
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
  return protocol == PROTOCOL_RDP || (protocol == PROTOCOL_CONSOLE && state == STATE_DISCONNECTED);
}

// Replaces %NAME% references in text by the environment's values; false when that fails.
static bool expand_variables(std::vector<wchar_t>& text) {
  DWORD need = ExpandEnvironmentStringsW(text.data(), nullptr, 0);
  if (need == 0) return false;
  std::vector<wchar_t> expanded(need + 1, L'\0');
  DWORD got = ExpandEnvironmentStringsW(text.data(), expanded.data(), need + 1);
  if (got == 0 || got > need + 1) return false;
  text.swap(expanded);
  return true;
}

// The client's key in one registry view: 0, or -1 when the key or value is missing or the
// directory cannot be entered.
static int enter_data_dir_of_view(REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quellmark\\TARVO Setup", 0,
                    KEY_READ | view, &key) != ERROR_SUCCESS) {
    return -1;
  }
  int result = -1;
  DWORD type = 0, bytes = 0;
  if (RegQueryValueExW(key, L"DATADIR", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    // The stored text need not be terminated.
    std::vector<wchar_t> dir(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = bytes;
    if (RegQueryValueExW(key, L"DATADIR", nullptr, &type, (BYTE*)dir.data(), &got) ==
            ERROR_SUCCESS &&
        got <= bytes && dir[0] && (type == REG_SZ || expand_variables(dir)) &&
        SetCurrentDirectoryW(dir.data())) {
      result = 0;
    }
  }
  RegCloseKey(key);
  return result;
}

// A 32-bit wrapper under WoW64 sees the 32-bit view by default, where a 64-bit client's keys are
// not; a 32-bit client's are. So the 64-bit view first, then the 32-bit one (on 32-bit Windows
// both flags are ignored and the one view is read twice).
int enter_client_data_dir() {
  if (enter_data_dir_of_view(KEY_WOW64_64KEY) == 0) return 0;
  return enter_data_dir_of_view(KEY_WOW64_32KEY);
}
