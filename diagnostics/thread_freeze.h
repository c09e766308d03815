// Stops the application's threads for a crash dump, all of them before its first line: a thread
// that went on writing standard error would put its text inside the dump's lines (under Wine two
// appends through one handle overwrite each other; on Windows they would interleave). Threads of
// diagnostics and threads that faulted (parked in the filter, or about to be) are left running.
// Every thread is held only once it has really stopped, and where possible at a point clear of
// the locks the dump needs (process heap, loader lock, the process block's lock), by letting it
// run a moment more.
#pragma once

#include <windows.h>

// Runs on the monitor thread; the second and later calls do nothing. heap_free says on return
// whether the process heap can still be taken (false when a stopped or faulted thread holds it).
void freeze_application_threads(DWORD heap_wait_ms, bool& heap_free);
// Whether the thread-list entry at index was stopped by the freeze. Caller holds hThreadListSync.
bool thread_frozen(int index);
// Suspends one thread clear of the heap (the heap probe's answer); false when it could not be,
// the thread then stays suspended and the heap counts as held.
bool suspend_clear_of_heap(HANDLE thread);
