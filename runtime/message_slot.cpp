#include "runtime/message_slot.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "util/str_util.h"

// The other process sees our stores in program order only if the compiler keeps them there.
static void store_fence() { std::atomic_thread_fence(std::memory_order_release); }
static void load_fence() { std::atomic_thread_fence(std::memory_order_acquire); }

// Two senders of this process (the worker's report and the timer's update) may both find a slot
// empty: each claims it here with one atomic step before it looks at the flag. The claim lives
// outside the slot, whose layout is the wire format, and is never waited for, since its holder
// may be a suspended worker; a sender that finds the slot claimed finds it full. The slots of
// one area are consecutive, so each has an entry of its own.
enum { CLAIM_ENTRIES = 64 };
static std::atomic<int> claims[CLAIM_ENTRIES];

static std::atomic<int>& claim_of(const MESSAGE_SLOT* slot) {
  return claims[(reinterpret_cast<uintptr_t>(slot) / sizeof(MESSAGE_SLOT)) % CLAIM_ENTRIES];
}

bool MESSAGE_SLOT::send(const char* message) {
  std::atomic<int>& claim = claim_of(this);
  if (claim.exchange(1, std::memory_order_acquire) != 0) return false;
  bool sent = !full;
  if (sent) {
    strlcpy(text, message, sizeof(text));
    store_fence();
    full = 1;
  }
  claim.store(0, std::memory_order_release);
  return sent;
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
