// Everything the client tells an application in "init_data.xml": who runs the job, where its
// files are, the shared-memory name, time already used, bounds, GPU assignment, and the nested
// host, proxy and preference records. Reader and writer of that file.
#pragma once

#include <cstdio>

#include "host_records/global_prefs.h"
#include "host_records/host_info.h"

struct APP_INIT_DATA {
  int major_version;
  int minor_version;
  int release;
  int app_version;
  char app_name[256];
  char symstore[256];
  char acct_mgr_url[256];
  char* project_preferences;  // owned; the whole element with its own tags, or null
  int userid;
  int teamid;
  int hostid;
  char user_name[256];
  char team_name[256];
  char project_dir[256];
  char tarvo_dir[256];  // the client's data directory
  char wu_name[256];
  char result_name[256];
  char authenticator[256];
  int slot;
  int client_pid;
  double user_total_credit;
  double user_expavg_credit;
  double host_total_credit;
  double host_expavg_credit;
  double resource_share_fraction;
  HOST_INFO host_info;
  PROXY_INFO proxy_info;
  GLOBAL_PREFS global_prefs;
  double starting_elapsed_time;
  bool using_sandbox;
  double rsc_fpops_est;
  double rsc_fpops_bound;
  double rsc_memory_bound;
  double rsc_disk_bound;
  double computation_deadline;
  double fraction_done_start;
  double fraction_done_end;
  char gpu_type[64];
  int gpu_device_num;
  int gpu_opencl_dev_index;
  double gpu_usage;
  double ncpus;
  bool vbox_window;
  double checkpoint_period;  // seconds
  char comm_obj_name[256];   // the shared-memory segment
  double wu_cpu_time;        // seconds

  APP_INIT_DATA();
  ~APP_INIT_DATA();
  APP_INIT_DATA(const APP_INIT_DATA& other);
  APP_INIT_DATA& operator=(const APP_INIT_DATA& other);

  // Start values; leaves project_preferences alone (free_project_preferences does that).
  void clear();
  void free_project_preferences();
  // Every field; project_preferences duplicated (or null). 0, or -101 when that copy fails.
  int copy(const APP_INIT_DATA& other);
};

// The copy the runtime hands to the application: out gets its own project_preferences.
int copy_init_data(APP_INIT_DATA& out, const APP_INIT_DATA& in);

// The longest checkpoint period taken from the file, in seconds (a year).
const double MAX_CHECKPOINT_PERIOD = 365.0 * 24 * 3600;
// seconds within [0, MAX_CHECKPOINT_PERIOD]; NaN and negative values become 0 (none given).
double clamp_checkpoint_period(double seconds);

// 0, -112 ("unexpected XML tag or syntax") or the error of a nested parse. Without the root
// element the record is left as it was. checkpoint_period is clamped as above.
int parse_init_data_file(FILE* file, APP_INIT_DATA& data);
int write_init_data_file(FILE* file, const APP_INIT_DATA& data);  // 0

// Start-up reading of "init_data.xml" in the current directory into data: cleared first, with
// checkpoint_period 300. log_prefix is the prefix of the lines written on failure. 0, -108
// when the file is missing or cannot be opened, or the parse error.
int read_init_data(APP_INIT_DATA& data, const char* log_prefix);
