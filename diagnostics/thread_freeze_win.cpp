#include "diagnostics/thread_freeze.h"

#include <intrin.h>

#include "diagnostics/heap_probe.h"
#include "diagnostics/thread_list.h"

static bool frozen_done = false;
static bool frozen_heap_free = true;
static bool frozen[DIAG_MAX_THREADS];

// The system's locks the dump takes, named in the process environment block (x86: its address
// at 0x30 in the thread block): the process block's own lock at 0x1C (directory, environment)
// and the loader lock at 0xA0 (library loads). A thread stopped inside one would hang the dump.
static bool holds_system_lock(DWORD thread_id) {
  const char* peb = (const char*)__readfsdword(0x30);
  if (!peb) return false;
  static const size_t offsets[] = {0x1C, 0xA0};
  for (size_t offset : offsets) {
    const RTL_CRITICAL_SECTION* lock = *(RTL_CRITICAL_SECTION* const*)(peb + offset);
    if (lock && (DWORD)(uintptr_t)lock->OwningThread == thread_id) return true;
  }
  return false;
}

// Suspended, and known to be standing still: the suspension takes effect once the context can
// be read. False when the thread could not be suspended (it has ended).
static bool stop(HANDLE thread) {
  if (SuspendThread(thread) == (DWORD)-1) return false;
  CONTEXT context;
  context.ContextFlags = CONTEXT_CONTROL;
  GetThreadContext(thread, &context);
  return true;
}

bool suspend_clear_of_heap(HANDLE thread) {
  for (int attempt = 0; attempt < 5; attempt++) {
    if (!stop(thread)) return heap_probe_free(1000);  // an ended thread holds nothing
    if (heap_probe_free(1000)) return true;
    ResumeThread(thread);
    heap_probe_free(1000);
  }
  stop(thread);
  return heap_probe_free(1000);
}

// A thread may hold such a lock for a while (a library's start-up code): it is let run in short
// steps, for up to about two seconds, before it is held where it is.
static void stop_clear_of_locks(DWORD thread_id, HANDLE thread, bool& heap_free) {
  for (int attempt = 0; attempt < 200; attempt++) {
    if (heap_free) {
      heap_free = suspend_clear_of_heap(thread);
    } else if (!stop(thread)) {
      return;
    }
    if (!holds_system_lock(thread_id)) return;
    ResumeThread(thread);
    Sleep(10);
  }
  stop(thread);
}

// Threads started while the freeze goes on are caught by a second look at the list.
void freeze_application_threads(DWORD heap_wait_ms, bool& heap_free) {
  if (frozen_done) {
    heap_free = frozen_heap_free;
    return;
  }
  frozen_done = true;
  frozen_heap_free = true;
  for (int round = 0; round < 3; round++) {
    diagnostics_update_thread_list();
    if (round == 0) frozen_heap_free = heap_probe_free(heap_wait_ms);
    if (WaitForSingleObject(hThreadListSync, INFINITE) != WAIT_OBJECT_0) break;
    int stopped = 0;
    for (int i = 0; i < diagnostics_thread_count(); i++) {
      DIAG_THREAD_ENTRY* e = diagnostics_thread_at(i);
      if (frozen[i] || e->thread_id == 0 || e->is_diagnostics_thread || e->exception ||
          !e->thread_handle) {
        continue;
      }
      stop_clear_of_locks(e->thread_id, e->thread_handle, frozen_heap_free);
      frozen[i] = true;
      stopped++;
    }
    ReleaseMutex(hThreadListSync);
    if (stopped == 0) break;
  }
  heap_free = frozen_heap_free;
}

bool thread_frozen(int index) { return index >= 0 && index < DIAG_MAX_THREADS && frozen[index]; }
