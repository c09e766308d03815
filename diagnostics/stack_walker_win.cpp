/*
 * Prints the loaded modules, the registers and named stack frames into a crash dump, calling the
 * debugging library through one table of function pointers. diagnostics_init_symbols has to
 * succeed first: it loads the libraries, fills the table, builds the symbol search path and opens
 * the symbol session that later calls refer to by the process handle. A walk steps from frame to
 * frame, and look_up_frame turns each address into function, source line and module before the
 * line is printed; the printer for a single return address uses the same look-up. Work buffers are
 * largely static and shared between calls, so the module dump, the walk and the address printer
 * each hold symbol_lock while they work.
 */
#include "diagnostics/stack_walker.h"

#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "diagnostics/dump_text.h"
#include "util/str_util.h"

// Function types of the debugging library, all looked up by name at crash time.
typedef LPAPI_VERSION(WINAPI* ImagehlpApiVersion_t)();
// Nothing checks these types against the library: GetProcAddress returns an untyped address.
// Parameters and the WINAPI convention must match the export exactly, because on 32-bit x86 the
// called function removes its own arguments and a mismatch would leave the stack pointer wrong.
typedef BOOL(WINAPI* SymCleanup_t)(HANDLE);
typedef BOOL(WINAPI* SymEnumerateModules64_t)(HANDLE, PSYM_ENUMMODULES_CALLBACK64, PVOID);
typedef PVOID(WINAPI* SymFunctionTableAccess64_t)(HANDLE, DWORD64);
typedef BOOL(WINAPI* SymGetLineFromAddr64_t)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
typedef DWORD64(WINAPI* SymGetModuleBase64_t)(HANDLE, DWORD64);
typedef BOOL(WINAPI* SymGetModuleInfo64_t)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
typedef DWORD(WINAPI* SymGetOptions_t)();
typedef BOOL(WINAPI* SymGetSearchPath_t)(HANDLE, PSTR, DWORD);
typedef BOOL(WINAPI* SymFromAddr_t)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
typedef BOOL(WINAPI* SymInitialize_t)(HANDLE, PCSTR, BOOL);
typedef BOOL(WINAPI* SymRegisterCallback64_t)(HANDLE, PSYMBOL_REGISTERED_CALLBACK64, ULONG64);
typedef DWORD(WINAPI* SymSetOptions_t)(DWORD);
typedef BOOL(WINAPI* StackWalk64_t)(DWORD, HANDLE, HANDLE, LPSTACKFRAME64, PVOID,
                                    PREAD_PROCESS_MEMORY_ROUTINE64,
                                    PFUNCTION_TABLE_ACCESS_ROUTINE64,
                                    PGET_MODULE_BASE_ROUTINE64, PTRANSLATE_ADDRESS_ROUTINE64);
typedef DWORD(WINAPI* UnDecorateSymbolName_t)(PCSTR, PSTR, DWORD, DWORD);
typedef DWORD64(WINAPI* SymLoadModuleEx_t)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD,
                                           PMODLOAD_DATA, DWORD);
// Exported by symsrv.dll, and the three types after it by version.dll. They are looked up apart
// from the DBGHELP table, so set-up still succeeds without them.
typedef BOOL(WINAPI* SymbolServerSetOptions_t)(UINT_PTR, ULONG64);
typedef DWORD(WINAPI* GetFileVersionInfoSizeA_t)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* GetFileVersionInfoA_t)(LPCSTR, DWORD, DWORD, LPVOID);
typedef BOOL(WINAPI* VerQueryValueA_t)(LPCVOID, LPCSTR, LPVOID*, PUINT);

// Each member holds one function pointer and bears the exact name of its export, since SLOT makes
// both the look-up name and the offset from it. The pointers may be called only while
// symbols_ready is true.
struct DBGHELP {
  ImagehlpApiVersion_t ImagehlpApiVersion;
  SymCleanup_t SymCleanup;
  SymEnumerateModules64_t SymEnumerateModules64;
  SymFunctionTableAccess64_t SymFunctionTableAccess64;
  SymGetLineFromAddr64_t SymGetLineFromAddr64;
  SymGetModuleBase64_t SymGetModuleBase64;
  SymGetModuleInfo64_t SymGetModuleInfo64;
  SymGetOptions_t SymGetOptions;
  SymGetSearchPath_t SymGetSearchPath;
  SymFromAddr_t SymFromAddr;
  SymInitialize_t SymInitialize;
  SymRegisterCallback64_t SymRegisterCallback64;
  SymSetOptions_t SymSetOptions;
  StackWalk64_t StackWalk64;
  UnDecorateSymbolName_t UnDecorateSymbolName;
  SymLoadModuleEx_t SymLoadModuleEx;
};

// One row of the look-up table: what to ask the library for, whether set-up fails without it, and
// where in DBGHELP the address is stored.
struct FUNCTION_SLOT {
  const char* name;
  bool required;
  size_t offset;
};

#define SLOT(name, required) {#name, required, offsetof(DBGHELP, name)}
// A function marked false may be null after a successful set-up, so its callers test the pointer
// first, as is done for SymGetLineFromAddr64 and SymGetSearchPath. The others are called without a
// test; making one optional means adding a test at each call.
static const FUNCTION_SLOT dbghelp_functions[] = {
    SLOT(ImagehlpApiVersion, true),     SLOT(SymCleanup, true),
    SLOT(SymEnumerateModules64, true),  SLOT(SymFunctionTableAccess64, true),
    SLOT(SymGetLineFromAddr64, false),  SLOT(SymGetModuleBase64, true),
    SLOT(SymGetModuleInfo64, true),     SLOT(SymGetOptions, true),
    SLOT(SymGetSearchPath, false),      SLOT(SymFromAddr, true),
    SLOT(SymInitialize, true),          SLOT(SymRegisterCallback64, true),
    SLOT(SymSetOptions, true),          SLOT(StackWalk64, true),
    SLOT(UnDecorateSymbolName, true),   SLOT(SymLoadModuleEx, true),
};
#undef SLOT

// Gate for the module dump, the walk and the address printer. While it is false, the lock may not
// exist yet and the table may hold null or stale pointers.
static bool symbols_ready = false;
// The debugging library's functions are not made for use by several threads at once, and the
// static buffers here are shared as well; this one lock covers both.
static CRITICAL_SECTION symbol_lock;
// Kept apart from symbols_ready, so that a second set-up after a failed SymInitialize does not
// initialise the same critical section again.
static bool symbol_lock_created = false;
// Names the symbol session: the handle given to SymInitialize must be the one given to every later
// call on that session.
static HANDLE process = nullptr;
static HMODULE dbghelp_module = nullptr, symsrv_module = nullptr, srcsrv_module = nullptr,
               version_module = nullptr;
static DBGHELP dbg;
static GetFileVersionInfoSizeA_t version_size_fn = nullptr;
static GetFileVersionInfoA_t version_info_fn = nullptr;
static VerQueryValueA_t version_query_fn = nullptr;

// Goes into SizeOfStruct before each SymGetModuleInfo64 call; the library reads that field to
// learn which form of the record the caller expects.
static const size_t module_info_size = 1664;

// Symbol record with room for a 2000-character name.
struct SYMBOL_BUFFER {
  // The record ends in the first characters of the name, and a longer name runs on into name_room.
  // The two members must stay in this order with nothing between them.
  SYMBOL_INFO info;
  char name_room[2000];
};
// Shared by the buffer that set-up fills and the one the module dump reads the path back into.
// build_search_path assumes this size without being told it.
static const size_t search_path_size = 8096;

// A null module gives a null function, so a library that failed to load needs no test of its own
// before its functions are looked up.
static void* proc(HMODULE module, const char* name) {
  return module ? (void*)GetProcAddress(module, name) : nullptr;
}

// Tries the given directory first, then the bare name through the system's own search order. With
// "C:\tools" and "dbghelp.dll" it tries "C:\tools\dbghelp.dll", then "dbghelp.dll". With a null or
// empty directory both attempts use the bare name. On failure *module is null and both errors have
// been printed.
bool diagnostics_load_library(HMODULE* module, const char* name, const char* directory) {
  char path[4096 + 64];
  if (directory && directory[0]) {
    snprintf(path, sizeof path, "%s\\%s", directory, name);
  } else {
    strlcpy(path, name, sizeof path);
  }
  *module = LoadLibraryA(path);
  if (!*module) {
    dump_printf("LoadLibraryA( %s ): GetLastError = %lu\n", path, GetLastError());
    strlcpy(path, name, sizeof path);
    *module = LoadLibraryA(path);
    if (!*module) {
      dump_printf("LoadLibraryA( %s ): GetLastError = %lu\n", path, GetLastError());
      return false;
    }
  }
  dump_printf("Loaded Library    : %s\n", path);
  return true;
}

struct SERVER_EVENT {  // the symbol server's and the debugging library's event record
  // The libraries pass the address of their own record as a number, which is cast to this type, so
  // the members that are read, severity and desc, must lie where the library puts them.
  ULONG severity;
  ULONG code;
  PCHAR desc;
  ULONG64 object;
};

static void print_event(const SERVER_EVENT* e, const char* const labels[4]) {
  // The severity indexes four labels, so a value above 3 is dropped rather than read past the
  // array. It is unsigned, so no lower test is needed.
  if (e && e->severity <= 3) dump_printf("%s: %s\n", labels[e->severity], e->desc ? e->desc : "");
}

// Every call from the symbol libraries, printed or not (a download's cancel queries), shows that
// symbol loading is still under way.
static BOOL CALLBACK symbol_server_callback(UINT_PTR action, ULONG64 data, ULONG64) {
  static const char* const labels[4] = {"SSRVINFO", "SSRVPROB", "SSRVATTN", "SSRVFATAL"};
  dump_note_progress();
  // The meaning of data depends on the action: the address of a text here, the address of an event
  // record for action 3. Casting it before testing the action would read the wrong thing.
  if (action == 1) {
    dump_printf("SSRVDEBUG: %s\n", (const char*)(uintptr_t)data);
    return TRUE;
  }
  if (action == 3) {
    print_event((const SERVER_EVENT*)(uintptr_t)data, labels);
    return TRUE;
  }
  // FALSE means not handled. It also lets a download go on, since TRUE in answer to a cancel query
  // would stop it.
  return FALSE;
}

static BOOL CALLBACK debug_library_callback(HANDLE, ULONG action, ULONG64 data, ULONG64) {
  static const char* const labels[4] = {"INFO", "PROB", "ATTN", "FATAL"};
  dump_note_progress();
  if (action == 0x10) {
    print_event((const SERVER_EVENT*)(uintptr_t)data, labels);
    return TRUE;
  }
  if (action == 0x10000000) {
    dump_printf("DEBUG: %s\n", (const char*)(uintptr_t)data);
    return TRUE;
  }
  // As with the symbol server, FALSE leaves other actions to the library's default; TRUE to a
  // cancel query would break off the symbol load.
  return FALSE;
}

// Changes the library search of the whole process, not just of this module. Failure is printed at
// most, because diagnostics_load_library also tries the full path.
static void set_dll_directory(const char* directory) {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v) || v.dwPlatformId != VER_PLATFORM_WIN32_NT) return;
  // SetDllDirectoryA came with version 5.1: 4.0 and 5.0 return here, while 5.1 and 6.0 go on. The
  // function is still looked up by name, so the program starts on systems that do not export it.
  if (v.dwMajorVersion < 5 || (v.dwMajorVersion == 5 && v.dwMinorVersion < 1)) return;
  // Loading adds a reference to a module that is already present; FreeLibrary at the end gives it
  // back.
  HMODULE kernel = LoadLibraryA("kernel32.dll");
  typedef BOOL(WINAPI * SET_DIR_FN)(LPCSTR);
  SET_DIR_FN set_dir = (SET_DIR_FN)proc(kernel, "SetDllDirectoryA");
  if (set_dir && !set_dir(directory ? directory : "")) {
    dump_printf("SetDllDirectory(): GetLastError = %lu\n", GetLastError());
  }
  if (kernel) FreeLibrary(kernel);
}

// Needs symsrv_module to have been loaded, and does nothing if that failed. Each option is set on
// its own, so one refusal is printed and the next is still tried.
static void set_server_options(bool uses_proxy, const char* proxy) {
  SymbolServerSetOptions_t set = (SymbolServerSetOptions_t)proc(symsrv_module, "SymbolServerSetOptions");
  if (!set) return;
  if (!set(0x400, 1)) {
    dump_printf("SymbolServerSetOptions(): Register Trace Failed, GetLastError = %lu\n",
                GetLastError());
  }
  if (!set(0x1, (ULONG64)(uintptr_t)symbol_server_callback)) {
    dump_printf("SymbolServerSetOptions(): Register Callback Failed, GetLastError = %lu\n",
                GetLastError());
  }
  if (!set(0x20, 1)) {
    dump_printf("SymbolServerSetOptions(): Register Unattended Failed, GetLastError = %lu\n",
                GetLastError());
  }
  // The proxy travels as the address of its text; 0 is passed when uses_proxy is false, whatever
  // proxy holds.
  if (!set(0x1000, uses_proxy ? (ULONG64)(uintptr_t)proxy : 0)) {
    dump_printf("SymbolServerSetOptions(): Register Proxy Failed, GetLastError = %lu\n",
                GetLastError());
  }
}

// True when every required function was found; reports each missing one otherwise.
static bool look_up_functions() {
  memset(&dbg, 0, sizeof dbg);
  bool complete = true;
  for (const FUNCTION_SLOT& f : dbghelp_functions) {
    void* p = proc(dbghelp_module, f.name);
    // The address is copied as bytes because each member has a different function type. This
    // relies on a function pointer being the size of a void*, as it is on Windows.
    memcpy((char*)&dbg + f.offset, &p, sizeof p);
    if (!p && f.required) complete = false;
  }
  if (complete) return true;
  // Reached only when a required function is absent. The pass then names absent optional ones too,
  // while a missing optional function alone is not reported.
  for (const FUNCTION_SLOT& f : dbghelp_functions) {
    void* p;
    memcpy(&p, (char*)&dbg + f.offset, sizeof p);
    if (!p) dump_printf("GetProcAddress(): %s missing.\n", f.name);
  }
  return false;
}

static void build_search_path(char* buf, const char* project_symstore) {
  char cwd[4096] = "";
  DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  // A buffer that is too small makes the call return the size it needs, which is at least sizeof
  // cwd. The text is then unusable and is emptied, as it is after a failure (0).
  if (n == 0 || n >= sizeof cwd) cwd[0] = 0;
  char exe[4096] = "";
  n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  // This call cuts a long path short and returns the full buffer size, so n == 4096 marks a
  // truncated name, which would point to the wrong place.
  if (n == 0 || n >= sizeof exe) exe[0] = 0;
  SYMBOL_PATH_INPUT in;
  in.current_dir = cwd;
  in.exe_file = exe;
  in.nt_symbol_path = getenv("_NT_SYMBOL_PATH");
  in.nt_alt_symbol_path = getenv("_NT_ALT_SYMBOL_PATH");
  in.client_app = diagnostics_has_flag(DIAG_CLIENT_APP) != 0;
  in.project_symstore = project_symstore ? project_symstore : "";
  build_symbol_search_path(in, buf, search_path_size);
}

// The program's own symbols, from the file beside it, are read at once: Wine's library faults
// when it first reads a program's symbol file in the middle of a walk, to unwind a frame.
static void load_own_symbols() {
  static SYMBOL_BUFFER symbol;
  memset(&symbol, 0, sizeof symbol);
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol.info.MaxNameLen = 2000;
  DWORD64 displacement = 0;
  // The answer is not used. Asking about an address inside this program is what makes the library
  // read the deferred symbols now.
  dbg.SymFromAddr(process, (DWORD64)(uintptr_t)&load_own_symbols, &displacement, &symbol.info);
}

// May be called again after a failure, and returns at once after a success. Only the debugging
// library, its required functions and SymInitialize decide the result; trouble with the other
// libraries or the callback is printed and set-up goes on.
int diagnostics_init_symbols(const char* library_dir, const char* project_symstore,
                             bool uses_proxy, const char* proxy) {
  if (symbols_ready) return 0;
  HANDLE self = GetCurrentProcess();
  // GetCurrentProcess returns a pseudo handle that means "the caller"; duplicating it gives a real
  // handle with its own value. The pseudo handle serves if that fails, and a handle from an
  // earlier failed set-up is reused.
  if (!process && !DuplicateHandle(self, self, self, &process, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    process = self;
  }
  // Comes before the loads, so that the bare-name attempts, and whatever the libraries load
  // themselves, also search library_dir.
  set_dll_directory(library_dir);
  if (!diagnostics_load_library(&dbghelp_module, "dbghelp.dll", library_dir)) {
    symbols_ready = false;
    return 1;
  }
  diagnostics_load_library(&symsrv_module, "symsrv.dll", library_dir);
  diagnostics_load_library(&srcsrv_module, "srcsrv.dll", library_dir);
  diagnostics_load_library(&version_module, "version.dll", library_dir);
  set_server_options(uses_proxy, proxy);
  version_size_fn = (GetFileVersionInfoSizeA_t)proc(version_module, "GetFileVersionInfoSizeA");
  version_info_fn = (GetFileVersionInfoA_t)proc(version_module, "GetFileVersionInfoA");
  version_query_fn = (VerQueryValueA_t)proc(version_module, "VerQueryValueA");
  if (!look_up_functions()) {
    // Unloading leaves any address already stored in dbg dangling; symbols_ready stays false, so
    // none is called, and a later set-up loads the library and fills the table anew.
    FreeLibrary(dbghelp_module);
    dbghelp_module = nullptr;
    symbols_ready = false;
    return 1;
  }
  symbols_ready = true;
  if (!symbol_lock_created) InitializeCriticalSection(&symbol_lock);
  symbol_lock_created = true;
  EnterCriticalSection(&symbol_lock);
  // Static: this runs on the monitor thread, whose heap use must stay nil.
  static char search_path[search_path_size];
  build_search_path(search_path, project_symstore);
  // Deferred loads: a module's symbols are read (or fetched from a server) only once the dump
  // looks into it, not every module's up front.
  dbg.SymSetOptions(0x800B0231 | SYMOPT_DEFERRED_LOADS);
  // TRUE makes the library list the modules already loaded in the process. Without it the session
  // would know none, and neither the module dump nor the frames would have names.
  if (!dbg.SymInitialize(process, search_path, TRUE)) {
    dump_printf("SymInitialize(): GetLastError = %lu\n", GetLastError());
    symbols_ready = false;
    LeaveCriticalSection(&symbol_lock);
    return 1;
  }
  // Comes after SymInitialize, since it needs the open session. A failure costs only the library's
  // messages and progress notes.
  if (!dbg.SymRegisterCallback64(process, debug_library_callback, (ULONG64)(uintptr_t)process)) {
    dump_printf("SymRegisterCallback64(): GetLastError = %lu\n", GetLastError());
  }
  load_own_symbols();
  LeaveCriticalSection(&symbol_lock);
  return 0;
}

// Filled by read_module_version. With read false the texts are all empty, and module_block leaves
// the version lines out.
struct MODULE_VERSION {
  bool read;
  // Exactly the longest result: "65535.65535.65535.65535" is 23 characters plus the terminator.
  char version[24];
  // query_string copies up to 256 bytes into whichever of these four it is given, without knowing
  // the real size, so none may be made smaller on its own.
  char company[256];
  char product[256];
  char file_version[256];
  char product_version[256];
};

// Strings are filed under language and code page in hex: 0x0409 and 0x04b0 with "CompanyName" give
// "\StringFileInfo\040904b0\CompanyName". The value found lies inside data, so it is copied out
// before data is reused. On failure out is left as it was, empty from the caller's memset.
static bool query_string(const void* data, WORD lang, WORD codepage, const char* name, char* out) {
  char key[128];
  snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", lang, codepage, name);
  char* value = nullptr;
  UINT len = 0;
  if (!version_query_fn(data, key, (void**)&value, &len) || !value || len == 0) return false;
  strlcpy(out, value, 256);
  return true;
}

// The version resource of one image file; buffer is static (crash-time code).
static void read_module_version(const char* image, MODULE_VERSION& v) {
  memset(&v, 0, sizeof v);
  if (!version_size_fn || !version_info_fn || !version_query_fn || !image[0]) return;
  static BYTE data[256 * 1024];
  DWORD handle = 0;
  DWORD size = version_size_fn(image, &handle);
  // A resource larger than the static buffer is treated like a missing one: the module is still
  // listed, without version details.
  if (size == 0 || size > sizeof data || !version_info_fn(image, 0, size, data)) return;
  v.read = true;
  WORD* translation = nullptr;
  UINT len = 0;
  WORD lang = 0, codepage = 0;
  // The table holds pairs of two-byte values, so at least 4 bytes are needed for one pair, and
  // only the first is used. Without a table, language and code page stay 0 in the keys.
  if (version_query_fn(data, "\\VarFileInfo\\Translation", (void**)&translation, &len) &&
      translation && len >= 4) {
    lang = translation[0];
    codepage = translation[1];
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (version_query_fn(data, "\\", (void**)&fixed, &len) && fixed) {
    // Each 32-bit half packs two numbers, the upper 16 bits first: 0x00060001 and 0x1DB10000 give
    // "6.1.7601.0".
    snprintf(v.version, sizeof v.version, "%d.%d.%d.%d", (int)HIWORD(fixed->dwFileVersionMS),
             (int)LOWORD(fixed->dwFileVersionMS), (int)HIWORD(fixed->dwFileVersionLS),
             (int)LOWORD(fixed->dwFileVersionLS));
  }
  if (!query_string(data, lang, codepage, "CompanyName", v.company)) {
    dump_printf("Get Company Name Failed.\n");
  }
  if (!query_string(data, lang, codepage, "ProductName", v.product)) {
    dump_printf("Get Product Name Failed.\n");
  }
  query_string(data, lang, codepage, "FileVersion", v.file_version);
  query_string(data, lang, codepage, "ProductVersion", v.product_version);
}

// Called by SymEnumerateModules64 for each module while diagnostics_dump_modules holds the lock,
// which protects the static records. It returns TRUE even after a failed query, because FALSE
// would end the listing there.
static BOOL CALLBACK module_block(PCSTR, DWORD64 base, PVOID) {
  static IMAGEHLP_MODULE64 info;
  memset(&info, 0, sizeof info);
  info.SizeOfStruct = module_info_size;
  char type_buf[32];
  const char* type_text = "";
  if (!dbg.SymGetModuleInfo64(process, base, &info)) {
    dump_printf("SymGetModuleInfo(): GetLastError = %lu\n", GetLastError());
    // The failed call may have left part of the record filled. Cleared, the module still gets a
    // line with its base address, and the empty image name makes read_module_version return at
    // once.
    memset(&info, 0, sizeof info);
  } else {
    type_text = symbol_type_text((uint32_t)info.SymType, type_buf, sizeof type_buf);
  }
  static MODULE_VERSION v;
  read_module_version(info.LoadedImageName, v);
  static DUMP_LINE out;
  dump_line_start(out);
  dump_line_add(out, "ModLoad: %.16llx %.16llx %s ", (unsigned long long)base,
                (unsigned long long)info.ImageSize, info.LoadedImageName);
  if (v.read) dump_line_add(out, "(%s) ", v.version);
  dump_line_add(out, "(%s Symbols Loaded)\n", type_text);
  dump_line_end(out);
  dump_printf("    Linked PDB Filename   : %s\n", info.CVData);
  if (v.read) {
    dump_printf("    File Version          : %s\n", v.file_version);
    dump_printf("    Company Name          : %s\n", v.company);
    dump_printf("    Product Name          : %s\n", v.product);
    dump_printf("    Product Version       : %s\n", v.product_version);
  }
  dump_printf("\n");
  return TRUE;
}

int diagnostics_dump_modules() {
  if (!symbols_ready) {
    dump_printf("Stackwalker not initialized (or was not able to initialize)!\n");
    return 1;
  }
  EnterCriticalSection(&symbol_lock);
  // The result is tested at each use below, so a null version prints as 0.0.0.0.
  LPAPI_VERSION version = dbg.ImagehlpApiVersion();
  static char path[search_path_size];
  path[0] = 0;
  if (dbg.SymGetSearchPath && !dbg.SymGetSearchPath(process, path, sizeof path)) path[0] = 0;
  dump_printf("Debugger Engine   : %d.%d.%d.%d\n", version ? version->MajorVersion : 0,
          version ? version->MinorVersion : 0, version ? version->Revision : 0,
          version ? version->Reserved : 0);
  dump_printf("Symbol Search Path: %s\n", path);
  dump_printf("\n\n");
  if (!dbg.SymEnumerateModules64(process, module_block, nullptr)) {
    dump_printf("SymEnumerateModules64(): GetLastError = %lu\n", GetLastError());
  }
  dump_printf("\n\n");
  LeaveCriticalSection(&symbol_lock);
  return 0;
}

// Reads the 32-bit x86 form of CONTEXT; the type has no such members on other processors.
static void print_registers(const CONTEXT* c) {
  dump_printf("- Registers -\n");
  dump_printf("eax=%.8lx ebx=%.8lx ecx=%.8lx edx=%.8lx esi=%.8lx edi=%.8lx\n", c->Eax, c->Ebx,
              c->Ecx, c->Edx, c->Esi, c->Edi);
  dump_printf("eip=%.8lx esp=%.8lx ebp=%.8lx\n", c->Eip, c->Esp, c->Ebp);
  dump_printf(
      "cs=%.4lx  ss=%.4lx  ds=%.4lx  es=%.4lx  fs=%.4lx  gs=%.4lx             efl=%.8lx\n\n",
      c->SegCs, c->SegSs, c->SegDs, c->SegEs, c->SegFs, c->SegGs, c->EFlags);
}

// One text for each look-up that can fail. Empty means no failure, so the caller must clear the
// record before its first use.
struct FRAME_ERRORS {
  char symbol[256];
  char line[256];
  char module[256];
};


// Makes three independent look-ups, so an address without a symbol can still get its line or
// module. The caller holds the lock, clears name, line and module first, and gives name room for
// 2000 characters; whatever is not found stays empty.
static void look_up_frame(DWORD64 pc, int frame_number, FRAME_ERRORS& errors, char* name,
                          DWORD64* displacement, IMAGEHLP_LINE64* line, IMAGEHLP_MODULE64* module) {
  static SYMBOL_BUFFER symbol;
  // A caller's program counter is its return address, which may already belong to the next line
  // or the next function: such frames are looked up one byte back, inside the call.
  DWORD64 at = frame_number > 0 ? pc - 1 : pc;
  memset(&symbol, 0, sizeof symbol);
  symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol.info.MaxNameLen = 2000;
  // With pc 0x401234 in a function starting at 0x401200, a caller's frame is looked up at 0x401233
  // and gets displacement 0x33; adding pc - at brings it to 0x34. Frame 0 adds nothing.
  if (dbg.SymFromAddr(process, at, displacement, &symbol.info)) {
    *displacement += pc - at;  // still shown from the program counter
    // Guards the end of the buffer should a name fill all of it, since the copying below relies on
    // a terminator.
    symbol.name_room[sizeof symbol.name_room - 1] = 0;
    if (!dbg.UnDecorateSymbolName(symbol.info.Name, name, 2000, UNDNAME_NAME_ONLY)) {
      strlcpy(name, symbol.info.Name, 2000);
    }
  } else if (GetLastError() != ERROR_INVALID_ADDRESS) {
    snprintf(errors.symbol, sizeof errors.symbol, "SymFromAddr(): GetLastError = '%lu'",
             GetLastError());
  }
  line->SizeOfStruct = sizeof *line;
  DWORD line_displacement = 0;
  if (!dbg.SymGetLineFromAddr64 ||
      !dbg.SymGetLineFromAddr64(process, at, &line_displacement, line)) {
    // Saved at once, since any later system call could replace it. An invalid address is the usual
    // answer where there is no line information and is not reported; nor is any line failure for
    // frame 0.
    DWORD error = dbg.SymGetLineFromAddr64 ? GetLastError() : 0;
    line->LineNumber = 0;
    if (dbg.SymGetLineFromAddr64 && error != ERROR_INVALID_ADDRESS && frame_number != 0) {
      snprintf(errors.line, sizeof errors.line, "SymGetLineFromAddr(): GetLastError = '%lu'",
               error);
    }
  }
  module->SizeOfStruct = module_info_size;
  if (!dbg.SymGetModuleInfo64(process, at, module)) {
    snprintf(errors.module, sizeof errors.module, "SymGetModuleInfo(): GetLastError = '%lu'",
             GetLastError());
  }
}

// Prints the frame-pointer-omission record that the walker found for the function, if there is
// one. Which fields are shown depends on the frame type.
static void add_fpo(DUMP_LINE& out, const FPO_DATA* fpo) {
  if (!fpo) return;
  switch (fpo->cbFrame) {
    case FRAME_FPO:
      dump_line_add(out, "FPO: [%d,%d,%d] ", (int)fpo->cdwParams, (int)fpo->cdwLocals,
                    (int)fpo->cbRegs);
      break;
    case FRAME_TRAP:
      dump_line_add(out, "FPO: [%d,%d] TrapFrame @ 0x%.8lx ", (int)fpo->cdwParams,
                    (int)fpo->cdwLocals, fpo->ulOffStart);
      break;
    case FRAME_TSS:
      dump_line_add(out, "FPO: TaskGate Segment: 0 ");
      break;
    default:
      break;
  }
}

// Prints one line even when nothing could be looked up: the raw addresses come first, followed by
// whatever names were found. The statics rely on the lock held by the walk.
static void print_frame(STACKFRAME64& frame, int frame_number, FRAME_ERRORS& errors) {
  static char name[2000];
  static IMAGEHLP_MODULE64 module;
  static DUMP_LINE out;
  DWORD64 pc = frame.AddrPC.Offset;
  DWORD64 displacement = 0;
  IMAGEHLP_LINE64 line;
  memset(&line, 0, sizeof line);
  memset(&module, 0, sizeof module);
  name[0] = 0;
  if (pc == 0) {
    dump_text("(-nosymbols- PC == 0)\n");
  } else {
    look_up_frame(pc, frame_number, errors, name, &displacement, &line, &module);
  }
  dump_line_start(out);
  dump_line_add(out, "%.8lx %.8lx %.8lx %.8lx %.8lx %.8lx ", (unsigned long)frame.AddrFrame.Offset,
                (unsigned long)frame.AddrReturn.Offset, (unsigned long)frame.Params[0],
                (unsigned long)frame.Params[1], (unsigned long)frame.Params[2],
                (unsigned long)frame.Params[3]);
  dump_line_add(out, "%s!%s+0x%x ", module.ModuleName, name, (unsigned)displacement);
  if (line.LineNumber != 0 && line.FileName) {
    dump_line_add(out, "(%s:%lu) ", line.FileName, line.LineNumber);
  }
  add_fpo(out, (const FPO_DATA*)frame.FuncTableEntry);
  if (errors.symbol[0] || errors.line[0] || errors.module[0]) {
    dump_line_add(out, "%s %s %s Address = '%.8lx'", errors.symbol, errors.line, errors.module,
                  (unsigned long)pc);
  }
  dump_line_add(out, "\n");
  dump_line_end(out);
  // The same record goes back to StackWalk64 for the next step, so it is cleared to keep these
  // arguments from showing up under the next frame.
  memset(frame.Params, 0, sizeof frame.Params[0] * 4);
}

void diagnostics_print_return_address(DWORD64 return_address) {
  if (!symbols_ready) return;
  EnterCriticalSection(&symbol_lock);
  static char name[2000];
  static IMAGEHLP_MODULE64 module;
  static DUMP_LINE out;
  FRAME_ERRORS errors;
  memset(&errors, 0, sizeof errors);
  IMAGEHLP_LINE64 line;
  memset(&line, 0, sizeof line);
  memset(&module, 0, sizeof module);
  name[0] = 0;
  DWORD64 displacement = 0;
  // Passing 1 as the frame number marks the address as a return address, so the look-up goes one
  // byte back into the call. The errors gathered are not printed here.
  look_up_frame(return_address, 1, errors, name, &displacement, &line, &module);
  dump_line_start(out);
  dump_line_add(out, "%.8lx %s!%s+0x%x", (unsigned long)return_address, module.ModuleName, name,
                (unsigned)displacement);
  if (line.LineNumber != 0 && line.FileName) {
    dump_line_add(out, " (%s:%lu)", line.FileName, line.LineNumber);
  }
  dump_line_add(out, "\n");
  dump_line_end(out);
  LeaveCriticalSection(&symbol_lock);
}

// Bound on frames: a corrupt stack must not keep the dump from ending.
static const int max_frames = 1024;

// The pair that identifies a frame in seen_before.
struct FRAME_SEEN {
  DWORD64 frame;
  DWORD64 return_address;
};

// A broken frame chain makes the walker give the same frame again and again.
static bool seen_before(const STACKFRAME64& frame, const FRAME_SEEN* seen, int count) {
  for (int i = 0; i < count; i++) {
    // Both must match. Recursion repeats the return address, but each call has its own frame
    // address, so genuine recursion is not cut short.
    if (seen[i].frame == frame.AddrFrame.Offset &&
        seen[i].return_address == frame.AddrReturn.Offset) {
      return true;
    }
  }
  return false;
}

// The walk starts from the context and updates it as it goes, so the caller must not count on its
// registers afterwards. Frames are printed as they are found, so a walk that breaks off still
// leaves the earlier ones in the dump.
void diagnostics_walk_stack(HANDLE thread, CONTEXT* context) {
  if (!symbols_ready) {
    dump_printf("Stackwalker not initialized (or was not able to initialize)!\n");
    return;
  }
  EnterCriticalSection(&symbol_lock);
  // Comes before the first StackWalk64 call, which may change the context; later, these would no
  // longer be the registers at the fault.
  print_registers(context);
  dump_printf("- Callstack -\n");
  dump_printf("ChildEBP RetAddr  Args to Child\n");
  STACKFRAME64 frame;
  memset(&frame, 0, sizeof frame);
  frame.AddrPC.Offset = context->Eip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context->Ebp;
  frame.AddrFrame.Mode = AddrModeFlat;
  FRAME_ERRORS errors;
  memset(&errors, 0, sizeof errors);
  DWORD error = 0;
  // Static because 1024 entries of 16 bytes would take 16 KB of the stack. It needs no clearing:
  // only the first n entries, written in this walk, are compared.
  static FRAME_SEEN seen[max_frames];
  for (int n = 0; n < max_frames; n++) {
    // StackWalk64 can return FALSE at the normal end of a stack without setting an error. Clearing
    // the value first keeps an older error from being reported as the walk's own.
    SetLastError(0);
    if (!dbg.StackWalk64(IMAGE_FILE_MACHINE_I386, process, thread, &frame, context, nullptr,
                         dbg.SymFunctionTableAccess64, dbg.SymGetModuleBase64, nullptr)) {
      error = GetLastError();
      // A walk that cannot leave the first frame (frame pointer overwritten) still names the
      // faulting function.
      if (n == 0) {
        // Drops whatever the failed step left behind; the line then shows zeros for the return
        // address and arguments, with the program counter and frame pointer taken from the
        // context.
        memset(&frame, 0, sizeof frame);
        frame.AddrPC.Offset = context->Eip;
        frame.AddrFrame.Offset = context->Ebp;
        print_frame(frame, 0, errors);
      }
      break;
    }
    // Tested before printing, so a repeated frame ends the walk without a second line.
    if (seen_before(frame, seen, n)) break;
    seen[n].frame = frame.AddrFrame.Offset;
    seen[n].return_address = frame.AddrReturn.Offset;
    print_frame(frame, n, errors);
    // A zero return address means there is no caller to go on to, so the walk ends with error
    // still 0.
    if (frame.AddrReturn.Offset == 0) break;
  }
  // Only a failed StackWalk64 call sets error. A walk stopped by a repeat, a zero return address
  // or the frame limit prints nothing here.
  if (error == ERROR_INVALID_ADDRESS) {
    dump_printf("\nStackWalk(): ERROR_INVALID_ADDRESS (%lu) - Possible stack corruption.\n",
                error);
  } else if (error == ERROR_NOACCESS) {
    dump_printf("\nStackWalk(): ERROR_NOACCESS (%lu) - Possible stack corruption.\n", error);
  } else if (error != 0) {
    dump_printf("\nStackWalk(): GetLastError = %lu\n", error);
  }
  LeaveCriticalSection(&symbol_lock);
}
