// The client's side of a wrapper scenario: a fresh slot directory, the shared block,
// init_data.xml, job.xml, and the real wrapper.exe started inside the slot.
#pragma once

#include <string>
#include <vector>

#include "runtime/message_slot.h"

struct SLOT_SETTINGS {
  bool create_segment = true;
  bool write_init_data = true;
  int client_pid = -1;  // -1: this test process
  std::string project_dir;
};

struct STATUS_REPORT {
  double cpu = -1, checkpoint_cpu = -1, fraction = -1;
  bool valid = false;
};

class SCENARIO {
 public:
  SCENARIO();
  ~SCENARIO();  // ends a still-running wrapper and its descendants; removes a passed slot

  bool prepare(const SLOT_SETTINGS& settings = SLOT_SETTINGS());
  void write_file(const char* name, const std::string& text) const;
  std::string read_file(const char* name) const;  // carriage returns dropped; "" when missing
  bool exists(const char* name) const;
  std::string path(const char* name) const;

  bool start(const std::string& args = "");
  static constexpr long NO_EXIT = 0x7fffffff;
  long wait_exit(double timeout_seconds);  // full 32-bit exit code, or NO_EXIT
  bool kill_wrapper();                     // the wrapper only, as a crash would
  // The wrapper and every process below it, as a power loss would: frozen first, so that it
  // cannot start a process between the listing and the kill. True once all are gone.
  bool kill_tree();
  unsigned long pid() const { return pid_; }
  // Processes below the wrapper now (the test's view of its process tree).
  std::vector<int> descendants() const;

  bool send_control(const char* text);
  bool send_heartbeat();
  // Every file and directory in the slot, below it too, as relative paths with '/', sorted.
  std::vector<std::string> names() const;
  // Drains the status slot for the given time and keeps every report.
  std::vector<STATUS_REPORT> collect_status(double seconds);
  bool wait_log(const char* text, double timeout_seconds) const;
  std::string log() const { return read_file("stderr.txt"); }
  // What the wrapper wrote to its own standard output and error (before its runtime sends
  // them to stderr.txt), kept in a file beside the slot, not in it.
  std::string console() const;

  SHARED_AREA* area = nullptr;
  std::string dir;  // Windows path of the slot
  void* std_in = nullptr;  // the wrapper's standard input as the client gives it; null: none

 private:
  std::string console_path() const;
  void* mapping_ = nullptr;
  void* process_ = nullptr;
  unsigned long pid_ = 0;
};

// The test task program, as a Windows path.
std::string task_app();
// A job.xml text from task elements (each the inside of one <task>).
std::string job_of(const std::vector<std::string>& tasks, const std::string& extra = "");
std::string task_of(const std::string& command_line, const std::string& more = "");
bool pid_alive(int pid);
bool all_gone(const std::vector<int>& pids, double timeout_seconds);
double cpu_of(int pid);  // user plus kernel seconds of the process and its descendants
void pause_seconds(double seconds);
STATUS_REPORT parse_status(const char* msg);
// User plus kernel seconds of the process alone (its children not counted); -1 when not found.
double own_cpu_of(int pid);

// Every file and directory below dir, as paths relative to it with '/' (relative in front).
void list_below(const std::string& dir, const std::string& relative,
                std::vector<std::string>& out);
