// The client's side of the shared block is outside input: raw bytes in the heartbeat and
// control slots, not necessarily terminated, arriving between timer ticks and critical sections.
// The runtime runs on stand-ins for its system services. Whatever arrives, the state lock is
// balanced, and with requests acted on the worker is suspended exactly while the status says so.
//
// Input: one byte of options, then steps. A step is a selector byte (low two bits: heartbeat
// slot, control slot, enter or leave a critical section; the rest: ticks to run afterwards)
// and, for the slots, the message up to the next 0xFF byte.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "runtime/fake_platform.h"

namespace {

void deliver(MESSAGE_SLOT& slot, const uint8_t* msg, size_t len) {
  if (len > sizeof slot.text) len = sizeof slot.text;  // the peer may leave no terminator
  memset(slot.text, 0, sizeof slot.text);
  memcpy(slot.text, msg, len);
  slot.full = 1;
}

void check_state() {
  FUZZ_CHECK(fake.locks_held == 0);
  FUZZ_CHECK(rt.critical_depth >= 0);
  if (rt.options.act_on_control) {
    FUZZ_CHECK(fake.suspends - fake.resumes == (rt.status.suspended ? 1 : 0));
  }
}

// false once the process would have ended
bool step(uint8_t selector, const uint8_t* msg, size_t len, SHARED_AREA& area) {
  int status = exit_status_of([&] {
    switch (selector & 3) {
      case 0: deliver(area.heartbeat_to_app, msg, len); break;
      case 1: deliver(area.control_to_app, msg, len); break;
      case 2: tarvo_enter_critical(); break;
      default: tarvo_leave_critical(); break;
    }
  });
  if (status != 1000) return false;
  for (int tick = 0; tick < (selector >> 2); tick++) {
    status = exit_status_of([] { timer_handler(); });
    if (status != 1000) return false;
    check_state();
    area.status_from_app.full = 0;  // the client takes every report
  }
  check_state();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static SHARED_AREA area;
  uint8_t opts = data[0];
  fake_runtime(area, opts & 1);
  rt.options.watch_heartbeat = (opts >> 1) & 1;
  rt.options.enable_control_messages = 1;
  rt.options.send_periodic_status = (opts >> 2) & 1;
  rt.options.enable_trickle_up = 0;
  rt.options.enable_trickle_down = 0;
  fake.breakpoint_returns = (opts >> 3) & 1;
  rt.client_pid = (opts >> 4) & 1 ? 4242 : 0;
  fake.client_alive = (opts >> 5) & 1;

  size_t i = 1;
  while (i < size) {
    uint8_t selector = data[i++];
    const uint8_t* msg = data + i;
    const uint8_t* end = static_cast<const uint8_t*>(memchr(msg, 0xFF, size - i));
    size_t len = end ? (size_t)(end - msg) : size - i;
    if ((selector & 3) < 2) i += len + (end ? 1 : 0);
    if (!step(selector, msg, len, area)) break;
  }
  rt.area = nullptr;
  return 0;
}
