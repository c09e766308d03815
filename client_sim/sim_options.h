// The simulator's command line: what to run, how to prepare the slot, what to write into
// init_data.xml, and a schedule of client actions on the session's clock.
#pragma once

enum { SIM_PATH_SIZE = 1024, SIM_NAME_SIZE = 200, SIM_MAX_EVENTS = 64 };

enum SIM_MODE { SIM_RUN, SIM_CHECK, SIM_HELP };

enum SIM_ACTION {
  SIM_SUSPEND,
  SIM_RESUME,
  SIM_QUIT,
  SIM_ABORT,
  SIM_KILL,            // the application and its descendants die at once (power loss)
  SIM_STOP_HEARTBEAT,  // the client goes silent
};

// One scheduled action: at seconds since the first start of the application, or, with
// at_fraction, once the reported fraction done reaches at (written "80%" on the command line).
struct SIM_EVENT {
  double at;
  bool at_fraction;
  SIM_ACTION action;
};

struct SIM_OPTIONS {
  SIM_MODE mode;
  char job_dir[SIM_PATH_SIZE];     // copied into a fresh slot
  char slot_dir[SIM_PATH_SIZE];    // or: run in this directory as it is
  char slots_root[SIM_PATH_SIZE];  // where fresh slots are made
  char program[SIM_PATH_SIZE];     // empty: wrapper.exe beside the simulator
  char program_args[SIM_PATH_SIZE];
  char segment[SIM_NAME_SIZE];     // comm_obj_name; empty: one made from the process id
  char project_dir[SIM_PATH_SIZE];
  char archive[SIM_PATH_SIZE];     // output archive to list; empty: the job's own
  char check_files[SIM_PATH_SIZE]; // check mode: directory the output patterns are tried on
  double checkpoint_period;
  double wu_cpu_time;
  double fraction_done_start;
  double fraction_done_end;
  int client_pid;                  // -1: the simulator's own; 0: heartbeat check only
  int nthreads;                    // check mode: value of $NTHREADS
  int restarts;                    // how often an unfinished end is followed by a new start
  double max_delay;                // cap on a temporary exit's delay; < 0 none
  double timeout;                  // the application is killed after this long; 0 none
  int tail_lines;
  bool keys;                       // read keys when the console is interactive
  bool plain;                      // one line a second even on a terminal
  SIM_EVENT events[SIM_MAX_EVENTS];  // times first, then fractions, each ascending
  int nevents;
};

void sim_options_defaults(SIM_OPTIONS& options);
// 0, or -1 with a one-line explanation in err (size errsize) for a usage error.
int parse_sim_options(int argc, const char* const* argv, SIM_OPTIONS& options, char* err,
                      int errsize);
const char* sim_action_name(SIM_ACTION action);
// The text of --help.
const char* sim_usage();
