// Preparing a slot directory as the client does before it starts an application: a fresh
// directory with the job's files, the init data file, the shared-memory block.
#pragma once

#include <string>

#include "client_sim/sim_options.h"

struct SHARED_AREA;

// Makes root (if needed) and a new numbered directory in it ("0", "1", ...: the first free
// one); dir gets its path. 0, or a system error code with a message in err.
int make_fresh_slot(const char* root, std::string& dir, std::string& err);
// Copies every file and subdirectory of from into to (which exists). 0, or a system error code
// with the failing path in err.
int copy_tree(const std::string& from, const std::string& to, std::string& err);

// What the simulator writes into init_data.xml for one start.
struct INIT_VALUES {
  std::string segment;  // comm_obj_name
  int client_pid;
  std::string project_dir;
  std::string wu_name;
  double checkpoint_period;
  double wu_cpu_time;
  double fraction_done_start;
  double fraction_done_end;
  int slot;
};
// Writes dir/init_data.xml with write_init_data_file. 0, or -108.
int write_slot_init_data(const std::string& dir, const INIT_VALUES& values);

// The block "shm_<segment>", created and cleared. null with a message in err; an existing
// block is refused (another client would be using it).
SHARED_AREA* create_shared_area(const std::string& segment, void*& mapping, std::string& err);
