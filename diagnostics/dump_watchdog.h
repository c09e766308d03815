// Ends a crash dump that has stopped making progress (a lock it needs held by a thread that will
// never run again): after the stall limit without a write, it adds a closing line and terminates
// the process with the dump's exit code. A dump that keeps writing, however slowly (symbol files
// fetched over a slow link), is left to go on until its time budget is spent.
#pragma once

#include <windows.h>

// Starts the watchdog thread and returns once it runs (a thread that has not yet run may need
// the heap to start, and a fault may hold it). 0, or the system error code.
int dump_watchdog_start(HANDLE quit_event, DWORD (*exit_code)());
void dump_watchdog_begin();  // the dump has begun: start watching
void dump_watchdog_stop();   // after quit_event is set
// The stall limit, 60 s unless changed.
void diagnostics_set_dump_stall_limit(DWORD milliseconds);
// The most the whole dump may take, from its start, progress or not: 120 s unless changed.
void diagnostics_set_dump_time_budget(DWORD milliseconds);
