#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace {

struct START {
  THREAD_BODY body;
  void* arg;
};

void* run_body(void* p) {
  START start = *static_cast<START*>(p);
  delete static_cast<START*>(p);
  start.body(start.arg);
  return nullptr;
}

}  // namespace

unsigned long thread_start(THREAD_BODY body, void* arg, unsigned long* id) {
  START* start = new (std::nothrow) START{body, arg};
  if (!start) return ENOMEM;
  pthread_t t;
  int rc = pthread_create(&t, nullptr, run_body, start);
  if (rc != 0) {
    delete start;
    return (unsigned long)rc;
  }
  pthread_detach(t);
  if (id) *id = 0;
  return 0;
}

unsigned long current_thread_id() { return (unsigned long)syscall(SYS_gettid); }

// Threads are not suspended from outside on this system: no handle means anything.
unsigned long current_thread_handle(void*&) { return ENOSYS; }
long thread_suspend(void*) { return -1; }
long thread_resume(void*) { return -1; }
void suspend_current_thread() {}
bool thread_set_idle_priority(void*) { return false; }
bool thread_lower_current_to_idle() { return false; }


unsigned long lock_create(void*& lock) {
  pthread_mutex_t* m = new (std::nothrow) pthread_mutex_t;
  if (!m) return ENOMEM;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    delete m;
    return (unsigned long)rc;
  }
  lock = m;
  return 0;
}

void lock_take(void* lock) { pthread_mutex_lock(static_cast<pthread_mutex_t*>(lock)); }

void lock_release(void* lock) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(lock)); }
