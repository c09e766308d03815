// A scriptable stand-in for a job's task: it does what its command line asks, in order, so tests
// can make a task burn CPU, report progress, checkpoint, spawn a process tree, crash or exit
// with a chosen code. A fixture for tests, not a product.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Null-terminated array of "NAME=value" strings, walked by info.
extern char** environ;

namespace {

const char* USAGE =
    "usage: task_app ACTION...   (actions run in command-line order)\n"
    "  --cpu S                  busy-loop for S seconds of running time (suspended time does\n"
    "                           not count)\n"
    "  --sleep S                sleep S seconds\n"
    "  --fraction FILE S V,V..  for each value: rewrite FILE with it, then --cpu S\n"
    "  --checkpoint FILE S P    work S seconds of running time, rewriting FILE with the seconds\n"
    "                           done every P seconds; resumes from FILE when it exists\n"
    "  --threads N              start N extra threads that only wait\n"
    "  --spawn-log FILE         append \"PARENT CHILD\" pid lines for every later --spawn\n"
    "  --cpu-log FILE           at exit, append \"PID SECONDS\" with this process's own user\n"
    "                           plus kernel time to FILE; processes spawned later do the same\n"
    "  --spawn N D cpu|sleep S  start N children; with D > 1 each child spawns N of its own\n"
    "                           (D levels in all); every spawned process then runs --cpu or\n"
    "                           --sleep S and exits. Does not wait for them.\n"
    "  --wait                   wait until every child started by an earlier --spawn has ended\n"
    "  --orphan cpu|sleep S     start a child that starts one of its own running --cpu or\n"
    "                           --sleep S, and ends at once; returns once it has ended, so the\n"
    "                           grandchild runs on as an orphan\n"
    "  --wake S                 wake ten times a second for S seconds, doing nothing else\n"
    "  --stderr-lines N MS TEXT write TEXT and a newline to standard error N times, MS\n"
    "                           milliseconds apart (N 0: until ended)\n"
    "  --info FILE              write arguments, working directory, environment and standard\n"
    "                           input (only when it is a file) to FILE\n"
    "  --pid FILE               write this process's id to FILE\n"
    "  --handle VALUE FILE      append \"handle VALUE valid PATH\" (PATH: the file it names, or\n"
    "                           \"-\") or \"handle VALUE invalid\" to FILE: whether the handle\n"
    "                           value (as strtoul reads it) is open in this process\n"
    "  --file-handles FILE      append \"file PATH\" to FILE for every open handle (values up\n"
    "                           to 0x10000) that names a disk file\n"
    "  --read-stdin FILE        read standard input to its end, then append \"stdin N bytes\"\n"
    "                           or \"stdin error CODE\" (a failed read or no handle) to FILE\n"
    "  --process-info FILE      write \"error_mode N\", \"priority_class 0xN\" and\n"
    "                           \"thread_priority N\" lines (this process, its main thread)\n"
    "  --hold FILE S            create FILE, shared with nobody, write a line to it and keep\n"
    "                           it open for S seconds\n"
    "  --stdout TEXT            write TEXT and a newline to standard output\n"
    "  --stderr TEXT            write TEXT and a newline to standard error\n"
    "  --debug-string TEXT      OutputDebugStringA(TEXT)\n"
    "  --crash KIND             read | write (access violation), divide (integer divide by\n"
    "                           zero), stack (stack overflow), breakpoint\n"
    "  --exit CODE              exit at once with CODE, up to 0xFFFFFFFF (default at the\n"
    "                           end: 0)\n"
    "  --help                   this text\n";

// Empty means no log. child_command hands both log paths to each child as given; children start in
// the same working directory, so a relative path names the same file throughout the tree.
std::string spawn_log;
std::string cpu_log;
// Open handles of the children started by --spawn, owned here until wait_for_children closes them.
// The child that orphan starts is not among them.
std::vector<HANDLE> children;

// Exit code 2 marks a fixture error, as for an unknown argument in main. exit still runs the
// atexit handlers, so a requested CPU log is written.
[[noreturn]] void fail(const char* what, const char* arg) {
  fprintf(stderr, "task_app: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
  exit(2);
}

double wall_seconds() {
  LARGE_INTEGER now, freq;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&freq);
  return (double)now.QuadPart / (double)freq.QuadPart;
}

// Counts only short gaps between polls as running time, so a suspension does not advance it.
// (GetProcessTimes does not report user time under Wine.)
void burn(double seconds) {
  volatile double sink = 0;
  double done = 0, last = wall_seconds();
  while (done < seconds) {
    // One round takes far less than the 0.05 s limit below, so ordinary polls count in full;
    // volatile keeps the loop from being optimised away.
    for (int i = 0; i < 20000; i++) sink = sink + i * 0.5;
    double now = wall_seconds();
    double gap = now - last;
    // Polls 0.002 s apart add up normally, but a 3 s suspension shows as one gap of 3 s and adds
    // nothing. Long scheduling delays are dropped as well, so the call can take longer than the
    // seconds asked for.
    if (gap < 0.05) done += gap;
    last = now;
  }
}

void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) fail("cannot write", path);
  fputs(text, f);
  fclose(f);
}

void fraction(const char* path, double step, const char* values) {
  std::string list(values);
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // With "0.1,0.5" the first comma is at 3, so "0.1" is written and start becomes 4; then no
    // comma is found and substr takes the rest, "0.5". The pieces are not checked as numbers: an
    // empty one in "1,,2" writes an empty file.
    std::string v = list.substr(start, comma == std::string::npos ? comma : comma - start);
    write_file(path, v.c_str());
    // Working after the write leaves each value, the last included, in the file for a whole step.
    burn(step);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void checkpoint(const char* path, double total, double period) {
  double done = 0;
  FILE* f = fopen(path, "rb");
  if (f) {
    // A file without a readable number counts as no progress, but the "resumed" line is printed
    // all the same.
    if (fscanf(f, "%lf", &done) != 1) done = 0;
    fclose(f);
    printf("task_app: resumed at %.1f\n", done);
    // Output to a file is buffered, and the line would be lost if the task were killed later.
    fflush(stdout);
  }
  while (done < total) {
    // The last slice is cut to what remains: total 2.5 with period 1 writes 1.000, 2.000 and
    // 2.500. Resumed from 2.000, only 0.5 s is left; resumed at or beyond the total, the loop does
    // not run.
    double slice = total - done < period ? total - done : period;
    burn(slice);
    // Adds the planned slice, not a measured time, so the file holds the same values in every run.
    done += slice;
    char text[64];
    snprintf(text, sizeof text, "%.3f\n", done);
    write_file(path, text);
  }
}

DWORD WINAPI idle_thread(LPVOID) {
  Sleep(INFINITE);
  return 0;
}

void start_threads(int n) {
  for (int i = 0; i < n; i++) {
    // The flag makes 64 KiB the reserved stack size; without it the number would be the initial
    // commit, and each thread would reserve the program's default. Small stacks let a test start
    // many threads.
    HANDLE t = CreateThread(nullptr, 64 * 1024, idle_thread, nullptr,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!t) fail("CreateThread failed", nullptr);
    // Closing the handle leaves the thread running; it ends with the process.
    CloseHandle(t);
  }
}

// Several processes of a tree append to one log at the same moment, and Wine's appends are not
// atomic between processes (a line can be lost): each writer holds the file alone while it
// appends, and the others wait their turn.
void append_line(const std::string& path, const char* line, int n) {
  HANDLE f = INVALID_HANDLE_VALUE;
  for (int tries = 0; tries < 10000; tries++) {
    // Sharing for reading only makes a second writer fail with a sharing violation for as long as
    // this handle is open. OPEN_ALWAYS lets whichever writer comes first create the file.
    f = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a sharing violation is worth waiting for; any other error, such as a missing directory,
    // leaves the loop at once and fails below.
    if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(1);
  }
  if (f == INVALID_HANDLE_VALUE) fail("cannot append to", path.c_str());
  DWORD written;
  WriteFile(f, line, (DWORD)n, &written, nullptr);
  CloseHandle(f);
}

void log_spawn(DWORD child) {
  if (spawn_log.empty()) return;
  char line[64];
  // The parent writes the line, its own id first: "4120 4388" means that 4120 started 4388.
  int n = snprintf(line, sizeof line, "%lu %lu\n", GetCurrentProcessId(), child);
  append_line(spawn_log, line, n);
}

long long ticks_of(const FILETIME& t) {
  // Joins the two halves into one count of 100 ns units; a high part of 1 alone is 4294967296
  // units, about 429.5 s.
  return ((long long)t.dwHighDateTime << 32) | t.dwLowDateTime;
}

// The process's own times are real under Wine too, unlike another process's.
void write_cpu_log() {
  // Runs through atexit, so a process that crashes or is terminated from outside leaves no line.
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return;
  char line[64];
  // 15000000 units times 1e-7 is written as 1.500.
  int n = snprintf(line, sizeof line, "%lu %.3f\n", GetCurrentProcessId(),
                   (ticks_of(kernel) + ticks_of(user)) * 1e-7);
  append_line(cpu_log, line, n);
}

void wait_for_children() {
  // Waits for direct children only; a child that spawned its own does not wait for them, so
  // grandchildren may still run afterwards.
  for (HANDLE h : children) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  // Without this a second --wait would use handles already closed.
  children.clear();
}

void wake(double seconds) {
  // The tick count wraps at 32 bits, which is why the loop tests the signed difference instead of
  // comparing the two values. Started at 0xFFFFFF00 for 1 s, end is 0x2E8 and the difference is
  // still 1000.
  DWORD end = GetTickCount() + (DWORD)(seconds * 1000);
  while ((LONG)(end - GetTickCount()) > 0) Sleep(100);
}

void stderr_lines(int count, DWORD ms, const char* text) {
  // With a count of 0 the loop has no end of its own. The pause follows each line, the last one
  // too, so N lines take at least about N times ms.
  for (int i = 0; count == 0 || i < count; i++) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
    Sleep(ms);
  }
}

// This program with the logs passed on and then actions.
std::string child_command(const std::string& actions) {
  char self[MAX_PATH];
  if (!GetModuleFileNameA(nullptr, self, sizeof self)) fail("GetModuleFileName failed", nullptr);
  std::string cmd = std::string("\"") + self + "\"";
  // The logs go in front of the actions because options act in order: a --spawn ahead of them
  // would go unlogged. The quotes keep a path with spaces in one argument.
  if (!spawn_log.empty()) cmd += " --spawn-log \"" + spawn_log + "\"";
  if (!cpu_log.empty()) cmd += " --cpu-log \"" + cpu_log + "\"";
  // Joined without a separator, so actions has to begin with a space.
  return cmd + actions;
}

HANDLE start_child(const std::string& cmd) {
  STARTUPINFOA si;
  ZeroMemory(&si, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  // CreateProcessA takes a writable command line, hence the copy.
  std::string line = cmd;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    fail("CreateProcess failed", cmd.c_str());
  }
  log_spawn(pi.dwProcessId);
  CloseHandle(pi.hThread);
  // The caller owns the handle: spawn keeps it for --wait, orphan waits on it and closes it.
  return pi.hProcess;
}

void spawn(int count, int depth, const char* kind, const char* seconds) {
  std::string actions;
  if (depth > 1) {
    // Each level passes on a depth one lower. For 2 children, depth 3 and "cpu 5", the children
    // get "--spawn 2 2 cpu 5 --cpu 5", theirs get "--spawn 2 1 cpu 5 --cpu 5", and the last level
    // only "--cpu 5": 2 + 4 + 8 = 14 processes.
    actions += " --spawn " + std::to_string(count) + " " + std::to_string(depth - 1) + " " +
               kind + " " + seconds;
  }
  // Comes after the nested --spawn, so the whole tree starts at once instead of one level per busy
  // period.
  actions += std::string(" --") + kind + " " + seconds;
  std::string cmd = child_command(actions);
  for (int i = 0; i < count; i++) children.push_back(start_child(cmd));
}

void orphan(const char* kind, const char* seconds) {
  // The middle process gets no --wait, so it ends as soon as it has started the worker. With a
  // spawn log set, both starts are recorded.
  HANDLE middle = start_child(child_command(std::string(" --spawn 1 1 ") + kind + " " + seconds));
  // Once this returns the worker's parent is gone, and what a test does next meets a real orphan.
  WaitForSingleObject(middle, INFINITE);
  CloseHandle(middle);
}

void info(const char* path, int argc, char** argv) {
  FILE* f = fopen(path, "wb");
  if (!f) fail("cannot write", path);
  for (int i = 0; i < argc; i++) fprintf(f, "arg %d %s\n", i, argv[i]);
  char cwd[MAX_PATH];
  if (GetCurrentDirectoryA(sizeof cwd, cwd)) fprintf(f, "cwd %s\n", cwd);
  for (char** e = environ; *e; e++) fprintf(f, "env %s\n", *e);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // Only a file: a console or pipe could block the task forever.
  if (in != INVALID_HANDLE_VALUE && in && GetFileType(in) == FILE_TYPE_DISK) {
    // The input's bytes follow this line unchanged up to the end of the file, so it has to be the
    // last section. Reading moves the handle's position: a later --read-stdin counts only what is
    // left, normally 0 bytes.
    fprintf(f, "stdin\n");
    char buf[4096];
    DWORD n;
    while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) fwrite(buf, 1, n, f);
  } else {
    fprintf(f, "stdin (not a file)\n");
  }
  fclose(f);
}

// The file a handle names, or "-" when it names none (a pipe, a console, an event).
std::string handle_path(HANDLE h) {
  char path[MAX_PATH * 2];
  DWORD n = GetFinalPathNameByHandleA(h, path, sizeof path, FILE_NAME_NORMALIZED);
  // 0 means failure, and a value of at least the buffer size is the length that would have been
  // needed; in both cases path holds no usable name. A name that fits has the form
  // \\?\C:\dir\file.
  if (n == 0 || n >= sizeof path) return "-";
  return path;
}

bool handle_open(HANDLE h) {
  DWORD flags;
  // Only success matters: the call fails for a value that is no open handle in this process. The
  // flags are not used.
  return GetHandleInformation(h, &flags) != 0;
}

void append_text(const char* path, const std::string& text) {
  append_line(path, text.c_str(), (int)text.size());
}

void probe_handle(const char* value, const char* path) {
  // Base 0 takes decimal and hexadecimal alike: "28" and "0x1c" probe the same handle.
  HANDLE h = (HANDLE)(uintptr_t)strtoul(value, nullptr, 0);
  std::string line = std::string("handle ") + value;
  line += handle_open(h) ? " valid " + handle_path(h) : std::string(" invalid");
  append_text(path, line + "\n");
}

void list_file_handles(const char* path) {
  std::string text;
  // Windows handle values are multiples of four, so the step passes over none.
  for (uintptr_t v = 4; v <= 0x10000; v += 4) {
    HANDLE h = (HANDLE)v;
    if (!handle_open(h) || GetFileType(h) != FILE_TYPE_DISK) continue;
    text += "file " + handle_path(h) + "\n";
  }
  // One append keeps the list together when other processes write to the same file. The file is
  // opened only after the scan, so its own handle is not listed, and it is created even when
  // nothing was found.
  append_text(path, text);
}

void read_stdin(const char* path) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  unsigned long long total = 0;
  // Stays in place when there is no handle at all, which is then reported as "stdin error 6".
  DWORD error = ERROR_INVALID_HANDLE;
  if (in && in != INVALID_HANDLE_VALUE) {
    char buf[4096];
    DWORD n = 0;
    error = 0;
    for (;;) {
      // On a pipe this blocks until the writers have closed their ends, so the task lasts as long
      // as its input stays open.
      if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
        error = GetLastError();
        break;
      }
      if (n == 0) break;
      total += n;
    }
    // The end of a file or of a closed pipe is no failure.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) error = 0;
  }
  // An error hides the count, even when some bytes were read before it.
  std::string line = error ? "stdin error " + std::to_string(error)
                           : "stdin " + std::to_string(total) + " bytes";
  append_text(path, line + "\n");
}

// Recursion the optimiser cannot flatten: each frame keeps a used buffer.
int overflow_stack(int depth) {
  volatile char pad[4096];
  pad[0] = (char)depth;
  if (depth < 0) return 0;  // never: keeps the compiler from calling this endless
  // The addition after the call keeps it from being a tail call, which could reuse one frame. At
  // 4096 bytes and more per frame, a 1 MiB stack is used up in fewer than 256 calls.
  return overflow_stack(depth + 1) + pad[0];
}

// The process ends with the exception's code, as it would with no filter at all; but without a
// filter of its own Wine starts its debugger for every crash, which takes seconds and can stall
// when many tests crash programs at once.
LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

void crash(const char* kind) {
  SetUnhandledExceptionFilter(end_with_exception_code);
  // The pointer itself is volatile, so the compiler cannot assume that it is null and drop or
  // replace the access.
  int* volatile nowhere = nullptr;
  volatile int zero = 0, seven = 7;  // 1 / x would be folded into a comparison
  // The exit codes to expect are 0xC0000005 for read and write, 0xC0000094 for divide, 0xC00000FD
  // for stack and 0x80000003 for breakpoint. An unknown kind ends with 2 through fail.
  if (strcmp(kind, "read") == 0) {
    printf("%d\n", *nowhere);
  } else if (strcmp(kind, "write") == 0) {
    *nowhere = 1;
  } else if (strcmp(kind, "divide") == 0) {
    printf("%d\n", seven / zero);
  } else if (strcmp(kind, "stack") == 0) {
    printf("%d\n", overflow_stack(0));
  } else if (strcmp(kind, "breakpoint") == 0) {
    DebugBreak();
  } else {
    fail("unknown crash kind", kind);
  }
}

// As a virus scanner or a writer that never closes does: nobody else may open the file.
void hold(const char* path, double seconds) {
  // A share mode of 0 refuses other opens until the handle is closed, either below or by the
  // system if the process is ended during the sleep. An existing file is emptied first; one that
  // somebody else holds open can make the call fail.
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) fail("cannot create", path);
  DWORD written;
  WriteFile(f, "held\n", 5, &written, nullptr);
  Sleep((DWORD)(seconds * 1000));
  CloseHandle(f);
}

double number(const char* text) {
  char* end;
  double v = strtod(text, &end);
  // The first test catches text with no number at all, such as "", the second anything left over,
  // as in "5s".
  if (end == text || *end) fail("not a number", text);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto need = [&](int n) {
      // For "task_app --cpu 5" argc is 3 and i is 1, so 1 + 1 is still inside; without the 5 argc
      // is 2 and the check fails. It must run before the values are read.
      if (i + n >= argc) fail("missing value after", argv[i]);
    };
    if (a == "--help") {
      fputs(USAGE, stdout);
      return 0;
    } else if (a == "--cpu") {
      need(1);
      burn(number(argv[++i]));
    } else if (a == "--sleep") {
      need(1);
      Sleep((DWORD)(number(argv[++i]) * 1000));
    } else if (a == "--fraction") {
      need(3);
      // Fixed offsets, with i moved on afterwards: several ++i in one argument list would have no
      // defined order.
      fraction(argv[i + 1], number(argv[i + 2]), argv[i + 3]);
      i += 3;
    } else if (a == "--checkpoint") {
      need(3);
      checkpoint(argv[i + 1], number(argv[i + 2]), number(argv[i + 3]));
      i += 3;
    } else if (a == "--threads") {
      need(1);
      start_threads((int)number(argv[++i]));
    } else if (a == "--spawn-log") {
      need(1);
      spawn_log = argv[++i];
    } else if (a == "--spawn") {
      need(4);
      std::string kind = argv[i + 3];
      // The kind becomes an option name in the child's command line, so any other word would only
      // fail there, as an unknown argument.
      if (kind != "cpu" && kind != "sleep") fail("spawn kind must be cpu or sleep", argv[i + 3]);
      // Called for its check alone: the text is passed on unchanged, and a bad value stops this
      // process before any child starts.
      number(argv[i + 4]);
      spawn((int)number(argv[i + 1]), (int)number(argv[i + 2]), kind.c_str(), argv[i + 4]);
      i += 4;
    } else if (a == "--cpu-log") {
      need(1);
      // Registered on the first --cpu-log only, and tested before the path is set; a repeated
      // option changes the file but does not add a second line.
      if (cpu_log.empty()) atexit(write_cpu_log);
      cpu_log = argv[++i];
    } else if (a == "--orphan") {
      need(2);
      std::string kind = argv[i + 1];
      if (kind != "cpu" && kind != "sleep") fail("orphan kind must be cpu or sleep", argv[i + 1]);
      number(argv[i + 2]);
      orphan(kind.c_str(), argv[i + 2]);
      i += 2;
    } else if (a == "--wait") {
      wait_for_children();
    } else if (a == "--wake") {
      need(1);
      wake(number(argv[++i]));
    } else if (a == "--stderr-lines") {
      need(3);
      stderr_lines((int)number(argv[i + 1]), (DWORD)number(argv[i + 2]), argv[i + 3]);
      i += 3;
    } else if (a == "--info") {
      need(1);
      info(argv[++i], argc, argv);
    } else if (a == "--pid") {
      need(1);
      FILE* f = fopen(argv[++i], "wb");
      if (!f) fail("cannot write", argv[i]);
      fprintf(f, "%lu\n", GetCurrentProcessId());
      fclose(f);
    } else if (a == "--handle") {
      need(2);
      probe_handle(argv[i + 1], argv[i + 2]);
      i += 2;
    } else if (a == "--file-handles") {
      need(1);
      list_file_handles(argv[++i]);
    } else if (a == "--read-stdin") {
      need(1);
      read_stdin(argv[++i]);
    } else if (a == "--process-info") {
      need(1);
      FILE* f = fopen(argv[++i], "wb");
      if (!f) fail("cannot write", argv[i]);
      // A process normally starts with its parent's error mode, so the first line shows what the
      // starter passed on.
      fprintf(f, "error_mode %u\npriority_class 0x%lx\nthread_priority %d\n", GetErrorMode(),
              GetPriorityClass(GetCurrentProcess()), GetThreadPriority(GetCurrentThread()));
      fclose(f);
    } else if (a == "--hold") {
      need(2);
      hold(argv[i + 1], number(argv[i + 2]));
      i += 2;
    } else if (a == "--stdout") {
      need(1);
      printf("%s\n", argv[++i]);
      // A later --crash ends the process without flushing buffered output.
      fflush(stdout);
    } else if (a == "--stderr") {
      need(1);
      fprintf(stderr, "%s\n", argv[++i]);
      fflush(stderr);
    } else if (a == "--debug-string") {
      need(1);
      OutputDebugStringA(argv[++i]);
    } else if (a == "--crash") {
      need(1);
      crash(argv[++i]);
    } else if (a == "--exit") {
      need(1);
      // Unsigned: a status such as 0xC000013A is beyond a long.
      const char* code = argv[++i];
      // Base 0 accepts hexadecimal, and "-1" gives 0xFFFFFFFF. Later arguments are not looked at,
      // but exit still writes the CPU log.
      exit(code[0] == '-' ? (int)strtol(code, nullptr, 0) : (int)strtoul(code, nullptr, 0));
    } else {
      // Arguments are not checked in advance, so the actions before the unknown one have already
      // run.
      fprintf(stderr, "task_app: unknown argument '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }
  // Returning ends the process even with idle threads left; children not waited for run on.
  return 0;
}
