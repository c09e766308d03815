// One tick of the timer thread: slot reading every 0.1 s, bookkeeping and sending once a second.
#include <cstdio>
#include <cstring>

#include "runtime/runtime_state.h"
#include "util/xml_reader.h"

void read_heartbeat() {
  char msg[SLOT_SIZE];
  if (!rt.area || !rt.area->heartbeat_to_app.receive(msg)) return;
  rt.status.suspend_network = 0;
  if (strstr(msg, "<heartbeat/>")) rt.heartbeat_deadline = rt.tick_count + HEARTBEAT_TICKS;
  double x;
  if (find_double(msg, "<wss>", x)) rt.status.wss = x;
  if (find_double(msg, "<max_wss>", x)) rt.status.max_wss = x;
  bool b;
  if (find_bool(msg, "suspend_network", b)) rt.status.suspend_network = b ? 1 : 0;
}

const char* client_is_dead() {
  if (rt.client_pid != 0) {
    if (rt.tick_count % CLIENT_CHECK_TICKS != 0) return nullptr;
    if (client_process_exists()) return nullptr;
    return " TARVO client no longer exists - exiting\n";
  }
  if (rt.tick_count <= rt.heartbeat_deadline) return nullptr;
  return " No heartbeat from client for 30 sec - exiting\n";
}

static void send_cpu_status() {
  rt.last_cpu_seconds = rt.initial_cpu_seconds + current_cpu_seconds();
  send_status_update(rt.last_cpu_seconds, rt.last_checkpoint_cpu_seconds);
}

void write_log_prefixed_raw(const char* text) {
  char prefix[512], line[1024];
  snprintf(line, sizeof(line), "%s%s", log_prefix(prefix, sizeof(prefix)), text);
  write_log_raw(line);
}

// A worker suspended inside a write to standard error holds the stream's lock: it runs again
// before anything is written, and the lines go past the lock, so that the process can end.
static void handle_dead_client(const char* why) {
  if (rt.options.act_on_control && rt.status.suspended) resume_suspended_worker();
  write_log_prefixed_raw(why);
  write_log_prefixed_raw(" timer handler: client dead, exiting\n");
  if (rt.options.act_on_control) tarvo_exit(0);
  rt.status.heartbeat_lost = 1;
}

static void send_graphics_text(const char* format, const char* text, int& pending) {
  if (!pending || !rt.area || rt.area->graphics_from_app.full) return;
  char msg[512];
  snprintf(msg, sizeof(msg), format, text);
  rt.area->graphics_from_app.send(msg);
  pending = 0;
}

static void once_a_second() {
  if (!rt.ready_to_checkpoint) {
    rt.seconds_to_checkpoint--;
    if (rt.seconds_to_checkpoint <= 0) rt.ready_to_checkpoint = 1;
  }
  if (rt.critical_depth == 0 && rt.options.watch_heartbeat) {
    const char* why = client_is_dead();
    if (why) handle_dead_client(why);
  }
  if (rt.options.send_periodic_status && !rt.status.suspended) send_cpu_status();
  if (rt.options.enable_trickle_up) send_trickle_notices();
  if (rt.timer_callback) rt.timer_callback();
  send_graphics_text("<web_graphics_url>%s</web_graphics_url>", rt.web_graphics_url,
                     rt.web_graphics_url_pending);
  send_graphics_text("<remote_desktop_addr>%s</remote_desktop_addr>", rt.remote_desktop_addr,
                     rt.remote_desktop_addr_pending);
}

// The last word to the client: never less CPU time than the application reported itself, or
// a wrapper's job would end showing only the wrapper's own few seconds.
static void send_final_status() {
  double measured = rt.initial_cpu_seconds + current_cpu_seconds();
  rt.last_cpu_seconds = measured > rt.reported_cpu_seconds ? measured : rt.reported_cpu_seconds;
  if (rt.reported_checkpoint_cpu_seconds > rt.last_checkpoint_cpu_seconds) {
    rt.last_checkpoint_cpu_seconds = rt.reported_checkpoint_cpu_seconds;
  }
  send_status_update(rt.last_cpu_seconds, rt.last_checkpoint_cpu_seconds);
}

void timer_handler() {
  if (rt.timer_stopped) return;
  if (rt.finish_requested) {
    send_final_status();
    rt.timer_stopped = 1;
    return;
  }
  rt.tick_count++;
  if (!rt.status.suspended) rt.elapsed_ticks++;
  if (rt.area) {
    if (rt.options.watch_heartbeat) read_heartbeat();
    if (rt.options.enable_trickle_down) read_trickle_down();
    if (rt.options.enable_control_messages) read_control();
  }
  if (rt.tick_count % TICKS_PER_SECOND != 0) return;
  once_a_second();
}
