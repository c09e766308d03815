/*
 * Turns the command line into a SIM_OPTIONS record and holds the help text and the action names.
 * parse_sim_options fills in the defaults, then walks argv with a PARSER as cursor: parse_one
 * matches one argument and, if the option has a value, calls a typed reader that moves the cursor
 * over it. Rules that join several options, such as --job against --slot, wait until the walk is
 * over. The first failure puts one line into the caller's err buffer and ends the parse with -1,
 * leaving the options partly filled.
 */
#include "client_sim/sim_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/str_util.h"

void sim_options_defaults(SIM_OPTIONS& o) {
  // Clearing the whole record first gives empty strings, timeout 0 and an empty schedule, which
  // the sorted insertion in event() starts from. It has to stay ahead of the assignments below.
  memset(&o, 0, sizeof(o));
  o.mode = SIM_RUN;
  strlcpy(o.slots_root, "slots", sizeof(o.slots_root));
  o.checkpoint_period = 300;
  o.fraction_done_end = 1;
  // -1 lies outside what --client-pid accepts (0 and up), so "not given" stays distinct from an
  // explicit 0. max_delay uses -1 in the same way.
  o.client_pid = -1;
  o.nthreads = 1;
  o.restarts = 0;
  o.max_delay = -1;
  o.tail_lines = 10;
  o.keys = true;
}

const char* sim_action_name(SIM_ACTION action) {
  switch (action) {
    case SIM_SUSPEND: return "suspend";
    case SIM_RESUME: return "resume";
    case SIM_QUIT: return "quit";
    case SIM_ABORT: return "abort";
    case SIM_KILL: return "kill";
    case SIM_STOP_HEARTBEAT: return "stop heartbeat";
  }
  return "?";
}

namespace {

struct PARSER {
  int argc;
  const char* const* argv;
  // Index of the argument being read. A reader leaves it on the last value it took, and the loop
  // in parse_sim_options then steps past that value.
  int i;
  char* err;
  int errsize;

  // Returns -1 so that a caller can set the message and give up in one statement. The format must
  // take exactly one string; callers with nothing to insert pass "".
  int fail(const char* format, const char* what) {
    snprintf(err, errsize, format, what);
    return -1;
  }
  // The value after option argv[i]; null (with err set) when it is missing.
  const char* value() {
    if (i + 1 >= argc) {
      fail("option %s needs a value", argv[i]);
      return nullptr;
    }
    // The next argument is taken whatever it looks like. That lets --args receive "--nthreads 2",
    // and lets "-1" reach the range checks instead of being read as an option.
    return argv[++i];
  }
  int text(char* field, int size) {
    // Saved before value() moves i, so that the message names the option and not its value.
    const char* name = argv[i];
    const char* v = value();
    if (!v) return -1;
    // strlcpy returns the full length of v, so a result of size or more means the copy was cut. A
    // field of 1024 bytes takes at most 1023 characters.
    if (strlcpy(field, v, size) >= static_cast<size_t>(size)) return fail("value of %s is too long", name);
    return 0;
  }
  int number(double& field, double min) {
    const char* name = argv[i];
    const char* v = value();
    if (!v) return -1;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // look like a failure here.
    errno = 0;
    double x = strtod(v, &end);
    // Each test stops a different input: no number at all, trailing text as in "5s", a value out
    // of range, and "inf" or "nan", which strtod accepts. NaN would also slip through the x < min
    // test below.
    if (end == v || *end || errno || !std::isfinite(x)) return fail("value of %s is not a number", name);
    if (x < min) return fail("value of %s is too small", name);
    // Stored only after the checks, so a refused value leaves the field as it was.
    field = x;
    return 0;
  }
  int integer(int& field, int min) {
    double x = 0;
    const char* name = argv[i];
    if (number(x, min) != 0) return -1;
    // Reading through a double lets "1e3" pass as 1000 while 1.5 is refused. The upper limit must
    // come before the cast, since converting 3000000000 to int is undefined; the lower side is
    // covered by min, which is 0 in the calls here.
    if (x != std::floor(x) || x > 2147483647.0) return fail("value of %s is not a whole number", name);
    field = static_cast<int>(x);
    return 0;
  }
  // "T" seconds or "P%" of the fraction done.
  int event(SIM_OPTIONS& o, SIM_ACTION action) {
    const char* name = argv[i];
    const char* v = value();
    if (!v) return -1;
    char* end = nullptr;
    errno = 0;
    double at = strtod(v, &end);
    // True only when a single percent sign ends the text: "85%" passes, "50%%" does not.
    bool percent = end != v && *end == '%' && end[1] == 0;
    if (end == v || (*end && !percent) || errno || !std::isfinite(at))
      return fail("value of %s is neither seconds nor a percentage", name);
    if (at < 0 || (percent && at > 100)) return fail("value of %s is out of range", name);
    // 85% is stored as 0.85, the scale on which the fraction done is reported.
    if (percent) at /= 100;
    // Tested before nevents grows, so the 65th action is refused and nothing is written past the
    // array. The "64" is plain text and has to change together with SIM_MAX_EVENTS.
    if (o.nevents >= SIM_MAX_EVENTS) return fail("too many scheduled actions (at most %s)", "64");
    // Inserts into a list that is already sorted by moving larger entries up one place. The kind
    // is compared before the number, and false sorts before true, so times precede percentages:
    // with 85% stored, adding 4 seconds moves 0.85 to index 1 and puts 4 at index 0.
    int k = o.nevents++;
    // Stable: equal triggers keep the order they were given in.
    while (k > 0 && (o.events[k - 1].at_fraction > percent ||
                     (o.events[k - 1].at_fraction == percent && o.events[k - 1].at > at))) {
      o.events[k] = o.events[k - 1];
      k--;
    }
    o.events[k] = SIM_EVENT{at, percent, action};
    return 0;
  }
};

struct EVENT_OPTION {
  const char* name;
  SIM_ACTION action;
};

// parse_one searches this table first; a new scheduled action needs a row here besides its
// SIM_ACTION value.
const EVENT_OPTION event_options[] = {
    {"--suspend-at", SIM_SUSPEND}, {"--resume-at", SIM_RESUME}, {"--quit-at", SIM_QUIT},
    {"--abort-at", SIM_ABORT},     {"--kill-at", SIM_KILL},     {"--stop-heartbeat-at", SIM_STOP_HEARTBEAT},
};

// Handles the argument at p.i and returns 0 or -1. Options with a name are tried first, so the
// operand of check mode is considered only when none of them matched.
int parse_one(PARSER& p, SIM_OPTIONS& o) {
  const char* a = p.argv[p.i];
  for (const EVENT_OPTION& e : event_options) {
    if (strcmp(a, e.name) == 0) return p.event(o, e.action);
  }
  if (strcmp(a, "--job") == 0) return p.text(o.job_dir, sizeof(o.job_dir));
  if (strcmp(a, "--slot") == 0) return p.text(o.slot_dir, sizeof(o.slot_dir));
  if (strcmp(a, "--slots-root") == 0) return p.text(o.slots_root, sizeof(o.slots_root));
  if (strcmp(a, "--program") == 0) return p.text(o.program, sizeof(o.program));
  if (strcmp(a, "--args") == 0) return p.text(o.program_args, sizeof(o.program_args));
  if (strcmp(a, "--segment") == 0) return p.text(o.segment, sizeof(o.segment));
  if (strcmp(a, "--project-dir") == 0) return p.text(o.project_dir, sizeof(o.project_dir));
  if (strcmp(a, "--archive") == 0) return p.text(o.archive, sizeof(o.archive));
  if (strcmp(a, "--files") == 0) return p.text(o.check_files, sizeof(o.check_files));
  if (strcmp(a, "--checkpoint-period") == 0) return p.number(o.checkpoint_period, 0);
  if (strcmp(a, "--cpu-time") == 0) return p.number(o.wu_cpu_time, 0);
  if (strcmp(a, "--client-pid") == 0) return p.integer(o.client_pid, 0);
  if (strcmp(a, "--nthreads") == 0) return p.integer(o.nthreads, 0);
  if (strcmp(a, "--max-restarts") == 0) return p.integer(o.restarts, 0);
  if (strcmp(a, "--max-delay") == 0) return p.number(o.max_delay, 0);
  if (strcmp(a, "--timeout") == 0) return p.number(o.timeout, 0);
  if (strcmp(a, "--tail") == 0) return p.integer(o.tail_lines, 0);
  if (strcmp(a, "--fraction-range") == 0) {
    // Two values follow this option, and each number() call takes the next one. The || guarantees
    // that START is read before END and that END is not read after a failure.
    if (p.number(o.fraction_done_start, 0) != 0 || p.number(o.fraction_done_end, 0) != 0) return -1;
    // number() has already refused negatives, so only the order and the upper end remain. START
    // above 1 needs no test of its own, because END would have to be at least as large.
    if (o.fraction_done_start > o.fraction_done_end || o.fraction_done_end > 1)
      return p.fail("%s needs 0 <= START <= END <= 1", a);
    return 0;
  }
  if (strcmp(a, "--restart") == 0) {
    // A count already set by --max-restarts is kept, and a later --max-restarts overwrites the 10,
    // so a limit of 3 holds in either order.
    if (o.restarts == 0) o.restarts = 10;
    return 0;
  }
  if (strcmp(a, "--plain") == 0) {
    o.plain = true;
    return 0;
  }
  if (strcmp(a, "--no-keys") == 0) {
    o.keys = false;
    return 0;
  }
  if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
    // The walk goes on after this, so a bad argument further along still ends in an error.
    o.mode = SIM_HELP;
    return 0;
  }
  // Recognised only while no mode or job has been set. In "check check" the second word therefore
  // falls through to the next test and becomes the job path.
  if ((strcmp(a, "check") == 0 || strcmp(a, "--check") == 0) && o.mode == SIM_RUN && !o.job_dir[0]) {
    o.mode = SIM_CHECK;
    return 0;
  }
  // One operand is taken; with job_dir filled, a further word ends as an unknown option.
  if (o.mode == SIM_CHECK && a[0] != '-' && !o.job_dir[0]) {
    strlcpy(o.job_dir, a, sizeof(o.job_dir));
    if (strlen(a) >= sizeof(o.job_dir)) return p.fail("job path %s is too long", "");
    return 0;
  }
  return p.fail("unknown option %s (see --help)", a);
}

}  // namespace

int parse_sim_options(int argc, const char* const* argv, SIM_OPTIONS& o, char* err, int errsize) {
  sim_options_defaults(o);
  if (errsize > 0) err[0] = 0;
  // Starts at 1 because argv[0] is the program's name.
  PARSER p{argc, argv, 1, err, errsize};
  for (; p.i < argc; p.i++) {
    if (parse_one(p, o) != 0) return -1;
  }
  // Comes before the checks below, so that --help works without a job or a slot.
  if (o.mode == SIM_HELP) return 0;
  if (o.mode == SIM_CHECK) {
    if (!o.job_dir[0]) return p.fail("check needs a job.xml or its directory%s", "");
    return 0;
  }
  if (!o.job_dir[0] && !o.slot_dir[0]) return p.fail("give --job DIR or --slot DIR%s (see --help)", "");
  if (o.job_dir[0] && o.slot_dir[0]) return p.fail("--job and --slot exclude each other%s", "");
  return 0;
}

// The defaults named in this text (300, 10, slots and so on) are typed by hand and must follow
// sim_options_defaults and parse_one. It contains a bare percent sign in "80% for", so print it as
// data, not as a printf format.
const char* sim_usage() {
  return
      "client_sim - runs a job in a slot directory the way the volunteer-computing client does:\n"
      "it writes init_data.xml, creates the shared-memory block, starts the program\n"
      "(wrapper.exe by default), sends a heartbeat every second, shows the progress the\n"
      "program reports, carries out a schedule of client requests, and reports the end.\n"
      "\n"
      "Usage:\n"
      "  client_sim --job DIR [options]    copy DIR (job.xml, programs, inputs) into a fresh slot\n"
      "                                    under the slots root and run it there\n"
      "  client_sim --slot DIR [options]   run in DIR as it is (for example a slot left by an\n"
      "                                    earlier run, to resume it)\n"
      "  client_sim check [--files DIR] [--nthreads N] [--project-dir DIR] JOB\n"
      "                                    read JOB (job.xml or its directory) as the wrapper\n"
      "                                    does and show what the wrapper would run, with a line\n"
      "                                    for each problem in the file; exit 1 when the wrapper\n"
      "                                    would refuse it\n"
      "  client_sim --help\n"
      "\n"
      "Check mode:\n"
      "  --files DIR             try the output patterns on the files in DIR (a finished slot,\n"
      "                          say): which would be packed; none is a warning, since the run\n"
      "                          would then end with status 12\n"
      "  --nthreads N            the value of $NTHREADS (default 1)\n"
      "  --project-dir DIR       the project directory that $PROJECT_DIR in <application>\n"
      "                          stands for (in the other elements it is always \".\")\n"
      "\n"
      "Slot and program:\n"
      "  --slots-root DIR        where fresh slots are made (default: slots)\n"
      "  --program PATH          the program to start (default: wrapper.exe next to\n"
      "                          client_sim.exe)\n"
      "  --args TEXT             its command-line arguments (--nthreads N, and what tasks\n"
      "                          with <append_cmdline_args/> receive)\n"
      "\n"
      "What init_data.xml says:\n"
      "  --segment NAME          shared-memory name (default: tarvo_sim_<pid>)\n"
      "  --client-pid N          client process the program watches (default: this one;\n"
      "                          0: the program relies on heartbeats alone)\n"
      "  --project-dir DIR       project directory ($PROJECT_DIR in <application>)\n"
      "  --checkpoint-period S   seconds between checkpoints (default 300)\n"
      "  --cpu-time S            CPU time used by earlier runs\n"
      "  --fraction-range A B    the share of the whole job this run covers (default 0 1)\n"
      "\n"
      "Schedule: T is seconds since the program first started, or a percentage such as\n"
      "80% for the moment the reported fraction done reaches it (each may be repeated):\n"
      "  --suspend-at T  --resume-at T  --quit-at T  --abort-at T\n"
      "  --kill-at T             kill the program and all its processes (power loss)\n"
      "  --stop-heartbeat-at T   stop sending heartbeats\n"
      "  --restart               after an unfinished end (kill, quit, temporary exit) start the\n"
      "                          program again, after a temporary exit's delay (an aborted\n"
      "                          job is not started again)\n"
      "  --max-restarts N        at most N new starts (default 10 with --restart)\n"
      "  --max-delay S           wait at most S seconds of a temporary exit's delay\n"
      "  --timeout S             kill the program after S seconds of one start (0: never)\n"
      "\n"
      "Display:\n"
      "  --plain                 one progress line a second even on a terminal\n"
      "  --no-keys               do not read keys\n"
      "  --tail N                lines of stderr.txt in the report (default 10)\n"
      "  --archive NAME          output archive to list (default: the job's zip_output)\n"
      "\n"
      "Keys while it runs in a terminal or console (announced at the start when they can be\n"
      "read): s suspend, r resume, q quit, a abort. No Enter is needed.\n"
      "\n"
      "Exit status: 0 when the job finished successfully (status 0 and the finish marker),\n"
      "1 when it ended any other way, 2 for a usage or set-up error.\n";
}
