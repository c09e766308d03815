// The computer owner's computing preferences as the client sends them: limits, buffers and
// time-of-day windows, with venue selection when several named sets are given.
#pragma once

#include "util/xml_reader.h"

enum {
  TIME_SPAN_ALWAYS = 7000,  // no restriction
  TIME_SPAN_NEVER = 7001,   // 24 to 0: never allowed
  TIME_SPAN_RANGE = 7002,
};

struct TIME_SPAN {
  bool present;  // only for the per-day entries
  double start_hour;
  double end_hour;

  bool suspended(double hour) const;  // whether the window forbids activity at this hour
  int type() const;                   // TIME_SPAN_*
};

struct TIME_PREFS {
  TIME_SPAN week;     // every day, unless the day has its own
  TIME_SPAN days[7];  // 0 = Sunday

  void clear();
  bool suspended(double t) const;  // t: seconds since 1970, judged in local time
};

// One flag per preference element, in the alphabetical order of the element names.
enum GLOBAL_PREFS_FLAG {
  GP_BATTERY_CHARGE_MIN_PCT, GP_BATTERY_MAX_TEMPERATURE, GP_CONFIRM_BEFORE_CONNECTING,
  GP_CPU_SCHEDULING_PERIOD_MINUTES, GP_CPU_USAGE_LIMIT, GP_DAILY_XFER_LIMIT_MB,
  GP_DAILY_XFER_PERIOD_DAYS, GP_DISK_INTERVAL, GP_DISK_MAX_USED_GB, GP_DISK_MAX_USED_PCT,
  GP_DISK_MIN_FREE_GB, GP_DONT_VERIFY_IMAGES, GP_END_HOUR, GP_HANGUP_IF_DIALED,
  GP_IDLE_TIME_TO_RUN, GP_LEAVE_APPS_IN_MEMORY, GP_MAX_BYTES_SEC_DOWN, GP_MAX_BYTES_SEC_UP,
  GP_MAX_CPUS, GP_MAX_NCPUS_PCT, GP_NET_END_HOUR, GP_NET_START_HOUR, GP_NETWORK_WIFI_ONLY,
  GP_RAM_MAX_USED_BUSY_PCT, GP_RAM_MAX_USED_IDLE_PCT, GP_RUN_IF_USER_ACTIVE,
  GP_RUN_GPU_IF_USER_ACTIVE, GP_RUN_ON_BATTERIES, GP_START_HOUR, GP_SUSPEND_CPU_USAGE,
  GP_SUSPEND_IF_NO_RECENT_INPUT, GP_VM_MAX_USED_PCT, GP_WORK_BUF_ADDITIONAL_DAYS,
  GP_WORK_BUF_MIN_DAYS,
  GP_NFLAGS
};

struct GLOBAL_PREFS_MASK {
  unsigned char flags[GP_NFLAGS];

  void clear();
  void set_all();  // every flag but suspend_cpu_usage
  bool are_any_set() const;
};

struct GLOBAL_PREFS {
  double mod_time;
  double battery_charge_min_pct;
  double battery_max_temperature;
  bool confirm_before_connecting;
  double cpu_scheduling_period_minutes;
  TIME_PREFS cpu_times;
  double cpu_usage_limit;
  double daily_xfer_limit_mb;
  int daily_xfer_period_days;
  double disk_interval;
  double disk_max_used_gb;
  double disk_max_used_pct;
  double disk_min_free_gb;
  bool dont_verify_images;
  bool hangup_if_dialed;
  double idle_time_to_run;
  bool leave_apps_in_memory;
  double max_bytes_sec_down;
  double max_bytes_sec_up;
  int max_cpus;
  double max_ncpus_pct;
  TIME_PREFS net_times;
  bool network_wifi_only;
  double ram_max_used_busy_frac;
  double ram_max_used_idle_frac;
  bool run_gpu_if_user_active;
  bool run_if_user_active;
  bool run_on_batteries;
  double suspend_cpu_usage;
  double suspend_if_no_recent_input;
  double vm_max_used_frac;
  double work_buf_additional_days;
  double work_buf_min_days;
  char source_project[256];
  char source_scheduler[256];
  bool host_specific;
  bool override_file_present;  // written, never parsed

  GLOBAL_PREFS() { init(); }
  void defaults();
  void init();
  void clear_bools();
  // 0, or -112 when the input ends before the element does.
  int parse(XML_READER& xp, const char* host_venue, bool& found_venue, GLOBAL_PREFS_MASK& mask);
  int parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                     GLOBAL_PREFS_MASK& mask);
  int parse_day(XML_READER& xp);
  // 0, -108 when the file cannot be opened, or the parse result.
  int parse_file(const char* path, const char* host_venue, bool& found_venue);
  int write(CHAR_SOURCE& out) const;
  int write_subset(CHAR_SOURCE& out, const GLOBAL_PREFS_MASK& mask) const;

 private:
  void parse_element(XML_READER& xp, GLOBAL_PREFS_MASK& mask);
  void write_days(CHAR_SOURCE& out) const;
};
