#include "diagnostics/setup.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "diagnostics/diagnostics.h"
#include "diagnostics/exception_monitor.h"
#include "diagnostics/fatal_handlers.h"
#include "diagnostics/message_monitor.h"
#include "diagnostics/thread_list.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "platform/process_control.h"
#include "util/str_util.h"
#include "util/xml_reader.h"

DIAG_STATE diag_state = {0,  false, "", "", "", "", nullptr, nullptr, 0, 0,
                         2.0 * 1024 * 1024, 2.0 * 1024 * 1024, "", "", "", false, "", false,
                         false, nullptr};

static const char* const setup_key = "SOFTWARE\\Quellmark\\TARVO Setup";
static const char* const diagnostics_key = "SOFTWARE\\Quellmark\\TARVO Diagnostics";

// The runtime library appends by seeking to the end before each write, so whatever another writer
// puts there in between is overwritten: the crash dump's direct writes, which take no stream
// lock. Through a handle with append access only, the system puts every write at the end,
// whoever makes it, and the seek no longer matters.
static void append_through_system(FILE* f, const char* path) {
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};  // as the library opens it
  HANDLE h = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherited, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;  // the runtime library's own handle stays
  int fd = _open_osfhandle((intptr_t)h, _O_APPEND | _O_TEXT);
  if (fd < 0) {
    CloseHandle(h);
    return;
  }
  fflush(f);
  _dup2(fd, _fileno(f));
  _close(fd);
}

FILE* diagnostics_reopen_stream(FILE* stream, const char* path, const char* mode) {
  FILE* f = freopen(path, mode, stream);
  if (!f) return nullptr;
  if (mode[0] == 'a') append_through_system(f, path);
  intptr_t os_handle = _get_osfhandle(_fileno(f));
  if (os_handle != -1) {
    SetStdHandle(f == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE, (HANDLE)os_handle);
  }
  return f;
}

void diagnostics_local_date_time(char date[16], char time_text[16]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  snprintf(date, 16, "%02d/%02d/%02d", t.wMonth % 100, t.wDay % 100, t.wYear % 100);
  snprintf(time_text, 16, "%02d:%02d:%02d", t.wHour % 100, t.wMinute % 100, t.wSecond % 100);
}

static void keep_old(const char* path, const char* old_path) {
  copy_file(path, old_path);  // a missing file simply gives no ".old"
}

static int reopen_streams(uint32_t flags) {
  DIAG_STATE& s = diag_state;
  if (flags & DIAG_STDERR_APPEND) {
    file_size(s.stderr_path, s.stderr_size);  // unchanged when missing
    s.stderr_file = diagnostics_reopen_stream(stderr, s.stderr_path, "a");
    if (!s.stderr_file) return ERR_FOPEN;
    setvbuf(s.stderr_file, nullptr, _IONBF, 0);
  }
  if (flags & DIAG_STDERR_TRUNCATE) {
    s.stderr_file = diagnostics_reopen_stream(stderr, s.stderr_path, "w");
    if (!s.stderr_file) return ERR_FOPEN;
    setvbuf(s.stderr_file, nullptr, _IONBF, 0);
  }
  if (flags & DIAG_STDOUT_APPEND) {
    file_size(s.stdout_path, s.stdout_size);
    s.stdout_file = diagnostics_reopen_stream(stdout, s.stdout_path, "a");
    if (!s.stdout_file) return ERR_FOPEN;
  }
  if (flags & DIAG_STDOUT_TRUNCATE) {
    s.stdout_file = diagnostics_reopen_stream(stdout, s.stdout_path, "w");
    if (!s.stdout_file) return ERR_FOPEN;
  }
  return 0;
}

// One tag per line, first match wins: the client writes each of these on a line of its own.
static void scan_init_data(char* host, int host_size, int& port) {
  DIAG_STATE& s = diag_state;
  FILE* f = fopen("init_data.xml", "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (strstr(line, "</app_init_data>")) break;
    if (find_str(line, "<tarvo_dir>", s.data_dir, sizeof s.data_dir)) continue;
    if (find_str(line, "<symstore>", s.symstore, sizeof s.symstore)) continue;
    if (strstr(line, "<use_http_proxy/>")) {
      s.uses_proxy = true;
      continue;
    }
    if (find_str(line, "<http_server_name>", host, host_size)) continue;
    find_int(line, "<http_server_port>", port);
  }
  fclose(f);
}

static void read_install_dir() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, setup_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  char value[4096];
  DWORD type = 0, size = sizeof value - 1;
  if (RegQueryValueExA(key, "INSTALLDIR", nullptr, &type, (BYTE*)value, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    value[size < sizeof value ? size : sizeof value - 1] = 0;
    strlcpy(diag_state.install_dir, value, sizeof diag_state.install_dir);
  }
  RegCloseKey(key);
}

static void learn_client_settings() {
  char host[256] = "";
  int port = 0;
  scan_init_data(host, sizeof host, port);
  if (diag_state.uses_proxy) {
    snprintf(diag_state.proxy, sizeof diag_state.proxy, "%s:%d", host, port);
  }
  read_install_dir();
}

static void start_crash_path() {
  diagnostics_init_thread_list();
  // Suspending the application's threads must spare the diagnostics threads.
  set_thread_filter(diagnostics_is_app_thread);
  diagnostics_init_unhandled_exception_monitor();
}

static HANDLE stderr_before_early = nullptr;

// The early install's file, once the process's standard error is another (or always).
static void close_early_stderr(bool always) {
  DIAG_STATE& s = diag_state;
  if (!s.early_stderr) return;
  if (!always && GetStdHandle(STD_ERROR_HANDLE) == (HANDLE)s.early_stderr) return;
  if (GetStdHandle(STD_ERROR_HANDLE) == (HANDLE)s.early_stderr) {
    SetStdHandle(STD_ERROR_HANDLE, stderr_before_early);
  }
  CloseHandle((HANDLE)s.early_stderr);
  s.early_stderr = nullptr;
}

int diagnostics_setup_early(uint32_t flags, const char* stderr_prefix) {
  DIAG_STATE& s = diag_state;
  if (s.initialised || s.early) return ERR_INVALID_PARAM;
  s.flags = flags;
  snprintf(s.stderr_path, sizeof s.stderr_path, "%s.txt", stderr_prefix);
  wchar_t wide[4096];
  if (!MultiByteToWideChar(CP_UTF8, 0, s.stderr_path, -1, wide, 4096)) return ERR_FOPEN;
  start_crash_path();
  diagnostics_reinstall_handlers();
  s.early = true;
  // The dump writes to the system's standard-error handle; the runtime library's stream, and
  // what the caller prints through it, stay where they are. Opened last, so that the file's
  // existence says the handlers are in place.
  HANDLE h = CreateFileW(wide, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ERR_FOPEN;  // the crash path stays, its dump elsewhere
  s.early_stderr = h;
  stderr_before_early = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, h);
  return 0;
}

int diagnostics_setup(uint32_t flags, const char* stdout_prefix, const char* stderr_prefix) {
  DIAG_STATE& s = diag_state;
  if (s.initialised) return ERR_INVALID_PARAM;
  s.initialised = true;
  s.flags = flags;
  snprintf(s.stdout_path, sizeof s.stdout_path, "%s.txt", stdout_prefix);
  snprintf(s.stdout_old_path, sizeof s.stdout_old_path, "%s.old", stdout_prefix);
  snprintf(s.stderr_path, sizeof s.stderr_path, "%s.txt", stderr_prefix);
  snprintf(s.stderr_old_path, sizeof s.stderr_old_path, "%s.old", stderr_prefix);
  s.data_dir[0] = s.install_dir[0] = s.symstore[0] = s.proxy[0] = 0;
  s.uses_proxy = false;

  if ((flags & DIAG_STDERR_APPEND) && (flags & DIAG_STDERR_TRUNCATE)) return ERR_INVALID_PARAM;
  if ((flags & DIAG_STDOUT_APPEND) && (flags & DIAG_STDOUT_TRUNCATE)) return ERR_INVALID_PARAM;
  if (flags & DIAG_KEEP_OLD_STDERR) keep_old(s.stderr_path, s.stderr_old_path);
  if (flags & DIAG_KEEP_OLD_STDOUT) keep_old(s.stdout_path, s.stdout_old_path);
  int rc = reopen_streams(flags);
  if (rc) return rc;
  close_early_stderr(false);

  if (!s.early) start_crash_path();
  diagnostics_init_message_monitor();
  diagnostics_reinstall_handlers();
  if (flags & DIAG_CLIENT_APP) learn_client_settings();
  return 0;
}

int diagnostics_setup_app(uint32_t flags) {
  return diagnostics_setup(flags | DIAG_CLIENT_APP, "stdout", "stderr");
}

int diagnostics_setup_graphics_app(uint32_t flags) {
  return diagnostics_setup(flags | DIAG_CLIENT_APP, "stdoutgfx", "stderrgfx");
}

int diagnostics_shutdown() {
  diagnostics_finish_message_monitor();
  diagnostics_finish_unhandled_exception_monitor();
  diagnostics_finish_thread_list();
  close_early_stderr(true);
  diag_state.early = false;
  diag_state.initialised = false;
  return 0;
}

bool diagnostics_is_ready() { return diag_state.initialised; }
int diagnostics_has_flag(uint32_t mask) { return (int)(mask & diag_state.flags); }
const char* diagnostics_data_dir() { return diag_state.data_dir; }
const char* diagnostics_install_dir() { return diag_state.install_dir; }
const char* diagnostics_symstore() { return diag_state.symstore; }
const char* diagnostics_proxy() { return diag_state.proxy; }
bool diagnostics_uses_proxy() { return diag_state.uses_proxy; }

int diagnostics_set_symstore(const char* symstore) {
  if (!diag_state.symstore[0]) {
    snprintf(diag_state.symstore, sizeof diag_state.symstore, "%s", symstore);
  }
  return 0;
}

int diagnostics_set_abort_requested() {
  diag_state.abort_flagged = true;
  return 0;
}

bool diagnostics_abort_requested() { return diag_state.abort_flagged; }

typedef void(__cdecl* INVALID_PARAMETER_HANDLER)(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 unsigned int, uintptr_t);
typedef INVALID_PARAMETER_HANDLER(__cdecl* SET_HANDLER_FN)(INVALID_PARAMETER_HANDLER);

int diagnostics_reinstall_handlers() {
  SetUnhandledExceptionFilter(diagnostics_exception_filter);
  // Looked up: older runtime libraries have no invalid-parameter handler at all.
  HMODULE crt = GetModuleHandleA("msvcrt.dll");
  SET_HANDLER_FN set_handler =
      crt ? (SET_HANDLER_FN)(void*)GetProcAddress(crt, "_set_invalid_parameter_handler") : nullptr;
  if (set_handler) set_handler(diagnostics_invalid_parameter_handler);
  diagnostics_install_fatal_handlers();
  return 0;
}

static bool windows_95_family() {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS;
}

bool diagnostics_get_registry_value(const char* name, unsigned long* type, unsigned long* size,
                                    void* data) {
  HKEY root = windows_95_family() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key;
  if (RegOpenKeyExA(root, diagnostics_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, (BYTE*)data, size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}
