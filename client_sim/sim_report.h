// The end-of-run report: how the program ended and what that means, the marker files, the
// last status message, the output archive and the end of stderr.txt.
#pragma once

#include <string>
#include <vector>

#include "client_sim/status_parse.h"
#include "client_sim/zip_listing.h"

struct SIM_RESULT {
  std::string program;    // the program's own name ("wrapper"); empty: "the program"
  bool exited;            // the program ended (false: it could not be started)
  bool killed;            // ended by the simulator itself (scheduled kill or time-out)
  bool timed_out;         // that was the --timeout
  double timeout;         // its seconds
  bool quit_sent;         // requests sent to the program during its last start
  bool abort_sent;
  bool heartbeat_stopped;
  long exit_code;         // as GetExitCodeProcess gives it, read as a signed 32-bit value
  int starts;             // how often the application was started
  bool finish_marker;     // "tarvo_finish_called"
  bool temp_marker;       // "tarvo_temporary_exit"
  int temp_delay;
  std::string temp_reason;
  bool lock_file;         // "tarvo_lockfile" left behind
  std::string checkpoint;  // first line of "wrapper_checkpoint.txt", or empty
  bool have_status;
  APP_STATUS last_status;
  std::string archive_name;  // empty: the job packs no outputs
  bool archive_found;
  bool archive_too_large;    // found, but over the size the simulator lists
  double archive_bytes;      // its size, when found
  int archive_error;         // 0, or the listing's error
  std::vector<ZIP_MEMBER> members;
  bool stderr_present;       // "stderr.txt" exists in the slot
  std::vector<std::string> stderr_tail;
  bool have_task_status;     // stderr.txt holds the wrapper's "app exit status: 0x..." line
  unsigned long task_status; // the last such status
  int trickle_notices;       // trickle-up and upload notices seen
  int fraction_reports;      // status messages with a fraction done, over all starts
  double fraction_before_last;  // the fraction of the one before the last (with 2 or more)
  int checkpoints;           // checkpoints reported (the checkpoint CPU time moved on)
  std::vector<std::string> time_limit_lines;  // the wrapper's "reached time limit" lines
};

void sim_result_clear(SIM_RESULT& result);
// What an exit status means to the client, with the markers found beside it.
std::string describe_exit(const SIM_RESULT& result);
// Words for a Windows exception code (0xC0000005: "access violation"), or null.
const char* exception_name(unsigned long code);
// The status of the last "app exit status: 0x%x" line of a wrapper's stderr.txt; false if none.
bool find_task_status(const std::string& stderr_text, unsigned long& status);
// The program's name from its path: no directory, no ".exe".
std::string program_name(const std::string& path);
// The wrapper's lines saying that a task was ended at its time limit, without their prefix.
std::vector<std::string> time_limit_lines(const std::string& stderr_text);
// Exit status 0 with the finish marker, and not killed.
bool job_succeeded(const SIM_RESULT& result);
// The delay of a "tarvo_temporary_exit" text (first line) and its reason (second line, may be
// empty). false when the first line is not a number.
bool parse_temporary_exit(const std::string& text, int& delay, std::string& reason);
// The last n lines of text (a final line without newline counts; carriage returns dropped).
std::vector<std::string> last_lines(const std::string& text, int n);
std::string format_report(const SIM_RESULT& result);
