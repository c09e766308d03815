// Process and thread control: suspend and resume processes thread by thread, find the
// descendants of a process, total CPU time over a process tree, and terminate processes.
// Every operation that needs the process table builds it afresh from one system query.
#pragma once

#include <map>
#include <vector>

#include "platform/job_nesting.h"
#include "platform/process_table.h"

// Decides whether a thread belongs to the application (true) or to a monitoring layer above
// this one (false), which a suspend with spare_diagnostics leaves running. The layer that owns
// such threads registers its test at set-up; null restores the default (every thread is an
// application thread).
typedef bool (*THREAD_FILTER)(unsigned long tid);
void set_thread_filter(THREAD_FILTER is_app_thread);

// Job objects. A process assigned to a job before its first instruction keeps every process it
// starts in the job, whatever becomes of their parents, so a tree is found and ended without
// walking parent ids. Once tracked, a job's members count as descendants of the calling process
// for set_descendants_suspended and terminate_descendants.

// A job whose processes end when its last handle closes (the caller's own end included) and
// end at once on an unhandled exception, never held by the system's error report; null on
// failure, with the Windows error in GetLastError. The handle is not inheritable.
void* create_kill_on_close_job();
// The limit flags such a job is given (the system's JOB_OBJECT_LIMIT_ bits).
unsigned long kill_on_close_job_limits();
// The job the calling process runs in, if any, and what it allows.
OUTER_JOB caller_outer_job();
// 0, or the Windows error (for one: a process already in a job that cannot hold another).
unsigned long assign_to_job(void* job, void* process_handle);
void track_job(void* job);
// Forgets a tracked job (before its handle is closed); nothing when it is not tracked.
void untrack_job(void* job);
// The ids of the job's living processes. 0, or -1 (out empty) when the list cannot be read.
int job_process_ids(void* job, std::vector<int>& out);
// User plus kernel seconds of every process the job ever held, ended ones included, and the
// number of its living processes. 0, or -1 when the accounting cannot be read. Exact on
// Windows; under Wine the seconds read 0.
int job_cpu_seconds(void* job, double& seconds);
int job_cpu_seconds(void* job, double& seconds, unsigned long& active_processes);
// Terminates every process in the job with exit code 0 and waits, up to JOB_END_WAIT_SECONDS,
// until it holds none: termination only starts their end, and a process's files stay open until
// it has ended. False when processes remain (or the list cannot be read) after the wait.
constexpr double JOB_END_WAIT_SECONDS = 10;
bool terminate_job(void* job);

// Suspends (resume false) or resumes once every thread owned by one of pids, except spared_tid
// (0 = none) and, with spare_diagnostics, threads the filter says are not application threads.
// 0, or -1 when the thread snapshot fails (with a message on standard error).
int set_threads_suspended(const std::vector<int>& pids, unsigned long spared_tid, bool resume,
                          bool spare_diagnostics);
// The same, sparing every thread whose id is in spared_tids.
int set_threads_suspended(const std::vector<int>& pids,
                          const std::vector<unsigned long>& spared_tids, bool resume,
                          bool spare_diagnostics);
int set_process_suspended(int pid, bool resume);
// All descendants of the calling process, the members of tracked jobs included.
int set_descendants_suspended(bool resume);

// Depth-first pre-order: a child, that child's descendants, then the next child (children in
// ascending pid order). Empty when the process list cannot be read.
void get_descendants(int pid, std::vector<int>& out);

// Terminates each process with exit code 0; failures are silent.
void terminate_processes(const std::vector<int>& pids);
// Terminates every descendant of the calling process and every member of a tracked job; the
// caller survives.
void terminate_descendants();

// User plus kernel seconds of pid and its living descendants; 0 for a process not running.
double process_cpu_seconds(int pid);

// Records the user plus kernel seconds of every living thread of pid in threads, keyed by the
// process id and the thread's creation time (asking for the thread's id would cost one more
// call): a cheap exact source where the process list is costly (under Wine a thread's times
// are real, a process's are not). process_handle, when not null, is pid's own handle (saving
// the calls that open and close one). A process that cannot be opened adds nothing. 0, or -1
// when threads cannot be listed on this system.
int sample_process_threads(int pid, void* process_handle, CPU_LEDGER& threads);
// sample_process_threads for each of pids that is due (SAMPLE_PACE), through handles kept in
// kept between calls: a process's handle is opened when it is not held yet, its threads' handles
// as the system lists them, and both are closed once the pid is no longer listed (an open
// handle also keeps its process's id from going to another process). 0, or -1 as above.
int sample_processes_threads(const std::vector<int>& pids, KEPT_PROCESSES& kept,
                             CPU_LEDGER& threads);
// Closes every handle kept and empties kept.
void release_kept_processes(KEPT_PROCESSES& kept);
// The same for one thread of pid by its handle.
int sample_thread(int pid, void* thread_handle, CPU_LEDGER& threads);

// User plus kernel seconds of a process from its handle, and its creation time (100 ns ticks
// since 1601). 0, or -1 when the handle cannot be queried. Exact for an ended process on
// Windows; under Wine another process's user time reads 0.
int handle_cpu_seconds(void* process_handle, double& seconds, long long& create_time);

// Fills table with every process on the machine and links the children. Always 0; the table
// stays empty when the list cannot be read.
int build_process_table(PROCESS_TABLE& table);
