/*
 * Plays the client's part for one application. run_session calls setup() once, then repeats a
 * cycle: write init_data.xml, start the application, exchange messages with it about every 0.1 s
 * until it ends, and collect what it left in the slot. A start that ended unfinished is followed
 * by another while restarts remain. SESSION holds what lasts across starts, such as the clock, the
 * fired events and the progress view; results go to the caller's SIM_RESULT. Control requests wait
 * in a queue until their slot in the shared block is free.
 */
#include "client_sim/sim_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "client_sim/app_process.h"
#include "client_sim/console.h"
#include "client_sim/progress_view.h"
#include "client_sim/slot_setup.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "runtime/logical_names.h"
#include "runtime/message_slot.h"
#include "util/file_ops.h"
#include "util/xml_reader.h"
#include "regex/regexp.h"
#include "wrapper/job_desc.h"

namespace {

// The archive is read whole to list it; a bigger one is only reported with its size.
const double MAX_LISTED_ARCHIVE_BYTES = 256.0 * 1024 * 1024;

double clock_seconds() { return monotonic_seconds(); }

std::string first_line(const std::string& path);

// The job's tasks, daemons aside, as the wrapper reads them; 0 when job.xml can't be read.
int count_tasks(const std::string& job_file) {
  FILE* f = os_fopen(job_file.c_str(), "r");
  if (!f) return 0;
  CHAR_SOURCE source;
  source.attach_file(f);
  JOB_DESC job;
  int rc = parse_job(source, MACRO_INPUTS(), job);
  fclose(f);
  // The compiled patterns are raw pointers that this function has to free, and it does so even
  // when parse_job failed part way.
  for (regexp* re : job.zip_patterns) re_free_w(re);
  return rc == 0 ? static_cast<int>(job.tasks.size()) : 0;
}

struct SESSION {
  const SIM_OPTIONS& o;
  SIM_RESULT& r;
  std::string slot, program, segment;
  SHARED_AREA* area = nullptr;
  void* mapping = nullptr;
  INIT_VALUES init;
  APP_PROCESS app;
  PROGRESS_VIEW view{-1, 0, 0, 0, STATE_STARTING, 0};
  // Set by the first successful start and kept through restarts, so elapsed() and the event times
  // based on it include the waits between starts; -1 means nothing has started yet.
  double first_start = -1;
  // Indexed like o.events and kept across restarts: an event fires once in a session, not once in
  // each start.
  bool fired[SIM_MAX_EVENTS] = {};
  bool heartbeat_on = true;
  bool terminal = false, keys = false;
  std::deque<std::string> control;  // requests waiting for the slot to be free
  size_t drawn = 0;                 // length of the line on screen (terminal mode)
  double last_checkpoint_cpu = -1;  // the checkpoint CPU time last reported

  SESSION(const SIM_OPTIONS& options, SIM_RESULT& result) : o(options), r(result) {}

  std::string file(const char* name) const { return slot + "\\" + name; }
  bool has(const char* name) const { return file_exists(file(name).c_str()); }
  double elapsed() const { return first_start < 0 ? 0 : clock_seconds() - first_start; }

  void draw() {
    view.elapsed = elapsed();
    if (view.task_count > 0) {  // the wrapper's checkpoint counts the tasks completed
      // A missing file reads as 0 tasks done. With 3 tasks, a count of 1 shows task 2, and a count
      // of 3 stays at task 3 instead of showing a fourth.
      int done = atoi(first_line(file("wrapper_checkpoint.txt")).c_str());
      view.task_number = done < view.task_count ? done + 1 : view.task_count;
    }
    char line[300];
    int n = terminal ? fit_progress_line(view, console_columns(), line, sizeof(line))
                     : format_progress_line(view, 30, line, sizeof(line));
    if (terminal) {
      // A shorter line needs blanks to cover the end of the longer one it replaces: 60 columns on
      // screen and 52 now give 8 spaces.
      std::string pad(drawn > static_cast<size_t>(n) ? drawn - n : 0, ' ');
      printf("\r%s%s", line, pad.c_str());
      drawn = n;
    } else {
      printf("%s\n", line);
    }
    fflush(stdout);
  }
  // A line of its own above the progress line.
  void say(const char* text) {
    if (terminal && drawn) {
      printf("\r%-*s\n", static_cast<int>(drawn), text);
      drawn = 0;
    } else {
      printf("%s\n", text);
    }
    fflush(stdout);
  }

  int setup();
  void request(SIM_ACTION action, const char* why);
  bool run_once();  // false when the application could not be started
  void poll_slots();
  void collect();
  std::string physical_in_slot(const char* name) const;
};

int fail(const std::string& text) {
  fprintf(stderr, "client_sim: %s\n", text.c_str());
  return 2;
}

int SESSION::setup() {
  program = o.program[0] ? find_program(o.program) : default_wrapper();
  if (program.empty()) {
    if (o.program[0]) return fail(std::string("program not found: ") + o.program);
    return fail("wrapper.exe not found next to client_sim.exe or in ..\\wrapper (build it, or name "
                "the program with --program)");
  }
  std::string err;
  if (o.job_dir[0]) {
    if (!is_dir(o.job_dir)) return fail(std::string("job directory not found: ") + o.job_dir);
    if (!o.program[0] && !is_file((std::string(o.job_dir) + "\\job.xml").c_str()))
      return fail(std::string("no job.xml in the job directory ") + o.job_dir);
    if (make_fresh_slot(o.slots_root, slot, err) || copy_tree(o.job_dir, slot, err)) return fail(err);
  } else {
    if (!is_dir(o.slot_dir)) return fail(std::string("slot directory not found: ") + o.slot_dir);
    slot = o.slot_dir;
  }
  std::string full;
  // The full path gives a real last component even for a slot given as a dot; the slot number, and
  // wu_name when there is no job directory, are cut from it.
  if (os_full_path(slot.c_str(), full)) slot = full;
  segment = o.segment[0] ? o.segment : "tarvo_sim_" + std::to_string(current_process_id());
  area = create_shared_area(segment, mapping, err);
  if (!area) return fail(err);
  init.segment = segment;
  init.client_pid = o.client_pid < 0 ? static_cast<int>(current_process_id()) : o.client_pid;
  init.project_dir = o.project_dir;
  std::string base = o.job_dir[0] ? o.job_dir : slot;
  // "jobs\demo" gives "demo". Without a separator find_last_of gives npos, and npos + 1 wraps to
  // 0, so the whole string is taken.
  init.wu_name = base.substr(base.find_last_of("\\/") + 1);
  init.checkpoint_period = o.checkpoint_period;
  init.wu_cpu_time = o.wu_cpu_time;
  init.fraction_done_start = o.fraction_done_start;
  init.fraction_done_end = o.fraction_done_end;
  init.slot = atoi(slot.substr(slot.find_last_of("\\/") + 1).c_str());
  terminal = stdout_is_terminal() && !o.plain;
  // Announced only once they can arrive.
  keys = o.keys && stdin_is_terminal() && start_key_reader();
  r.program = program_name(program);
  if (!o.program[0]) view.task_count = count_tasks(physical_in_slot("job.xml"));
  printf("client_sim: slot %s\nclient_sim: program %s\nclient_sim: segment shm_%s\n",
         slot.c_str(), program.c_str(), segment.c_str());
  if (keys) printf("client_sim: keys: s suspend, r resume, q quit, a abort\n");
  return 0;
}

// Announces an action and records its effect in the result or the view. Suspend, resume, quit and
// abort are queued for run_once to send, while a kill or a heartbeat stop takes effect at once.
void SESSION::request(SIM_ACTION action, const char* why) {
  char line[160];
  snprintf(line, sizeof(line), "client_sim: %s at %.1f s (%s)", sim_action_name(action), elapsed(), why);
  say(line);
  switch (action) {
    case SIM_SUSPEND:
      control.push_back("<suspend/>");
      view.state = STATE_SUSPENDED;
      break;
    case SIM_RESUME:
      control.push_back("<resume/>");
      view.state = view.fraction >= 1 ? STATE_FINISHING : STATE_RUNNING;
      break;
    case SIM_QUIT:
      r.quit_sent = true;
      control.push_back("<quit/>");
      view.state = STATE_QUITTING;
      break;
    case SIM_ABORT:
      r.abort_sent = true;
      control.push_back("<abort/>");
      view.state = STATE_ABORTING;
      break;
    case SIM_KILL:
      snprintf(line, sizeof(line), "client_sim: killed %d process(es)", kill_app_tree(app));
      say(line);
      r.killed = true;
      break;
    case SIM_STOP_HEARTBEAT:
      r.heartbeat_stopped = true;
      heartbeat_on = false;
      break;
  }
}

// Takes at most one message from each of the application's three slots; run_once calls it while
// waiting and once more after the end.
void SESSION::poll_slots() {
  char buf[SLOT_SIZE];
  if (area->status_from_app.receive(buf)) {
    APP_STATUS s;
    if (parse_status_message(buf, s) == 0) {
      r.last_status = s;
      r.have_status = true;
      if (s.has_cpu) view.cpu = s.current_cpu_time;
      if (s.has_checkpoint_cpu) view.checkpoint_cpu = s.checkpoint_cpu_time;
      if (s.has_fraction) {
        // view.fraction still holds the previous report here. After 0.4 and then 0.7,
        // fraction_before_last is 0.4; the first report has no predecessor and stores none.
        if (r.fraction_reports++ > 0) r.fraction_before_last = view.fraction;
        view.fraction = s.fraction_done;
      }
      // A checkpoint moves the checkpoint CPU time on; the first report only sets it.
      if (s.has_checkpoint_cpu && last_checkpoint_cpu >= 0 && s.checkpoint_cpu_time > last_checkpoint_cpu) {
        r.checkpoints = ++view.checkpoints;
      }
      // Has to follow the comparison above. Reports of 5, 5 and 9 s count one checkpoint, at the
      // 9.
      if (s.has_checkpoint_cpu) last_checkpoint_cpu = s.checkpoint_cpu_time;
      // The two tests run in this order so that a first report of fraction 1 goes from starting
      // through running to finishing in one call. Suspended, quitting and aborting states are left
      // as they are.
      if (view.state == STATE_STARTING) view.state = STATE_RUNNING;
      if (view.fraction >= 1 && view.state == STATE_RUNNING) view.state = STATE_FINISHING;
    }
  }
  TRICKLE_NOTICE n;
  if (area->trickle_from_app.receive(buf) && parse_trickle_notice(buf, n) == 0) {
    r.trickle_notices++;
    std::string line = "client_sim: " + r.program +
                       (n.new_trickle_up ? " sent a trickle-up message (trickle_up.xml)" : " asks for a file upload");
    say(line.c_str());
  }
  if (area->graphics_from_app.receive(buf)) {
    std::string line = std::string("client_sim: graphics: ") + buf;
    say(line.c_str());
  }
}

bool SESSION::run_once() {
  std::string err;
  if (start_app(program, o.program_args, slot, app, err)) {
    fail(err);
    return false;
  }
  double start = clock_seconds();
  if (first_start < 0) first_start = start;
  r.starts++;
  // The result object is reused, so the previous start's flags are cleared; heartbeat_stopped
  // instead follows heartbeat_on, which lasts across starts.
  r.killed = r.timed_out = false;
  r.quit_sent = r.abort_sent = false;
  r.heartbeat_stopped = !heartbeat_on;
  view.start_number = r.starts;
  view.state = STATE_STARTING;
  double next_beat = start, next_draw = start;
  long code = 0;
  while (!app_wait(app, 0, code)) {
    for (int i = 0; i < o.nevents && !r.killed; i++) {
      const SIM_EVENT& e = o.events[i];
      if (fired[i] || (e.at_fraction ? view.fraction < e.at : elapsed() < e.at)) continue;
      fired[i] = true;
      request(e.action, e.at_fraction ? "scheduled on progress" : "scheduled");
    }
    if (r.killed) break;
    int key = keys ? poll_key() : -1;
    if (key == 's') request(SIM_SUSPEND, "key");
    if (key == 'r') request(SIM_RESUME, "key");
    if (key == 'q') request(SIM_QUIT, "key");
    if (key == 'a') request(SIM_ABORT, "key");
    // At most one request goes out per pass, and it leaves the queue when the slot has accepted
    // it; otherwise the same one is tried again on the next pass, which keeps the order.
    if (!control.empty() && area->control_to_app.send(control.front().c_str())) control.pop_front();
    double now = clock_seconds();
    if (heartbeat_on && now >= next_beat) {
      area->heartbeat_to_app.send("<heartbeat/>");  // a full slot means the last one is unread
      // Counting from the planned time stops the polling delay from adding up: a beat due at 3.0
      // and sent at 3.07 is followed by one due at 4.0.
      next_beat += 1;
    }
    poll_slots();
    // Measured from this start, not from the first; 0 or less sets no limit.
    if (o.timeout > 0 && now - start > o.timeout) {
      r.timed_out = true;
      r.timeout = o.timeout;
      request(SIM_KILL, "--timeout");
      break;
    }
    if (now >= next_draw) {
      draw();
      next_draw += 1;
    }
    tarvo_sleep(0.1);
  }
  // After a kill the loop was left without an exit code, so this waits for the end and fetches it.
  app_wait(app, 10, code);
  poll_slots();  // the last status may have arrived just before the end
  std::string left_names;
  int left = end_leftovers(app.pid, left_names);
  close_app(app);
  r.exited = true;
  r.exit_code = code;
  view.state = STATE_ENDED;
  draw();
  if (terminal) printf("\n");
  collect();
  std::string line = "client_sim: " + r.program + " ended: " + describe_exit(r);
  say(line.c_str());
  if (left)
    say(("client_sim: ended " + std::to_string(left) + " process(es) it left behind: " + left_names).c_str());
  return true;
}

std::string first_line(const std::string& path) {
  FILE* f = os_fopen(path.c_str(), "r");
  if (!f) return "";
  char buf[512] = "";
  if (!fgets(buf, sizeof(buf), f)) buf[0] = 0;
  fclose(f);
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string read_text(const std::string& path, size_t max_len) {
  char* text = nullptr;
  if (read_whole_file(path.c_str(), text, max_len, true) != 0) return "";
  std::string s(text);
  free(text);
  return s;
}

// The output archive's logical name: the option, else the job's zip_output.
std::string archive_name(const SIM_OPTIONS& o, const std::string& job_text) {
  if (o.archive[0]) return o.archive;
  size_t at = job_text.find("<zip_output>");
  if (at == std::string::npos) return "";
  std::string name;
  if (!find_string(job_text.c_str() + at, "<zipfilename>", name)) return "";
  return name;
}

// The full path of the file a logical name of the slot stands for; "" when it has none.
std::string SESSION::physical_in_slot(const char* name) const {
  std::string cwd, physical, full;
  // Resolving works by moving the whole process into the slot directory and back, so nothing that
  // relies on relative paths may run at the same time.
  bool back = os_current_dir(cwd);
  os_set_current_dir(slot.c_str());  // logical names are the slot's
  resolve_logical_name_str(name, physical);
  // The resolved name may be relative to the slot, so it is made absolute before the old directory
  // comes back.
  if (!os_full_path(physical.c_str(), full)) full.clear();
  if (back) os_set_current_dir(cwd.c_str());
  return full;
}

void SESSION::collect() {
  r.finish_marker = has("tarvo_finish_called");
  r.temp_marker = has("tarvo_temporary_exit");
  r.temp_delay = 0;
  r.temp_reason.clear();
  if (r.temp_marker) parse_temporary_exit(read_text(file("tarvo_temporary_exit"), 4096), r.temp_delay, r.temp_reason);
  r.lock_file = has("tarvo_lockfile");
  r.checkpoint = first_line(file("wrapper_checkpoint.txt"));
  r.stderr_present = has("stderr.txt");
  std::string log = read_text(file("stderr.txt"), 64 * 1024);
  r.stderr_tail = last_lines(log, o.tail_lines);
  r.have_task_status = find_task_status(log, r.task_status);
  r.time_limit_lines = time_limit_lines(log);
  // The wrapper follows a soft-link job.xml, and so does the report.
  r.archive_name = archive_name(o, read_text(physical_in_slot("job.xml"), 1 << 20));
  // Cleared before the early returns below, so that a start without an archive does not show the
  // members found after an earlier one.
  r.archive_found = false;
  r.members.clear();
  if (r.archive_name.empty()) return;
  std::string full = physical_in_slot(r.archive_name.c_str());
  char* bytes = nullptr;
  double size = 0;
  if (file_size(full.c_str(), size) != 0) return;
  r.archive_bytes = size;
  if (size > MAX_LISTED_ARCHIVE_BYTES) {
    r.archive_found = r.archive_too_large = true;
    return;
  }
  if (read_whole_file(full.c_str(), bytes, 0, false) != 0) return;
  r.archive_found = true;
  // A damaged archive still counts as found: archive_error is then -1, and members keeps the
  // entries read before the fault.
  r.archive_error = list_zip_members(reinterpret_cast<unsigned char*>(bytes), static_cast<size_t>(size), r.members);
  free(bytes);
}

// An aborted job is given up, as the client gives it up; anything else unfinished may go on.
bool unfinished(const SIM_RESULT& r) {
  // Exit code 0 without the finish marker covers a quit or a temporary exit, which another start
  // can continue; a nonzero code without a kill is final. A killed start counts as unfinished even
  // if an abort was sent.
  return r.killed || (r.exit_code == 0 && !r.finish_marker && !r.abort_sent);
}

}  // namespace

int run_session(const SIM_OPTIONS& o, SIM_RESULT& r) {
  sim_result_clear(r);
  SESSION s(o, r);
  int rc = s.setup();
  if (rc) return rc;
  for (;;) {
    // Written before each start because wu_cpu_time may have grown since the last one.
    if (write_slot_init_data(s.slot, s.init) != 0) return fail("can't write init_data.xml in " + s.slot);
    // A failure to start again still returns 0, since r holds the results of the earlier starts.
    if (!s.run_once()) return r.starts ? 0 : 2;
    // With restarts at 2, the tests 1 > 2 and 2 > 2 let the loop go on and 3 > 2 ends it: three
    // starts at most.
    if (!unfinished(r) || r.starts > o.restarts) break;
    double delay = 1;
    if (r.temp_marker) {
      delay = r.temp_delay;
      // A requested delay of 300 s with max_delay at 5 becomes 5; a negative max_delay leaves it
      // uncapped.
      if (o.max_delay >= 0 && delay > o.max_delay) delay = o.max_delay;
      tarvo_delete_file(s.file("tarvo_temporary_exit").c_str());  // read; the next end writes its own
    }
    char line[120];
    snprintf(line, sizeof(line), "client_sim: starting again in %.0f s", delay);
    s.say(line);
    s.view.state = STATE_WAITING;
    for (double until = clock_seconds() + delay; clock_seconds() < until;) tarvo_sleep(0.1);
    // The next start carries on from the CPU time of the last reported checkpoint. The value is
    // raised but not lowered: 40 s replaces 25, 10 does not.
    if (r.last_status.has_checkpoint_cpu && r.last_status.checkpoint_cpu_time > s.init.wu_cpu_time)
      s.init.wu_cpu_time = r.last_status.checkpoint_cpu_time;
    // Messages left from the ended start must not reach the next one: an unread quit would be
    // waiting for the new application. The queue is emptied for the same reason.
    s.area->clear_all();
    s.control.clear();
  }
  return 0;
}
