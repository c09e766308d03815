// Starting programs and following them: one process by its handle, or a task's whole tree held
// in a container (a kill-on-close job) from before its first instruction. Paths and texts are
// UTF-8; handles are the system's, opaque here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/process_table.h"

// A file opened for a child to inherit as one of its standard streams; null on failure (the
// system's code in last_system_error()). "r": an existing file, shared for reading. "w":
// created when missing, contents kept, position at the start, shared for reading and writing.
// "a": as "w", but append-only: each write lands at the end of the file, after what others
// wrote, never at a position fixed when it was opened. Any other mode: null.
void* open_child_stream(const std::string& path, const char* mode);
void close_child_stream(void* stream);  // null: nothing

enum SPAWN_PRIORITY { SPAWN_NORMAL_PRIORITY, SPAWN_IDLE_PRIORITY };

struct SPAWN_DESC {
  std::string program;       // empty: the first word of command_line, searched as the system does
  std::string command_line;  // the whole line, the program's own name first
  std::string work_dir;      // empty: the caller's current directory
  // "NAME=value" entries, exactly what the child sees; empty: the caller's environment.
  std::vector<std::string> environment;
  // With set_streams, the three handles (from open_child_stream; null: that stream is absent)
  // replace the caller's, and they are all the child inherits (inherited_handles); without,
  // the child inherits no handle. The caller still owns its handles and closes them after the
  // start.
  bool set_streams = false;
  void* std_in = nullptr;
  void* std_out = nullptr;
  void* std_err = nullptr;
  SPAWN_PRIORITY priority = SPAWN_NORMAL_PRIORITY;
  bool idle_main_thread = false;  // the main thread starts at the idle thread priority
  bool no_window = false;         // a console program gets no console window
};

// An environment block: each entry and a NUL, then one more NUL.
std::vector<char> environment_block(const std::vector<std::string>& entries);
// A task's own list of entries with "SystemRoot=" and "windir=" (system_root the value) added
// where it names neither (names compared without regard to case, as the system compares them):
// Windows' sockets, side-by-side assemblies and cryptography fail without them. An empty list
// (the caller's whole environment) stays empty, and so does nothing when system_root is "".
std::vector<std::string> with_system_root(std::vector<std::string> entries,
                                          const std::string& system_root);
// The system's Windows directory (what SystemRoot names); "" when unknown.
std::string windows_directory();
// What a child started with set_streams inherits: its non-null stream handles, each once (the
// system refuses a list that names one twice). Empty without set_streams.
std::vector<void*> inherited_handles(const SPAWN_DESC& desc);

// One started process.
struct PROCESS {
  void* handle = nullptr;  // null: not started, or closed
  void* thread = nullptr;  // the main thread; null unless kept (trees keep it)
  unsigned long pid = 0;
};

// Starts the program. 0, or the system's error code (for system_error_text); process is then
// unchanged. The main thread's handle is not kept.
unsigned long process_start(const SPAWN_DESC& desc, PROCESS& process);
// True while it runs: the handle's signalled state, so a program that ended with 259 (the code
// that also means "still active") has ended all the same.
bool process_running(const PROCESS& process);
// Waits up to timeout_seconds (negative: without limit); true once it has ended.
bool process_wait(const PROCESS& process, double timeout_seconds);
// The exit code of an ended process: 0, or the system's error code when it cannot be read.
unsigned long process_exit_code(const PROCESS& process, int& code);
// The terminate call's success.
bool process_terminate(const PROCESS& process, int exit_code);
void process_close(PROCESS& process);  // closes the kept handles; the process runs on

// A task's whole tree: the main process, and what it starts, in a container of its own.
struct PROCESS_TREE {
  PROCESS main;               // main.thread kept
  void* container = nullptr;  // null: none, the tree is followed through parent ids
  long long create_time = 0;  // the main process's (100 ns ticks since 1601); 0: unknown
  // Every process and thread the tree had, ended ones included: two sources, never added.
  CPU_LEDGER cpu_by_process;
  CPU_LEDGER cpu_by_thread;
  KEPT_PROCESSES member_handles;  // the container's processes, kept between samples
  bool job_exact = false;         // the container's accounting has read non-zero: it alone counts
  double cpu_seen = 0;  // the largest CPU figure any sample gave
  bool ended = false;   // the main process has ended and the container holds nothing any more
};

// Creates the main process suspended, places it in a new kill-on-close container (tracked, so
// that its members count as the caller's descendants in process_control), lowers its main
// thread as desc asks, then lets it run. 0, or the system's error code (nothing is left
// running then; tree unchanged). container_error, whatever the result: 0, or, the first time
// a container cannot be made or cannot hold the process (as when the caller is itself in a job
// that cannot hold another), the system's code; from then on no tree of this process gets a
// container, and no later start reports it again. The caller's log line for it reads
// "<prefix> wrapper: can't hold tasks in a job object (error <code>); their processes are
// followed through parent ids".
unsigned long tree_start(const SPAWN_DESC& desc, PROCESS_TREE& tree,
                         unsigned long& container_error);
// Whether the main process has ended (its signalled state, not exit code 259). When it has,
// code is its exit code, or -1 with code_error the system's code when it cannot be read
// (code_error 0 otherwise).
bool tree_poll_end(const PROCESS_TREE& tree, int& code, unsigned long& code_error);
// One CPU sample of the tree into its ledgers and cpu_seen: the container's accounting, which
// alone counts once it has read non-zero (it is exact, ended processes included, where it is
// kept at all); else the container's member threads through member_handles, else the process
// list and parent ids; the main process's own times once it has ended. Sets ended once the
// container is empty and the main process ended.
void tree_sample(PROCESS_TREE& tree);
// Suspends or resumes, thread by thread: with whole_family every process the caller started
// (its descendants and the members of every tracked container, so other trees too), else only
// the main process.
void tree_suspend(PROCESS_TREE& tree, bool whole_family);
void tree_resume(PROCESS_TREE& tree, bool whole_family);
// Terminates the container's members and the main process (exit code 0). Everything the
// caller started, container or not, goes with terminate_descendants() of process_control.h.
void tree_end(PROCESS_TREE& tree);
// Closes the handles the tree holds and stops tracking its container, whose processes end
// with its last handle.
void tree_close(PROCESS_TREE& tree);

// The command interpreter by its full path: a bare "cmd.exe" would be searched for in the
// current directory first. The native one: under WoW64 (a 32-bit process on 64-bit Windows)
// the system directory is the 32-bit one, and the native directory is reached through
// "Sysnative" in the Windows directory. 0, or -1 when the directory is unknown.
int command_interpreter_path(std::string& out);
// That choice from what the system says (directories without a trailing backslash).
std::string command_interpreter_of(bool wow64, const std::string& windows_dir,
                                   const std::string& system_dir);

// Terminates the process of that id with exit_code and waits up to wait_seconds for its end.
// True when the terminate call succeeded; false also when it cannot be opened.
bool process_id_terminate(int pid, int exit_code, double wait_seconds);

// The calling process: its command line as the system holds it, its program's full path (""
// when unknown), its id, a handle to it valid only inside the process (for clock.h's CPU
// times), and its end.
std::string process_command_line_utf8();
std::string current_program_path();
unsigned long current_process_id();
void* current_process_handle();
// The calling process's priority class; false when the system refuses.
bool set_current_process_priority(SPAWN_PRIORITY priority);
// No window of the system or the runtime library ever waits for a user on the calling process's
// behalf (crash report, missing disk, a file that cannot be found, a runtime error box): each
// such failure is returned to the caller or ends the process. The processes it starts inherit
// the system's part.
void suppress_error_dialogs();
// Ends the calling process at once with status: no exit handlers, no flushing.
void terminate_current_process(int status);
// A breakpoint exception in the calling thread: a debugger, or the crash handler, takes it.
void raise_breakpoint();
// Another process watched through a handle taken once: the handle keeps the process's id from
// being given to another process, so an ended process never reads as running again.
// WATCH_HELD: a handle watches it. WATCH_DENIED: it exists but this account may not open it
// (a service, an elevated process, another user), so its end cannot be seen. WATCH_GONE: no
// such process.
enum WATCH_OPEN { WATCH_HELD, WATCH_DENIED, WATCH_GONE };
// What an open that failed with the system's code says about the process.
WATCH_OPEN watch_open_outcome(unsigned long open_error);
// Opens the process of that id for waiting only; handle is set exactly for WATCH_HELD.
WATCH_OPEN process_watch_open(int pid, void*& handle);
// Whether the watched process has ended: the handle's signalled state (an exit code of 259
// has ended all the same). A null handle has ended.
bool process_watch_ended(void* handle);
void process_watch_close(void*& handle);  // null: nothing
