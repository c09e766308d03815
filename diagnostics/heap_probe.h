// Whether the process heap can be taken. A thread parked or suspended while holding the heap's
// lock blocks every later allocation, and the system's libraries (symbols, registry, window
// queries) allocate: the dump leaves out what needs the heap when it is held. A helper thread
// started at set-up tries the lock on request; one that does not come back in time means held.
#pragma once

#include <windows.h>

int heap_probe_start(HANDLE quit_event);  // 0, or the system error code; running on return
void heap_probe_stop();                   // after quit_event is set
// True when the heap could be taken within wait_ms (also when there is no probe to ask).
// Called from one thread only.
bool heap_probe_free(DWORD wait_ms);
