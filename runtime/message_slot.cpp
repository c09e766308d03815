#include "runtime/message_slot.h"

#include <atomic>
#include <cstring>

#include "util/str_util.h"

// The other process sees our stores in program order only if the compiler keeps them there.
static void store_fence() { std::atomic_thread_fence(std::memory_order_release); }
static void load_fence() { std::atomic_thread_fence(std::memory_order_acquire); }

bool MESSAGE_SLOT::send(const char* message) {
  if (full) return false;
  strlcpy(text, message, sizeof(text));
  store_fence();
  full = 1;
  return true;
}

bool MESSAGE_SLOT::receive(char* buffer) {
  if (!full) return false;
  load_fence();
  // Bounded by the slot itself: a peer that left no terminator cannot make us read past it.
  size_t n = strnlen(text, sizeof(text) - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
  store_fence();
  full = 0;
  return true;
}

void MESSAGE_SLOT::send_overwrite(const char* message) {
  strlcpy(text, message, sizeof(text));
  store_fence();
  full = 1;
}

void SHARED_AREA::clear_all() { memset(static_cast<void*>(this), 0, sizeof(*this)); }
