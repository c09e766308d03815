#include "runtime/shared_area.h"

#include <cstdio>

#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "platform/clock.h"
#include "platform/shared_memory.h"

// Counts the terminating zero: 255 characters remain, of which "Global\" takes 7 and leaves 248
// for the name.
enum { NAME_SIZE = 256 };
static const char SINGLE_INSTANCE_NAME[] = "TarvoSingleInstance";

// False when the composed name would not fit: such a name is refused, never cut.
static bool compose_name(char* out, const char* prefix, const char* name) {
  int n = snprintf(out, NAME_SIZE, "%s%s", prefix, name);
  // snprintf returns the length the full text needs, so a result of 256 or more means it was cut.
  return n >= 0 && n < NAME_SIZE;
}

// With base_out, maps the whole segment there; a segment that cannot be mapped is closed.
static void* mapped(void* h, void** base_out) {
  if (!h || !base_out) return h;
  *base_out = shared_memory_map(h);
  if (*base_out) return h;
  shared_memory_close(h);
  return nullptr;
}

void* attach_segment(const char* name, void** base_out) {
  char global_name[NAME_SIZE];
  if (!name || !compose_name(global_name, "Global\\", name)) return nullptr;
  void* h = shared_memory_open(global_name);
  if (!h) h = shared_memory_open(name);
  return mapped(h, base_out);
}

void* create_segment(const char* name, int size, void** base_out, bool try_global) {
  char global_name[NAME_SIZE];
  if (!name || !compose_name(global_name, "Global\\", name)) return nullptr;
  void* h = nullptr;
  SHARED_CREATE made;
  if (try_global) {
    made = shared_memory_create(global_name, size, h);
    // Creating machine-wide names takes a privilege a plain account may lack.
    if (made == SHARED_DENIED) made = shared_memory_create(name, size, h);
  } else {
    made = shared_memory_create(name, size, h);
  }
  if (made != SHARED_CREATED) return nullptr;
  return mapped(h, base_out);
}

int detach_segment(void* handle, void* base) {
  shared_memory_unmap(handle, base);
  shared_memory_close(handle);
  return 0;
}

int attach_client_area(const char* comm_obj_name) {
  // Cleared first, so a failed attach leaves null instead of an earlier block.
  rt.area = nullptr;
  char name[NAME_SIZE];
  if (!compose_name(name, "shm_", comm_obj_name)) return -1;
  void* base = nullptr;
  // The handle stays open for the life of the process: the view is never unmapped.
  if (!attach_segment(name, &base)) return -1;
  rt.area = static_cast<SHARED_AREA*>(base);
  return 0;
}

// Every system the program runs on has the machine-wide namespace.
bool global_names_supported() { return true; }

int acquire_single_instance_named(const char* name) {
  char full[NAME_SIZE];
  if (!name || !compose_name(full, "Global\\", name)) return ERR_ALREADY_RUNNING;
  // Kept for the process's life. A handle kept from a failed try would keep the mutex alive
  // after its holder ended, and every later try would fail: the platform keeps none.
  return named_mutex_take(full) ? 0 : ERR_ALREADY_RUNNING;
}

int acquire_single_instance() { return acquire_single_instance_named(SINGLE_INSTANCE_NAME); }

int wait_single_instance_named(const char* name, double timeout_seconds) {
  double start = now_seconds();
  int rc;
  while ((rc = acquire_single_instance_named(name)) != 0) {
    if (now_seconds() - start > timeout_seconds) return rc;
    tarvo_sleep(1);
  }
  return 0;
}

int wait_single_instance(double timeout_seconds) {
  return wait_single_instance_named(SINGLE_INSTANCE_NAME, timeout_seconds);
}
