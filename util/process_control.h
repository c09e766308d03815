// Process and thread control: suspend and resume processes thread by thread, find the
// descendants of a process, total CPU time over a process tree, and terminate processes.
// Every operation that needs the process table builds it afresh from one system query.
#pragma once

#include <vector>

#include "util/process_table.h"

// Decides whether a thread belongs to the application (true) or to a monitoring layer above
// this one (false), which a suspend with spare_diagnostics leaves running. The layer that owns
// such threads registers its test at set-up; null restores the default (every thread is an
// application thread).
typedef bool (*THREAD_FILTER)(unsigned long tid);
void set_thread_filter(THREAD_FILTER is_app_thread);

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
// All descendants of the calling process.
int set_descendants_suspended(bool resume);

// Depth-first pre-order: a child, that child's descendants, then the next child (children in
// ascending pid order). Empty when the process list cannot be read.
void get_descendants(int pid, std::vector<int>& out);

// Terminates each process with exit code 0; failures are silent.
void terminate_processes(const std::vector<int>& pids);
// Terminates every descendant of the calling process; the caller survives.
void terminate_descendants();

// User plus kernel seconds of pid and its living descendants; 0 for a process not running.
double process_cpu_seconds(int pid);

// Fills table with every process on the machine and links the children. Always 0; the table
// stays empty when the list cannot be read.
int build_process_table(PROCESS_TABLE& table);
