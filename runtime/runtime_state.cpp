/*
 * Defines the process-wide rt object and the small functions that give it start values, fill the
 * default options and copy the client status out. The reset zeroes the whole object, so options,
 * init data and the attached area have to be stored after it, as start-up does.
 */
#include "runtime/runtime_state.h"

#include <cstring>

RUNTIME_STATE rt;

// Marks the interface version inside every executable built on the runtime. Nothing reads it;
// the volatile use below keeps the linker from dropping it.
const char* const tarvo_api_version = "API_VERSION_7.2.4";
static const char* volatile keep_version_marker;

void runtime_state_reset() {
  keep_version_marker = tarvo_api_version;
  memset(static_cast<void*>(&rt), 0, sizeof(rt));
  rt.heartbeat_deadline = HEARTBEAT_TICKS;
  rt.checkpoint_period = 300;
  rt.fraction_done_end = 1;
  rt.fraction_done = -1;
  rt.network_available = 1;
  rt.have_trickle_down = 1;
  // Comes last because checkpoint_interval() reads the fields set above; with a period of 300 and
  // a zeroed minimum it yields 300.
  rt.seconds_to_checkpoint = checkpoint_interval();
}

int checkpoint_interval() {
  int seconds = static_cast<int>(rt.checkpoint_period);  // toward zero
  if (rt.min_checkpoint_period > seconds) seconds = rt.min_checkpoint_period;
  // The zero test follows the minimum, so period 0 with minimum 45 gives 45 and not 300.
  if (seconds == 0) seconds = 300;
  return seconds;
}

void tarvo_options_defaults(RUNTIME_OPTIONS& o) {
  o.keep_normal_priority = 0;
  o.is_main_program = 1;
  o.watch_heartbeat = 1;
  o.enable_trickle_up = 1;
  o.enable_trickle_down = 1;
  o.enable_control_messages = 1;
  o.send_periodic_status = 1;
  o.act_on_control = 1;
  o.suspend_all_threads = 0;
  o.kill_child_processes = 0;
}

// Copies field by field without the state lock, so one call can mix values from two ticks.
int tarvo_read_status(CLIENT_STATUS& s) {
  s.heartbeat_lost = rt.status.heartbeat_lost;
  s.suspended = rt.status.suspended;
  s.quit_requested = rt.status.quit_requested;
  s.reread_app_info = rt.status.reread_app_info;
  s.abort_requested = rt.status.abort_requested;
  s.wss = rt.status.wss;
  s.max_wss = rt.status.max_wss;
  s.suspend_network = rt.status.suspend_network;
  return 0;
}

int tarvo_is_standalone() { return rt.standalone ? 1 : 0; }

void tarvo_set_timer_callback(void (*callback)()) { rt.timer_callback = callback; }
