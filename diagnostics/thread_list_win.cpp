/*
 * Keeps a fixed table of this process's threads, together with its memory and I/O counters, and
 * prints them for a dump. Set-up looks up the system functions and creates the mutex that guards
 * the table, so it has to come before everything else here. Threads enter the table by marking
 * themselves as monitors, by recording their own exception, or through a refresh that reads either
 * the system's process records or a thread snapshot. A refresh adds the threads it does not find
 * and leaves existing entries in place. The foreground window is captured separately, into a
 * record that the caller owns.
 */
#include "diagnostics/thread_list.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>

#include "diagnostics/diagnostics.h"
#include "diagnostics/dump_output.h"
#include "diagnostics/dump_text.h"
#include "util/str_util.h"

// Null before set-up and after the finish; lock_list then fails, and the functions that use it
// change nothing.
HANDLE hThreadListSync = nullptr;

// The first entry_count elements are in use. Entries are only appended until the whole table is
// cleared, so an index keeps meaning the same thread; the freeze relies on this when it remembers
// stopped threads by index.
static DIAG_THREAD_ENTRY entries[DIAG_MAX_THREADS];
static int entry_count = 0;

struct PROCESS_STATISTICS {
  uint32_t memory[11];  // the system's order: peak virtual size ... peak pagefile usage
  uint64_t io[6];       // read, write, other operations; read, write, other transfers
};
static PROCESS_STATISTICS statistics;

// Indexes into statistics.memory, in the order of the system's record: element i is read from
// offset 88 + 4 * i, so PAGEFILE (9) comes from offset 124. Reordering the names would print
// values under the wrong labels.
enum { PEAK_VIRTUAL, VIRTUAL, PAGE_FAULTS, PEAK_WORKING_SET, WORKING_SET, PEAK_PAGED, PAGED,
       PEAK_NONPAGED, NONPAGED, PAGEFILE, PEAK_PAGEFILE };

static const DWORD all_thread_access = 0x1F03FF;

typedef HANDLE(WINAPI* OPEN_THREAD_FN)(DWORD, BOOL, DWORD);
typedef LONG(WINAPI* QUERY_FN)(ULONG, void*, ULONG, ULONG*);
typedef HANDLE(WINAPI* SNAPSHOT_FN)(DWORD, DWORD);
typedef BOOL(WINAPI* THREAD32_FN)(HANDLE, THREADENTRY32*);

// Looked up at set-up: at crash time the loader's lock may be held by the thread that faulted.
static OPEN_THREAD_FN open_thread_fn = nullptr;
static QUERY_FN query_fn = nullptr;
static SNAPSHOT_FN snapshot_fn = nullptr;
static THREAD32_FN thread_first_fn = nullptr;
static THREAD32_FN thread_next_fn = nullptr;

static FARPROC look_up(HMODULE module, const char* name) {
  return module ? GetProcAddress(module, name) : nullptr;
}

// A function the system lacks leaves its pointer null, and the code that uses it tests for that.
static void look_up_system_functions() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  open_thread_fn = (OPEN_THREAD_FN)(void*)look_up(kernel, "OpenThread");
  query_fn = (QUERY_FN)(void*)look_up(ntdll, "NtQuerySystemInformation");
  snapshot_fn = (SNAPSHOT_FN)(void*)look_up(kernel, "CreateToolhelp32Snapshot");
  thread_first_fn = (THREAD32_FN)(void*)look_up(kernel, "Thread32First");
  thread_next_fn = (THREAD32_FN)(void*)look_up(kernel, "Thread32Next");
}

// The table owns its thread handles, so they are closed before the memory is zeroed. The exception
// pointers are not owned and are merely dropped. The caller holds the mutex.
static void clear_entries() {
  for (int i = 0; i < entry_count; i++) {
    if (entries[i].thread_handle) CloseHandle(entries[i].thread_handle);
  }
  memset(entries, 0, sizeof entries);
  entry_count = 0;
}

// Caller holds the mutex. Null when the list is full.
static DIAG_THREAD_ENTRY* append_entry(DWORD thread_id) {
  if (entry_count >= DIAG_MAX_THREADS) return nullptr;
  DIAG_THREAD_ENTRY* e = &entries[entry_count++];
  memset(e, 0, sizeof *e);
  e->thread_id = thread_id;
  return e;
}

// A thread that already owns the mutex gets through again, but each success needs its own
// unlock_list.
static bool lock_list() {
  return hThreadListSync && WaitForSingleObject(hThreadListSync, INFINITE) == WAIT_OBJECT_0;
}

static void unlock_list() { ReleaseMutex(hThreadListSync); }

int diagnostics_init_thread_list() {
  look_up_system_functions();
  // Created already owned, so the table is cleared under the lock; the release below opens it to
  // other threads.
  hThreadListSync = CreateMutexA(nullptr, TRUE, nullptr);
  if (!hThreadListSync) {
    DWORD error = GetLastError();
    fprintf(stderr, "diagnostics_init_thread_list(): Creating hThreadListSync failed, GLE %d\n",
            (int)error);
    return (int)error;
  }
  clear_entries();
  memset(&statistics, 0, sizeof statistics);
  ReleaseMutex(hThreadListSync);
  return 0;
}

// Does nothing when the list was never set up or is already finished. The handles are closed under
// the lock, and the mutex itself goes last.
int diagnostics_finish_thread_list() {
  if (!hThreadListSync) return 0;
  WaitForSingleObject(hThreadListSync, INFINITE);
  clear_entries();
  ReleaseMutex(hThreadListSync);
  CloseHandle(hThreadListSync);
  hThreadListSync = nullptr;
  return 0;
}

// Entries are appended only after this search has failed under the same lock, so an id stands in
// the table once. The returned pointer stays good until the table is cleared, because the array
// never moves.
DIAG_THREAD_ENTRY* diagnostics_find_thread_entry(DWORD thread_id) {
  for (int i = entry_count - 1; i >= 0; i--) {
    if (entries[i].thread_id == thread_id) return &entries[i];
  }
  return nullptr;
}

int diagnostics_thread_count() { return entry_count; }
DIAG_THREAD_ENTRY* diagnostics_thread_at(int i) {
  return i >= 0 && i < entry_count ? &entries[i] : nullptr;
}

// A thread counts as the application's unless it is known to be a monitor: an id not in the table,
// or a list that cannot be locked, also gives true.
bool diagnostics_is_app_thread(unsigned long thread_id) {
  if (!lock_list()) return true;
  DIAG_THREAD_ENTRY* e = diagnostics_find_thread_entry(thread_id);
  bool app = !e || !e->is_diagnostics_thread;
  unlock_list();
  return app;
}

// The calling thread's entry, created with a real handle of its own when it has none.
static DIAG_THREAD_ENTRY* own_entry() {
  DWORD id = GetCurrentThreadId();
  DIAG_THREAD_ENTRY* e = diagnostics_find_thread_entry(id);
  if (e) return e;
  e = append_entry(id);
  if (!e) return nullptr;
  HANDLE self = GetCurrentProcess();
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it. The duplicate
  // names this thread for others too, which the freeze needs to suspend it. If duplication fails
  // the entry stays without a handle, and the freeze passes it over.
  if (!DuplicateHandle(self, GetCurrentThread(), self, &e->thread_handle, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    e->thread_handle = nullptr;
  }
  return e;
}

// Has to run on the monitor thread itself, before a freeze: the mark is what keeps the freeze from
// suspending it. The result is 0 even when the list is full or cannot be locked.
int diagnostics_mark_monitor_thread() {
  if (!lock_list()) return 0;
  DIAG_THREAD_ENTRY* e = own_entry();
  if (e) e->is_diagnostics_thread = true;
  unlock_list();
  return 0;
}

// Runs on the thread that faulted. Only the pointer is stored, so what it points to must stay
// valid as long as the entry is used. A non-null pointer also keeps the freeze from stopping this
// thread.
int diagnostics_record_thread_exception(EXCEPTION_POINTERS* info) {
  if (!lock_list()) return 0;
  DIAG_THREAD_ENTRY* e = own_entry();
  if (e) e->exception = info;
  unlock_list();
  return 0;
}

// Adds ids and handles only; times, priorities and state of new entries stay zero. The failure
// returns all come before the lock is taken.
static int update_from_snapshot() {
  SNAPSHOT_FN snapshot = snapshot_fn;
  THREAD32_FN first = thread_first_fn, next = thread_next_fn;
  OPEN_THREAD_FN open_thread = open_thread_fn;
  if (!snapshot || !first || !next) return ERROR_NOT_SUPPORTED;
  // A thread snapshot covers the whole system whatever process id is passed, hence the owner check
  // in the loop.
  HANDLE snap = snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return (int)GetLastError();
  THREADENTRY32 t;
  t.dwSize = sizeof t;
  if (!first(snap, &t)) {
    DWORD error = GetLastError();
    CloseHandle(snap);
    return (int)error;
  }
  DWORD pid = GetCurrentProcessId();
  if (lock_list()) {
    do {
      // In a do-while loop, continue jumps to the condition, so a skipped record still advances to
      // the next one.
      if (t.th32OwnerProcessID != pid || diagnostics_find_thread_entry(t.th32ThreadID)) continue;
      DIAG_THREAD_ENTRY* e = append_entry(t.th32ThreadID);
      if (e && open_thread) e->thread_handle = open_thread(all_thread_access, FALSE, t.th32ThreadID);
      t.dwSize = sizeof t;
    } while (next(snap, &t));
    unlock_list();
  }
  CloseHandle(snap);
  return 0;
}

// The system's process records; VirtualAlloc, not the heap, since a crashed thread may hold
// the heap's lock. Null with *status set on failure.
static BYTE* query_processes(long* status) {
  QUERY_FN query = query_fn;
  if (!query) {
    *status = ERROR_NOT_SUPPORTED;
    return nullptr;
  }
  ULONG length = 0x8000;
  for (;;) {
    // On success the caller owns this buffer and releases it with VirtualFree.
    BYTE* buf = (BYTE*)VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!buf) {
      *status = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    ULONG needed = 0;
    LONG rc = query(5, buf, length, &needed);
    if (rc == 0) return buf;
    VirtualFree(buf, 0, MEM_RELEASE);
    // This is the one status answered with a larger buffer; any other failure goes back to the
    // caller.
    if (rc != (LONG)0xC0000004) {
      *status = rc;
      return nullptr;
    }
    // Doubling leaves room for processes and threads that start between two calls. With length
    // 0x8000, a needed size of 0x9000 gives 0x12000, and a needed size of 0 gives 0x10000.
    ULONG doubled = needed > length ? needed * 2 : length * 2;
    if (doubled < length) {  // would wrap: give up rather than loop
      *status = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    length = doubled;
  }
}

// Copies the bytes, so a value can be read at any offset whatever its alignment. It checks no
// bounds; the callers' loops do that.
template <typename T>
static T field(const BYTE* record, size_t offset) {
  T v;
  memcpy(&v, record + offset, sizeof v);
  return v;
}

// What a refresh takes from the system's records: everything (without or with the I/O counters
// that NT 4 lacks), or only the threads, as the snapshot source gives them.
enum RECORD_FIELDS { ALL_WITHOUT_IO, ALL_WITH_IO, THREADS_ONLY };

static void take_thread_record(const BYTE* t, DWORD pid, RECORD_FIELDS fields) {
  // A record of another process means the layout is not the one this version should have
  // (Wine keeps its own whatever version it reports): take nothing rather than made-up threads.
  if ((DWORD)field<uint32_t>(t, 32) != pid) return;
  DWORD id = (DWORD)field<uint32_t>(t, 36);
  DIAG_THREAD_ENTRY* e = diagnostics_find_thread_entry(id);
  if (!e) {
    e = append_entry(id);
    if (!e) return;
    if (open_thread_fn) e->thread_handle = open_thread_fn(all_thread_access, FALSE, id);
  }
  // By now the thread has its entry and, where it could be opened, its handle. A thread already
  // listed keeps its handle, monitor mark and exception in every mode.
  if (fields == THREADS_ONLY) return;
  e->kernel_time = (float)field<int64_t>(t, 0);
  e->user_time = (float)field<int64_t>(t, 8);
  e->wait_time = (float)field<uint32_t>(t, 24);
  e->priority = field<int32_t>(t, 40);
  e->base_priority = field<int32_t>(t, 44);
  e->state = field<int32_t>(t, 52);
  e->wait_reason = field<int32_t>(t, 56);
}

static void take_own_process(const BYTE* p, RECORD_FIELDS fields, const BYTE* end, DWORD pid) {
  // With THREADS_ONLY the counters are left as they were, which is zero after set-up.
  if (fields != THREADS_ONLY) {
    for (int i = 0; i < 11; i++) statistics.memory[i] = field<uint32_t>(p, 88 + 4 * i);
  }
  if (fields == ALL_WITH_IO) {
    for (int i = 0; i < 6; i++) statistics.io[i] = field<uint64_t>(p, 136 + 8 * i);
  }
  uint32_t threads = field<uint32_t>(p, 4);
  // Thread records follow the process's fixed part: 136 bytes, or 184 with the six 8-byte I/O
  // counters (136 + 48). With the counters, the third thread's record starts at 184 + 2 * 64 =
  // 312.
  const BYTE* t = p + (fields == ALL_WITHOUT_IO ? 136 : 184);
  // The bound on end stops the walk even if the stated thread count would run past the buffer.
  for (uint32_t i = 0; i < threads && t + 64 <= end; i++, t += 64) {
    take_thread_record(t, pid, fields);
  }
}

static int update_from_system_information(RECORD_FIELDS fields) {
  long status = 0;
  BYTE* buf = query_processes(&status);
  if (!buf) return (int)status;
  MEMORY_BASIC_INFORMATION mbi;
  VirtualQuery(buf, &mbi, sizeof mbi);
  // query_processes does not return the size it ended up with, so the end is taken from the region
  // the system reports for the buffer.
  const BYTE* end = buf + mbi.RegionSize;
  DWORD pid = GetCurrentProcessId();
  if (lock_list()) {
    // 184 bytes cover every fixed field read from a process record, so a shorter remainder ends
    // the walk.
    for (const BYTE* p = buf; p + 184 <= end;) {
      if ((DWORD)field<uintptr_t>(p, 68) == pid) take_own_process(p, fields, end, pid);
      // The distance from this record to the next, not from the start of the buffer; 0 marks the
      // last record.
      uint32_t next = field<uint32_t>(p, 0);
      if (next == 0) break;
      p += next;
    }
    unlock_list();
  }
  VirtualFree(buf, 0, MEM_RELEASE);
  return 0;
}

// Chooses the source by the reported version. For example, 5.1 and 6.0 take threads and all
// counters, while 6.1 fails both version tests and takes threads only. A platform that is neither
// of the two kinds returns 0 with the list unchanged.
int diagnostics_update_thread_list() {
  OSVERSIONINFOA v;
  memset(&v, 0, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return (int)GetLastError();
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return update_from_snapshot();
  if (v.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
  if (v.dwMajorVersion == 4) return update_from_system_information(ALL_WITHOUT_IO);
  if (v.dwMajorVersion == 5 || (v.dwMajorVersion == 6 && v.dwMinorVersion == 0)) {
    return update_from_system_information(ALL_WITH_IO);
  }
  // Newer systems show what a thread snapshot gives, but taken from the system query into a
  // buffer of our own: the snapshot allocates from the process heap, which a fault may hold.
  if (query_fn) return update_from_system_information(THREADS_ONLY);
  return update_from_snapshot();
}

char* diagnostics_thread_status_text(const DIAG_THREAD_ENTRY* e, char* buf, size_t size) {
  // Entries filled without the system's thread details have state 0, so they take the other branch
  // and show priorities of 0.
  if (e->state == 5) {
    snprintf(buf, size, "Wait Reason: %s, ", wait_reason_text(e->wait_reason));
  } else {
    snprintf(buf, size, "Base Priority: %s, Priority: %s, ", thread_priority_text(e->base_priority),
             thread_priority_text(e->priority));
  }
  return buf;
}

int diagnostics_print_thread(const DIAG_THREAD_ENTRY* e) {
  // Each text needs its own buffer, since all four are in use in the same dump_printf call.
  char status[256], kernel[340], user[340], wait[340];
  diagnostics_thread_status_text(e, status, sizeof status);
  dump_printf(
      "*** Dump of thread ID %d (state: %s): ***\n\n- Information -\nStatus: %s, Kernel Time: "
      "%s, User Time: %s, Wait Time: %s\n\n",
      (int)e->thread_id, thread_state_text(e->state), status,
      fixed_point_text(e->kernel_time, kernel, sizeof kernel),
      fixed_point_text(e->user_time, user, sizeof user),
      fixed_point_text(e->wait_time, wait, sizeof wait));
  return 0;
}

// The memory counters are sizes (unsigned): printed signed, a 32-bit process on a 64-bit system
// would show its virtual size as negative.
int diagnostics_print_process_statistics() {
  // Shows the values of the last refresh that took them; those never taken print as 0.
  const uint32_t* m = statistics.memory;
  const uint64_t* io = statistics.io;
  dump_text("*** Dump of the Process Statistics: ***\n\n");
  dump_printf(
      "- I/O Operations Counters -\nRead: %llu, Write: %llu, Other %llu\n\n"
      "- I/O Transfers Counters -\nRead: %llu, Write: %llu, Other %llu\n\n",
      (unsigned long long)io[0], (unsigned long long)io[1], (unsigned long long)io[2],
      (unsigned long long)io[3], (unsigned long long)io[4], (unsigned long long)io[5]);
  dump_printf(
      "- Paged Pool Usage -\nQuotaPagedPoolUsage: %u, QuotaPeakPagedPoolUsage: %u\n"
      "QuotaNonPagedPoolUsage: %u, QuotaPeakNonPagedPoolUsage: %u\n\n"
      "- Virtual Memory Usage -\nVirtualSize: %u, PeakVirtualSize: %u\n\n"
      "- Pagefile Usage -\nPagefileUsage: %u, PeakPagefileUsage: %u\n\n"
      "- Working Set Size -\nWorkingSetSize: %u, PeakWorkingSetSize: %u, PageFaultCount: %u\n\n",
      (unsigned)m[PAGED], (unsigned)m[PEAK_PAGED], (unsigned)m[NONPAGED],
      (unsigned)m[PEAK_NONPAGED], (unsigned)m[VIRTUAL], (unsigned)m[PEAK_VIRTUAL],
      (unsigned)m[PAGEFILE], (unsigned)m[PEAK_PAGEFILE], (unsigned)m[WORKING_SET],
      (unsigned)m[PEAK_WORKING_SET], (unsigned)m[PAGE_FAULTS]);
  return 0;
}

typedef HWND(WINAPI* FOREGROUND_FN)();
typedef DWORD(WINAPI* WINDOW_PID_FN)(HWND, DWORD*);
typedef int(WINAPI* WINDOW_TEXT_FN)(HWND, char*, int);

// user32 is loaded only when asked for: a job without a desktop never touches it.
int diagnostics_capture_foreground_window(DIAG_FOREGROUND_WINDOW* w) {
  // Cleared first, so each early return below leaves an empty record.
  memset(w, 0, sizeof *w);
  DWORD value = 0, type = 0, size = sizeof value;
  // The capture is opt-in: the value must exist and be nonzero.
  if (!diagnostics_get_registry_value("CaptureForegroundWindow", &type, &size, &value) || !value) {
    return 0;
  }
  HMODULE user = LoadLibraryA("user32.dll");
  if (!user) return 0;
  FOREGROUND_FN foreground = (FOREGROUND_FN)(void*)GetProcAddress(user, "GetForegroundWindow");
  WINDOW_PID_FN owner = (WINDOW_PID_FN)(void*)GetProcAddress(user, "GetWindowThreadProcessId");
  WINDOW_TEXT_FN title = (WINDOW_TEXT_FN)(void*)GetProcAddress(user, "GetWindowTextA");
  WINDOW_TEXT_FN class_name = (WINDOW_TEXT_FN)(void*)GetProcAddress(user, "GetClassNameA");
  if (!foreground || !owner || !title || !class_name) return 0;
  HWND window = foreground();
  if (!window) return 0;
  DWORD process_id = 0;
  DWORD thread_id = owner(window, &process_id);
  // Ownership is checked before any text is requested, so another program's title is never even
  // read.
  if (process_id != GetCurrentProcessId()) return 0;
  w->window = window;
  w->process_id = process_id;
  w->thread_id = thread_id;
  // For a window of the calling process this sends a message to the window's thread and waits for
  // the answer, so that thread must still be running.
  title(w->window, w->title, sizeof w->title);
  class_name(w->window, w->class_name, sizeof w->class_name);
  w->title[sizeof w->title - 1] = w->class_name[sizeof w->class_name - 1] = 0;
  return 0;
}

// A cleared record prints empty names and zero ids. The ids are hexadecimal here but decimal in
// the thread dump: thread 4660 appears as 1234.
int diagnostics_print_foreground_window(const DIAG_FOREGROUND_WINDOW* w) {
  dump_printf(
      "*** Foreground Window Data ***\n    Window Name      : %s\n    Window Class     : %s\n"
      "    Window Process ID: %x\n    Window Thread ID : %x\n\n",
      w->title, w->class_name, (unsigned)w->process_id, (unsigned)w->thread_id);
  return 0;
}
