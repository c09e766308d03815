// Threads of the calling process: starting one, suspending and resuming one by its handle, its
// priority, and a lock between threads.
#pragma once

typedef void (*THREAD_BODY)(void* arg);
// Runs body(arg) on a new thread that nobody waits for. 0 and, when id is given, the thread's
// id there (0 where the system names a thread only to itself); or the system's error code.
unsigned long thread_start(THREAD_BODY body, void* arg, unsigned long* id);
unsigned long current_thread_id();
// A handle to the calling thread that every thread of the process can use. 0, or the system's
// error code.
unsigned long current_thread_handle(void*& handle);
// One more, or one less, suspension of the thread: its previous suspend count, or -1 when the
// system refuses (or has no such thing).
long thread_suspend(void* handle);
long thread_resume(void* handle);
// Stops the calling thread until another thread resumes it.
void suspend_current_thread();
// Lowers the thread to the idle priority; false when the system refuses.
bool thread_set_idle_priority(void* handle);
// Lowers the calling thread to the idle priority, for heavy work that must yield to everything
// else on the machine; false when the system refuses.
bool thread_lower_current_to_idle();

// A lock between the threads of the process. Its holder may take it again; each take is
// released once. 0 and the lock, or the system's error code.
unsigned long lock_create(void*& lock);
void lock_take(void* lock);
void lock_release(void* lock);
