// The client's requests in the control slot, and the critical sections that postpone them.
#include <cstring>

#include "runtime/runtime_state.h"

static void handle_suspend() {
  if (!rt.options.act_on_control) {
    rt.status.suspended = 1;
    return;
  }
  // Already suspended: a second suspension, now or deferred to the end of a critical section,
  // would outlast the single resume that follows.
  if (rt.status.suspended) return;
  if (rt.critical_depth != 0) {
    rt.suspend_pending = 1;
    return;
  }
  rt.status.suspended = 1;
  rt.suspend_pending = 0;
  suspend_worker();
}

void resume_suspended_worker() {
  if (rt.worker_stopping) {
    wait_worker_stopped();
    rt.worker_stopping = 0;
  }
  resume_worker();
}

static void handle_resume() {
  if (rt.options.act_on_control) {
    if (rt.status.suspended) {
      resume_suspended_worker();
    } else if (rt.suspend_pending) {
      rt.suspend_pending = 0;
    }
  }
  rt.status.suspended = 0;
}

static void handle_quit() {
  rt.status.quit_requested = 1;
  if (rt.critical_depth != 0 || !rt.options.act_on_control) return;
  if (rt.status.suspended) resume_suspended_worker();
  tarvo_exit(0);
}

static void handle_abort() {
  rt.status.abort_requested = 1;
  if (rt.critical_depth != 0 || !rt.options.act_on_control) return;
  // Resumed before the dump: a worker suspended inside a write to standard error would hold
  // the stream's lock the whole dump needs.
  if (rt.status.suspended) resume_suspended_worker();
  raise_abort_breakpoint();
  // Nobody caught the breakpoint: end the plain way.
  state_unlock();
  tarvo_exit(194);
}

void read_control() {
  char msg[SLOT_SIZE];
  if (!rt.area || !rt.area->control_to_app.receive(msg)) return;
  state_lock();
  if (strstr(msg, "<suspend/>")) handle_suspend();
  if (strstr(msg, "<resume/>")) handle_resume();
  if (rt.status.quit_requested || strstr(msg, "<quit/>")) handle_quit();
  if (rt.status.abort_requested || strstr(msg, "<abort/>")) handle_abort();
  if (strstr(msg, "<reread_app_info/>")) rt.status.reread_app_info = 1;
  if (strstr(msg, "<network_available/>")) rt.network_available = 1;
  state_unlock();
}

void tarvo_enter_critical() { rt.critical_depth++; }

void tarvo_leave_critical() {
  rt.critical_depth--;
  if (rt.critical_depth < 0) rt.critical_depth = 0;
  if (rt.critical_depth != 0) return;
  if (rt.status.quit_requested) tarvo_exit(0);
  if (rt.status.abort_requested) tarvo_exit(194);
  if (!rt.options.act_on_control) return;
  state_lock();
  if (rt.suspend_pending) {
    rt.suspend_pending = 0;
    rt.status.suspended = 1;
    rt.worker_stopping = 1;
    state_unlock();
    suspend_worker();
    return;
  }
  state_unlock();
}
