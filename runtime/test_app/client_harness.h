// The client's side for tests: a slot directory, the shared block, init_data.xml, and the
// application started as a process of its own inside the slot.
#pragma once

#include <string>

#include "runtime/message_slot.h"

struct INIT_SETTINGS {
  bool write_init_data = true;
  bool create_segment = true;
  int client_pid = -1;  // -1: this test process
  double checkpoint_period = 300;
  double fraction_done_start = 0;
  double fraction_done_end = 1;
  double wu_cpu_time = 0;
};

class TEST_CLIENT {
 public:
  TEST_CLIENT();
  ~TEST_CLIENT();  // ends a still-running application, removes nothing

  // Makes a fresh slot directory (unique per process and client), the segment and the file.
  bool prepare(const INIT_SETTINGS& settings);
  // Starts the test application in the slot with these arguments.
  bool start(const std::string& args);
  // The exit code, or NO_EXIT when the application still runs after timeout seconds.
  static constexpr long NO_EXIT = 0x7fffffff;
  long wait_exit(double timeout_seconds);
  bool running();
  unsigned long pid() const { return pid_; }
  // Reads n bytes at address in the application's memory; false when that fails.
  bool read_memory(unsigned long address, void* out, unsigned long n);

  // Waits until the slot is free, then sends; false after timeout.
  bool send(MESSAGE_SLOT& slot, const char* text, double timeout_seconds = 5);
  // The next message of a slot, or "" after timeout.
  std::string receive(MESSAGE_SLOT& slot, double timeout_seconds);
  // A message certainly sent after this call: the slot holds one message, which may predate
  // the call, so the second one received is returned; "" when it has not come after timeout.
  std::string fresh_message(MESSAGE_SLOT& slot, double timeout_seconds);

  std::string path(const char* name) const;
  bool exists(const char* name) const;
  bool wait_file(const char* name, double timeout_seconds) const;
  std::string read(const char* name) const;
  // The same with the carriage returns of text-mode writes taken out.
  std::string read_text(const char* name) const;
  // Waits until stderr.txt contains text.
  bool wait_log(const char* text, double timeout_seconds) const;
  std::string log() const { return read_text("stderr.txt"); }

  SHARED_AREA* area = nullptr;
  std::string dir;
  std::string comm_obj_name;

 private:
  void* mapping_ = nullptr;
  void* process_ = nullptr;
  unsigned long pid_ = 0;
};

// Starts the test application outside any slot (a stand-in client process); its handle is
// closed at once so that only the pid remains. 0 on failure.
unsigned long start_detached_app(const std::string& args);
bool terminate_pid(unsigned long pid);
// The same, but nobody may open the process by its id (an empty access list), as a client
// running as a service or under another account looks; handle is the creator's own, with every
// right (the caller terminates and closes it). 0 on failure.
unsigned long start_unopenable_app(const std::string& args, void*& handle);
// Sleeps in small steps (tests never block without a bound).
void sleep_seconds(double seconds);
// Count of non-overlapping occurrences.
int count_of(const std::string& text, const std::string& part);
