// Status reports to the client, progress setters and queries, checkpoint bookkeeping.
#include <cstdio>

#include "runtime/runtime_state.h"
#include "util/error_codes.h"
#include "util/str_util.h"

enum { MESSAGE_SIZE = 1024 };

// The part gets the message's own size: "%f" of a large byte count runs to hundreds of digits.
static void append_double(char* msg, const char* format, double value) {
  // msg must be a terminated string in a buffer of MESSAGE_SIZE bytes, as that is the bound given
  // to strlcat.
  char part[MESSAGE_SIZE];
  snprintf(part, sizeof(part), format, value);
  strlcat(msg, part, MESSAGE_SIZE);
}

// The report as the application builds it: its own numbers, the fraction not scaled.
int tarvo_report_status(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done,
                        int other_pid, double bytes_sent, double bytes_received) {
  // Kept even in standalone mode, hence stored before the early return.
  rt.reported_cpu_seconds = cpu_seconds;
  rt.reported_checkpoint_cpu_seconds = checkpoint_cpu_seconds;
  if (rt.standalone || !rt.area) return 0;
  char msg[MESSAGE_SIZE];
  snprintf(msg, sizeof(msg),
           "<current_cpu_time>%e</current_cpu_time>\n"
           "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n"
           "<fraction_done>%e</fraction_done>\n",
           cpu_seconds, checkpoint_cpu_seconds, fraction_done);
  // Zero means "not given" for the pid and both byte counts, and their lines are then left out.
  if (other_pid) {
    char part[64];
    snprintf(part, sizeof(part), "<other_pid>%d</other_pid>\n", other_pid);
    strlcat(msg, part, sizeof(msg));
  }
  if (bytes_sent) append_double(msg, "<bytes_sent>%f</bytes_sent>\n", bytes_sent);
  if (bytes_received) append_double(msg, "<bytes_received>%f</bytes_received>\n", bytes_received);
  // The slot holds one message. While the client has not read the previous one, send fails and
  // this report is dropped, not queued; the caller gets ERR_WRITE.
  return rt.area->status_from_app.send(msg) ? 0 : ERR_WRITE;
}

int tarvo_report_progress(double cpu_seconds, double checkpoint_cpu_seconds, double fraction_done) {
  return tarvo_report_status(cpu_seconds, checkpoint_cpu_seconds, fraction_done, 0, 0, 0);
}

// The timer's update: state numbers, the network wish, the fraction scaled to the job's range.
bool send_status_update(double cpu_seconds, double checkpoint_cpu_seconds) {
  // Reports success so that the caller does not take a missing client for a full slot.
  if (rt.standalone || !rt.area) return true;
  char msg[MESSAGE_SIZE];
  snprintf(msg, sizeof(msg),
           "<current_cpu_time>%e</current_cpu_time>\n"
           "<checkpoint_cpu_time>%e</checkpoint_cpu_time>\n",
           cpu_seconds, checkpoint_cpu_seconds);
  if (rt.want_network) strlcat(msg, "<want_network>1</want_network>\n", sizeof(msg));
  // A negative value such as the initial -1 means unknown, and the line is omitted.
  if (rt.fraction_done >= 0) {
    double range = rt.fraction_done_end - rt.fraction_done_start;
    // Maps the application's 0 to 1 onto its share of the job: with start 0.2 and end 0.6, a
    // fraction of 0.5 is sent as 0.2 + 0.5 * 0.4 = 0.4.
    append_double(msg, "<fraction_done>%e</fraction_done>\n",
                  rt.fraction_done_start + rt.fraction_done * range);
  }
  if (rt.bytes_sent) append_double(msg, "<bytes_sent>%f</bytes_sent>\n", rt.bytes_sent);
  if (rt.bytes_received) {
    append_double(msg, "<bytes_received>%f</bytes_received>\n", rt.bytes_received);
  }
  return rt.area->status_from_app.send(msg);
}

int tarvo_set_fraction_done(double fraction) {
  rt.fraction_done = fraction;
  return 0;
}

double tarvo_get_fraction_done() { return rt.fraction_done; }

int tarvo_wu_cpu_seconds(double& seconds) {
  // Hands out the stored total and measures nothing, so it can lag behind the real CPU time.
  seconds = rt.last_cpu_seconds;
  return 0;
}

double tarvo_elapsed_seconds() { return rt.elapsed_ticks * 0.1; }

void tarvo_network_usage(double sent, double received) {
  rt.bytes_sent = sent;
  rt.bytes_received = received;
}

// Clears network_available as well, so tarvo_network_poll() returns 1 until the client's control
// message sets it again.
void tarvo_need_network() {
  rt.want_network = 1;
  rt.network_available = 0;
}

// The result is inverted: 0 means the network may be used, 1 means keep waiting.
int tarvo_network_poll() { return rt.network_available ? 0 : 1; }

void tarvo_network_done() { rt.want_network = 0; }

// A result of 1 leaves the caller inside a critical section, which tarvo_checkpoint_done() closes;
// a result of 0 has entered nothing and needs no closing call.
int tarvo_time_to_checkpoint() {
  if (!rt.ready_to_checkpoint) return 0;
  tarvo_enter_critical();
  return 1;
}

int tarvo_checkpoint_done() {
  // The process measures only its own time, so the starting total is added: 100 seconds at start
  // and 5 used here make 105.
  double cpu = rt.initial_cpu_seconds + current_cpu_seconds();
  rt.last_cpu_seconds = cpu;
  rt.last_checkpoint_cpu_seconds = cpu;
  rt.seconds_to_checkpoint = checkpoint_interval();
  tarvo_leave_critical();
  rt.ready_to_checkpoint = 0;
  return 0;
}

int tarvo_set_min_checkpoint_period(int seconds) {
  rt.min_checkpoint_period = seconds;
  // Only lengthens the running countdown; a smaller minimum takes effect through
  // checkpoint_interval() at the next reset.
  if (seconds > rt.seconds_to_checkpoint) rt.seconds_to_checkpoint = seconds;
  return 0;
}

// Null text or standalone mode leaves field and flag as they were. The text goes in before the
// flag that announces it, and anything beyond size - 1 characters is cut.
static void set_pending_text(char* field, int size, int& pending, const char* text) {
  if (rt.standalone || !text) return;
  strlcpy(field, text, size);
  pending = 1;
}

void tarvo_set_web_graphics_url(const char* url) {
  set_pending_text(rt.web_graphics_url, sizeof(rt.web_graphics_url), rt.web_graphics_url_pending,
                   url);
}

void tarvo_set_remote_desktop_addr(const char* addr) {
  set_pending_text(rt.remote_desktop_addr, sizeof(rt.remote_desktop_addr),
                   rt.remote_desktop_addr_pending, addr);
}
