// Test support: runs client_sim.exe as the user would and reads what it left behind.
#pragma once

#include <string>
#include <vector>

struct SIM_RUN {
  long exit_code = -1;   // -1 also when it did not end in time
  bool ended = false;
  std::string output;    // its standard output and error
  std::string slot;      // from its "client_sim: slot" line
};

// Runs client_sim.exe with args (slots under a per-process root); waits up to timeout seconds.
SIM_RUN run_client_sim(const std::string& args, double timeout);
// The slots root of this test process.
std::string test_slots_root();
std::string read_file(const std::string& path);
bool has_file(const std::string& path);
// Linux paths given at build time, as the Windows side sees them.
std::string windows_path(const char* linux_path);
// Copies a directory's files (one level) into a new directory; false on failure.
bool copy_dir_files(const std::string& from, const std::string& to);
// Replaces every occurrence in a file; false when the file can't be rewritten.
bool edit_file(const std::string& path, const std::string& from, const std::string& to);
int count_of(const std::string& text, const std::string& part);
