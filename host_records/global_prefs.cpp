/*
 * Holds a host's computing preferences: reads them from XML, answers whether a time span suspends
 * work at a given moment, and writes them back in full or in part. parse resets the object and
 * then shares parse_override's tag loop, which hands each setting to parse_element, while
 * parse_override called directly keeps whatever the input does not mention. GLOBAL_PREFS_MASK
 * records which settings were really read, and write_subset uses such a mask to choose its lines.
 * Memory and VM limits are kept as fractions but travel as percentages in XML. Weekly hours sit in
 * a TIME_PREFS week span, which a present day span replaces for that weekday.
 */
#include "host_records/global_prefs.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host_records/xml_fields.h"
#include "platform/fs.h"
#include "util/error_codes.h"

namespace {

// Keeps the fraction of a second, because mod_time is a double and is compared with this value
// directly.
double now_epoch_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

// Both variants fill the caller's struct rather than a shared static one, and both report failure
// as false: localtime_s returns 0 on success, localtime_r returns null on failure.
bool local_time(time_t t, struct tm& out) {
#ifdef _WIN32
  return localtime_s(&out, &t) == 0;
#else
  return localtime_r(&t, &out) != nullptr;
#endif
}

}  // namespace

// Takes the hour as a fraction of the day, so 13.5 is half past one. The two hours bound the time
// when work may run, and the result is true outside them.
bool TIME_SPAN::suspended(double hour) const {
  double s = start_hour, e = end_hour;
  // Equal hours, including the cleared 0 and 0, and the full day 0 to 24 both mean no restriction.
  if (s == e || (s == 0 && e == 24)) return false;
  // The reversed full day, 24 to 0, is the notation for a span that never lets work run.
  if (s == 24 && e == 0) return true;
  // A span within one day: with 9 and 17, hour 8.9 and hour 17.1 are suspended, while 9.0 and 17.0
  // are not.
  if (s < e) return hour < s || hour > e;
  // A span across midnight: with 22 and 6, work runs from 22 through the night until 6, so hour 12
  // is suspended and hours 23 and 3 are not.
  return hour >= e && hour < s;
}

// Sorts the span by the same special cases as suspended, so the two must change together. The
// names speak of running, not suspending: TIME_SPAN_ALWAYS is the span that suspended answers
// false for at every hour.
int TIME_SPAN::type() const {
  if (start_hour == end_hour || (start_hour == 0 && end_hour == 24)) return TIME_SPAN_ALWAYS;
  if (start_hour == 24 && end_hour == 0) return TIME_SPAN_NEVER;
  return TIME_SPAN_RANGE;
}

// Zero hours mean no restriction, and with no day marked present each weekday falls back to the
// week span.
void TIME_PREFS::clear() {
  week = TIME_SPAN{false, 0, 0};
  for (TIME_SPAN& d : days) d = TIME_SPAN{false, 0, 0};
}

// Expects seconds since the epoch and judges them in the host's local time zone.
bool TIME_PREFS::suspended(double t) const {
  struct tm tm;
  // When the time cannot be converted there is no weekday to look up, so the week span is judged
  // as if it were midnight.
  if (!local_time((time_t)t, tm)) return week.suspended(0);
  // For 13:30:00 this gives (0 + 1800 + 46800) / 3600 = 13.5.
  double hour = (tm.tm_sec + 60.0 * tm.tm_min + 3600.0 * tm.tm_hour) / 3600;
  // A present day span replaces the week span entirely; the two are not combined. Day 0 is Sunday,
  // as in tm_wday, and day_of_week in the XML uses the same index.
  const TIME_SPAN& span =
      (tm.tm_wday >= 0 && tm.tm_wday <= 6 && days[tm.tm_wday].present) ? days[tm.tm_wday] : week;
  return span.suspended(hour);
}

void GLOBAL_PREFS_MASK::clear() { memset(flags, 0, sizeof flags); }

// Selects everything except suspend_cpu_usage, so write_subset with this mask leaves that one line
// out.
void GLOBAL_PREFS_MASK::set_all() {
  memset(flags, 1, sizeof flags);
  flags[GP_SUSPEND_CPU_USAGE] = 0;
}

bool GLOBAL_PREFS_MASK::are_any_set() const {
  for (unsigned char f : flags)
    if (f) return true;
  return false;
}

// Assigns every setting as well as the source strings and both sets of time spans, so nothing from
// an earlier read survives. A new setting needs its default here, since init and a matching venue
// both rely on this for their reset.
void GLOBAL_PREFS::defaults() {
  mod_time = 0;
  battery_charge_min_pct = 90;
  battery_max_temperature = 40;
  confirm_before_connecting = true;
  cpu_scheduling_period_minutes = 60;
  cpu_times.clear();
  cpu_usage_limit = 100;
  daily_xfer_limit_mb = 0;
  daily_xfer_period_days = 0;
  disk_interval = 60;
  disk_max_used_gb = 0;
  disk_max_used_pct = 90;
  disk_min_free_gb = 0.1;
  dont_verify_images = false;
  hangup_if_dialed = false;
  idle_time_to_run = 3;
  leave_apps_in_memory = false;
  max_bytes_sec_down = 0;
  max_bytes_sec_up = 0;
  max_cpus = 0;
  max_ncpus_pct = 0;
  net_times.clear();
  network_wifi_only = false;
  // The RAM and VM limits are fractions here: 0.5 is what the XML carries as 50 percent.
  ram_max_used_busy_frac = 0.5;
  ram_max_used_idle_frac = 0.9;
  run_gpu_if_user_active = false;
  run_if_user_active = true;
  run_on_batteries = true;
  suspend_cpu_usage = 25;
  suspend_if_no_recent_input = 0;
  vm_max_used_frac = 0.75;
  work_buf_additional_days = 0.5;
  work_buf_min_days = 0.1;
  source_project[0] = 0;
  source_scheduler[0] = 0;
  host_specific = false;
  override_file_present = false;
}

void GLOBAL_PREFS::init() {
  defaults();
  mod_time = 0;
  source_project[0] = 0;
  source_scheduler[0] = 0;
  host_specific = false;
}

// Sets the values that flags take when a preferences document omits them, which differ from
// defaults in places: run_if_user_active is true there but false here. It must therefore run after
// defaults. network_wifi_only is the exception that becomes true, and run_gpu_if_user_active is
// left at its default.
void GLOBAL_PREFS::clear_bools() {
  run_on_batteries = false;
  run_if_user_active = false;
  leave_apps_in_memory = false;
  confirm_before_connecting = false;
  hangup_if_dialed = false;
  dont_verify_images = false;
  network_wifi_only = true;
}

// Reads a complete document: absent numbers get their defaults and absent flags the values from
// clear_bools. Previous contents are lost even if the parse then fails.
int GLOBAL_PREFS::parse(XML_READER& xp, const char* host_venue, bool& found_venue,
                        GLOBAL_PREFS_MASK& mask) {
  init();
  clear_bools();
  return parse_override(xp, host_venue, found_venue, mask);
}

// Lays the document over the current values, so settings it does not mention stay as they were;
// only the mask and found_venue start afresh. host_venue must be a valid string, since it goes to
// strcmp. Settings stored before an error remain stored.
int GLOBAL_PREFS::parse_override(XML_READER& xp, const char* host_venue, bool& found_venue,
                                 GLOBAL_PREFS_MASK& mask) {
  char attrs[256];
  bool in_venue = false, in_correct_venue = false;
  found_venue = false;
  mask.clear();
  while (!next_record_tag(xp, attrs, sizeof attrs)) {
    if (!xp.is_tag) continue;
    // The opening tag is optional here, so a caller may already have consumed it.
    if (xp.tag_is("global_preferences")) continue;
    if (xp.tag_is("/global_preferences")) return 0;
    if (in_venue) {
      if (xp.tag_is("/venue")) {
        // The matching venue ends the parse at once, so general settings or other venues later in
        // the document cannot overwrite it. The rest of the input stays unread.
        if (in_correct_venue) return 0;
        in_venue = false;
        continue;
      }
      // Inside another venue each tag is passed over until its closing tag, so none of its
      // settings reach the object.
      if (!in_correct_venue) continue;
    } else if (strstr(xp.parsed_tag, "venue")) {
      char name[256];
      find_attr(attrs, "name", name, sizeof name);
      in_venue = true;
      in_correct_venue = !strcmp(name, host_venue);
      // A matching venue stands alone rather than adding to the general settings: everything read
      // so far is reset, and the mask is cleared so that it lists only what the venue itself sets.
      if (in_correct_venue) {
        defaults();
        clear_bools();
        mask.clear();
        found_venue = true;
      }
      continue;
    }
    parse_element(xp, mask);
  }
  // The input ended before a closing global_preferences tag or the end of the matching venue.
  return ERR_XML_PARSE;
}

// Tries the tag against each group in turn and returns once one claims it. A mask flag is set only
// when a value was read and accepted, so an unreadable one changes neither field nor flag.
void GLOBAL_PREFS::parse_element(XML_READER& xp, GLOBAL_PREFS_MASK& mask) {
  struct DOUBLE_FIELD { const char* name; double* field; int flag; };
  struct BOOL_FIELD { const char* name; bool* field; int flag; };
  // Values stored exactly as read, with no range check.
  const DOUBLE_FIELD plain[] = {
      {"battery_charge_min_pct", &battery_charge_min_pct, GP_BATTERY_CHARGE_MIN_PCT},
      {"battery_max_temperature", &battery_max_temperature, GP_BATTERY_MAX_TEMPERATURE},
      {"idle_time_to_run", &idle_time_to_run, GP_IDLE_TIME_TO_RUN},
      {"suspend_if_no_recent_input", &suspend_if_no_recent_input, GP_SUSPEND_IF_NO_RECENT_INPUT},
      {"suspend_cpu_usage", &suspend_cpu_usage, GP_SUSPEND_CPU_USAGE},
      {"start_hour", &cpu_times.week.start_hour, GP_START_HOUR},
      {"end_hour", &cpu_times.week.end_hour, GP_END_HOUR},
      {"net_start_hour", &net_times.week.start_hour, GP_NET_START_HOUR},
      {"net_end_hour", &net_times.week.end_hour, GP_NET_END_HOUR},
      {"disk_max_used_gb", &disk_max_used_gb, GP_DISK_MAX_USED_GB},
      {"disk_max_used_pct", &disk_max_used_pct, GP_DISK_MAX_USED_PCT},
      {"disk_min_free_gb", &disk_min_free_gb, GP_DISK_MIN_FREE_GB},
  };
  // Values where anything below zero is stored as 0, still counting as set in the mask.
  const DOUBLE_FIELD non_negative[] = {
      {"work_buf_min_days", &work_buf_min_days, GP_WORK_BUF_MIN_DAYS},
      {"work_buf_additional_days", &work_buf_additional_days, GP_WORK_BUF_ADDITIONAL_DAYS},
      {"disk_interval", &disk_interval, GP_DISK_INTERVAL},
      {"max_bytes_sec_up", &max_bytes_sec_up, GP_MAX_BYTES_SEC_UP},
      {"max_bytes_sec_down", &max_bytes_sec_down, GP_MAX_BYTES_SEC_DOWN},
  };
  // host_specific describes the document rather than a preference, so its flag is -1 and the mask
  // does not record it.
  const BOOL_FIELD bools[] = {
      {"run_on_batteries", &run_on_batteries, GP_RUN_ON_BATTERIES},
      {"run_if_user_active", &run_if_user_active, GP_RUN_IF_USER_ACTIVE},
      {"run_gpu_if_user_active", &run_gpu_if_user_active, GP_RUN_GPU_IF_USER_ACTIVE},
      {"leave_apps_in_memory", &leave_apps_in_memory, GP_LEAVE_APPS_IN_MEMORY},
      {"confirm_before_connecting", &confirm_before_connecting, GP_CONFIRM_BEFORE_CONNECTING},
      {"hangup_if_dialed", &hangup_if_dialed, GP_HANGUP_IF_DIALED},
      {"dont_verify_images", &dont_verify_images, GP_DONT_VERIFY_IMAGES},
      {"network_wifi_only", &network_wifi_only, GP_NETWORK_WIFI_ONLY},
      {"host_specific", &host_specific, -1},
  };
  double d;
  int n;
  bool b;
  // The source strings are copied into fixed arrays, hence the sizes passed along, and have no
  // mask flag.
  if (is_element(xp, "source_project")) {
    take_text(xp, {{"source_project", source_project, sizeof source_project}});
    return;
  }
  if (is_element(xp, "source_scheduler")) {
    take_text(xp, {{"source_scheduler", source_scheduler, sizeof source_scheduler}});
    return;
  }
  if (is_element(xp, "mod_time")) {
    if (xp.read_double("mod_time", d)) {
      double now = now_epoch_seconds();
      // A time ahead of this host's clock is pulled back to now, so a wrong clock elsewhere cannot
      // leave a modification time in the future.
      mod_time = d > now ? now : d;
    }
    return;
  }
  for (const DOUBLE_FIELD& f : plain) {
    if (!is_element(xp, f.name)) continue;
    if (xp.read_double(f.name, d)) {
      *f.field = d;
      mask.flags[f.flag] = 1;
    }
    return;
  }
  for (const BOOL_FIELD& f : bools) {
    if (!is_element(xp, f.name)) continue;
    if (xp.read_bool(f.name, b)) {
      *f.field = b;
      if (f.flag >= 0) mask.flags[f.flag] = 1;
    }
    return;
  }
  for (const DOUBLE_FIELD& f : non_negative) {
    if (!is_element(xp, f.name)) continue;
    if (xp.read_double(f.name, d)) {
      *f.field = d < 0 ? 0 : d;
      mask.flags[f.flag] = 1;
    }
    return;
  }
  if (is_element(xp, "max_cpus")) {
    if (xp.read_int("max_cpus", n)) {
      max_cpus = n < 0 ? 0 : n;
      mask.flags[GP_MAX_CPUS] = 1;
    }
    return;
  }
  if (is_element(xp, "max_ncpus_pct")) {
    if (xp.read_double("max_ncpus_pct", d)) {
      // Clamped to 0 through 100, so 150 becomes 100 and -5 becomes 0.
      max_ncpus_pct = d < 0 ? 0 : d > 100 ? 100 : d;
      mask.flags[GP_MAX_NCPUS_PCT] = 1;
    }
    return;
  }
  if (is_element(xp, "cpu_scheduling_period_minutes")) {
    if (xp.read_double("cpu_scheduling_period_minutes", d)) {
      // Zero, negative and vanishingly small periods become 60 minutes, the same as the default.
      cpu_scheduling_period_minutes = d < 0.0001 ? 60 : d;
      mask.flags[GP_CPU_SCHEDULING_PERIOD_MINUTES] = 1;
    }
    return;
  }
  if (is_element(xp, "vm_max_used_pct")) {
    if (xp.read_double("vm_max_used_pct", d)) {
      // 75 in the document becomes 0.75; both writers multiply by 100 to undo this.
      vm_max_used_frac = d / 100;
      mask.flags[GP_VM_MAX_USED_PCT] = 1;
    }
    return;
  }
  if (is_element(xp, "ram_max_used_busy_pct")) {
    if (xp.read_double("ram_max_used_busy_pct", d)) {
      // A percentage of 0 is read as 100, giving a fraction of 1.0 rather than no memory at all;
      // 50 gives 0.5.
      ram_max_used_busy_frac = (d == 0 ? 100 : d) / 100;
      mask.flags[GP_RAM_MAX_USED_BUSY_PCT] = 1;
    }
    return;
  }
  if (is_element(xp, "ram_max_used_idle_pct")) {
    if (xp.read_double("ram_max_used_idle_pct", d)) {
      ram_max_used_idle_frac = (d == 0 ? 100 : d) / 100;
      mask.flags[GP_RAM_MAX_USED_IDLE_PCT] = 1;
    }
    return;
  }
  if (is_element(xp, "cpu_usage_limit")) {
    // An out-of-range limit is ignored rather than clamped: 0 or 120 leaves the earlier value and
    // the flag alone.
    if (xp.read_double("cpu_usage_limit", d) && d > 0 && d <= 100) {
      cpu_usage_limit = d;
      mask.flags[GP_CPU_USAGE_LIMIT] = 1;
    }
    return;
  }
  if (is_element(xp, "daily_xfer_limit_mb")) {
    // Negative limits are ignored here, unlike the group above that turns them into 0.
    if (xp.read_double("daily_xfer_limit_mb", d) && d >= 0) {
      daily_xfer_limit_mb = d;
      mask.flags[GP_DAILY_XFER_LIMIT_MB] = 1;
    }
    return;
  }
  if (is_element(xp, "daily_xfer_period_days")) {
    if (xp.read_int("daily_xfer_period_days", n) && n >= 0) {
      daily_xfer_period_days = n;
      mask.flags[GP_DAILY_XFER_PERIOD_DAYS] = 1;
    }
    return;
  }
  if (xp.tag_is("day_prefs")) {
    // The result is not used: a day block without a valid day is dropped and the rest of the
    // document is still read.
    parse_day(xp);
    return;
  }
  // Elements not listed above end up here, among them override_file_present, which write puts out
  // but which is not read back.
  xp.skip_element(false, "GLOBAL_PREFS::parse_override");
}

// Gathers one day's hours in local spans and stores them only at the closing tag, because
// day_of_week may come after the hours. An error therefore leaves the stored days untouched. CPU
// and network hours are independent, and a repeated day replaces the earlier span of the same
// kind.
int GLOBAL_PREFS::parse_day(XML_READER& xp) {
  int day = -1;
  bool has_cpu = false, has_net = false;
  // A bound that is not given stays 0: start_hour 9 alone makes the span 9 to 0, which runs from
  // nine until midnight.
  TIME_SPAN cpu{true, 0, 0}, net{true, 0, 0};
  while (!next_record_tag(xp, nullptr, 0, "GLOBAL_PREFS::parse_day")) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/day_prefs")) {
      // day is still -1 when no day_of_week was read, so a missing day fails the same check as one
      // beyond 6.
      if (day < 0 || day > 6) return ERR_XML_PARSE;
      if (has_cpu) cpu_times.days[day] = cpu;
      if (has_net) net_times.days[day] = net;
      return 0;
    }
    if (xp.read_int("day_of_week", day)) continue;
    if (xp.read_double("start_hour", cpu.start_hour)) { has_cpu = true; continue; }
    if (xp.read_double("end_hour", cpu.end_hour)) { has_cpu = true; continue; }
    if (xp.read_double("net_start_hour", net.start_hour)) { has_net = true; continue; }
    if (xp.read_double("net_end_hour", net.end_hour)) { has_net = true; continue; }
    if (is_element(xp, "day_of_week") || is_element(xp, "start_hour") ||
        is_element(xp, "end_hour") || is_element(xp, "net_start_hour") ||
        is_element(xp, "net_end_hour")) {
      continue;  // a value that did not read; already consumed
    }
    xp.skip_element(true, "GLOBAL_PREFS::parse_day");
  }
  return ERR_XML_PARSE;
}

// If the file cannot be opened, neither the object nor found_venue is touched. Otherwise the
// object is reset and read by parse, and the mask is discarded.
int GLOBAL_PREFS::parse_file(const char* path, const char* host_venue, bool& found_venue) {
  FILE* f = os_fopen(path, "r");
  if (!f) return ERR_FOPEN;
  CHAR_SOURCE src;
  src.attach_file(f);
  XML_READER xp(&src);
  GLOBAL_PREFS_MASK mask;
  int rc = parse(xp, host_venue, found_venue, mask);
  fclose(f);
  return rc;
}

// Writes the full document with its settings in the units parse_element expects. The escaped
// project name is a temporary that lives until the end of the printf call, so its text must not be
// kept beyond it.
int GLOBAL_PREFS::write(CHAR_SOURCE& out) const {
  out.printf(
      "<global_preferences>\n"
      "   <source_project>%s</source_project>\n"
      "   <mod_time>%f</mod_time>\n"
      "   <battery_charge_min_pct>%f</battery_charge_min_pct>\n"
      "   <battery_max_temperature>%f</battery_max_temperature>\n"
      "   <run_on_batteries>%d</run_on_batteries>\n"
      "   <run_if_user_active>%d</run_if_user_active>\n"
      "   <run_gpu_if_user_active>%d</run_gpu_if_user_active>\n"
      "   <suspend_if_no_recent_input>%f</suspend_if_no_recent_input>\n"
      "   <suspend_cpu_usage>%f</suspend_cpu_usage>\n"
      "   <start_hour>%f</start_hour>\n"
      "   <end_hour>%f</end_hour>\n"
      "   <net_start_hour>%f</net_start_hour>\n"
      "   <net_end_hour>%f</net_end_hour>\n"
      "   <leave_apps_in_memory>%d</leave_apps_in_memory>\n"
      "   <confirm_before_connecting>%d</confirm_before_connecting>\n"
      "   <hangup_if_dialed>%d</hangup_if_dialed>\n"
      "   <dont_verify_images>%d</dont_verify_images>\n"
      "   <work_buf_min_days>%f</work_buf_min_days>\n"
      "   <work_buf_additional_days>%f</work_buf_additional_days>\n"
      "   <max_ncpus_pct>%f</max_ncpus_pct>\n"
      "   <cpu_scheduling_period_minutes>%f</cpu_scheduling_period_minutes>\n"
      "   <disk_interval>%f</disk_interval>\n"
      "   <disk_max_used_gb>%f</disk_max_used_gb>\n"
      "   <disk_max_used_pct>%f</disk_max_used_pct>\n"
      "   <disk_min_free_gb>%f</disk_min_free_gb>\n"
      "   <vm_max_used_pct>%f</vm_max_used_pct>\n"
      "   <ram_max_used_busy_pct>%f</ram_max_used_busy_pct>\n"
      "   <ram_max_used_idle_pct>%f</ram_max_used_idle_pct>\n"
      "   <idle_time_to_run>%f</idle_time_to_run>\n"
      "   <max_bytes_sec_up>%f</max_bytes_sec_up>\n"
      "   <max_bytes_sec_down>%f</max_bytes_sec_down>\n"
      "   <cpu_usage_limit>%f</cpu_usage_limit>\n"
      "   <daily_xfer_limit_mb>%f</daily_xfer_limit_mb>\n"
      "   <daily_xfer_period_days>%d</daily_xfer_period_days>\n"
      "   <override_file_present>%d</override_file_present>\n"
      "   <network_wifi_only>%d</network_wifi_only>\n",
      ESCAPED(source_project).text, mod_time, battery_charge_min_pct, battery_max_temperature,
      run_on_batteries ? 1 : 0, run_if_user_active ? 1 : 0, run_gpu_if_user_active ? 1 : 0,
      suspend_if_no_recent_input, suspend_cpu_usage, cpu_times.week.start_hour,
      cpu_times.week.end_hour, net_times.week.start_hour, net_times.week.end_hour,
      leave_apps_in_memory ? 1 : 0, confirm_before_connecting ? 1 : 0, hangup_if_dialed ? 1 : 0,
      dont_verify_images ? 1 : 0, work_buf_min_days, work_buf_additional_days, max_ncpus_pct,
      cpu_scheduling_period_minutes, disk_interval, disk_max_used_gb, disk_max_used_pct,
      disk_min_free_gb, vm_max_used_frac * 100, ram_max_used_busy_frac * 100,
      ram_max_used_idle_frac * 100, idle_time_to_run, max_bytes_sec_up, max_bytes_sec_down,
      cpu_usage_limit, daily_xfer_limit_mb, daily_xfer_period_days,
      override_file_present ? 1 : 0, network_wifi_only ? 1 : 0);
  // Left out when 0, which is also the default, so reading the document back gives the same value.
  if (max_cpus) out.printf("   <max_cpus>%d</max_cpus>\n", max_cpus);
  write_days(out);
  out.printf("</global_preferences>\n");
  return 0;
}

// Writes only the settings flagged in the mask, and nothing at all, not even the enclosing tags,
// when no flag is set. Both cases return 0.
int GLOBAL_PREFS::write_subset(CHAR_SOURCE& out, const GLOBAL_PREFS_MASK& mask) const {
  if (!mask.are_any_set()) return 0;
  // kind: 'd' double, 'i' integer or boolean
  struct LINE { int flag; const char* name; char kind; double d; int i; };
  // Each row pairs a mask flag with its element name and current value. Names and units must match
  // parse_element, which is why the fractions are multiplied by 100. The unused one of the two
  // value columns is 0.
  const LINE lines[] = {
      {GP_RUN_ON_BATTERIES, "run_on_batteries", 'i', 0, run_on_batteries},
      {GP_RUN_IF_USER_ACTIVE, "run_if_user_active", 'i', 0, run_if_user_active},
      {GP_RUN_GPU_IF_USER_ACTIVE, "run_gpu_if_user_active", 'i', 0, run_gpu_if_user_active},
      {GP_IDLE_TIME_TO_RUN, "idle_time_to_run", 'd', idle_time_to_run, 0},
      {GP_SUSPEND_IF_NO_RECENT_INPUT, "suspend_if_no_recent_input", 'd',
       suspend_if_no_recent_input, 0},
      {GP_SUSPEND_CPU_USAGE, "suspend_cpu_usage", 'd', suspend_cpu_usage, 0},
      {GP_START_HOUR, "start_hour", 'd', cpu_times.week.start_hour, 0},
      {GP_END_HOUR, "end_hour", 'd', cpu_times.week.end_hour, 0},
      {GP_NET_START_HOUR, "net_start_hour", 'd', net_times.week.start_hour, 0},
      {GP_NET_END_HOUR, "net_end_hour", 'd', net_times.week.end_hour, 0},
      {GP_LEAVE_APPS_IN_MEMORY, "leave_apps_in_memory", 'i', 0, leave_apps_in_memory},
      {GP_BATTERY_CHARGE_MIN_PCT, "battery_charge_min_pct", 'd', battery_charge_min_pct, 0},
      {GP_BATTERY_MAX_TEMPERATURE, "battery_max_temperature", 'd', battery_max_temperature, 0},
      {GP_CONFIRM_BEFORE_CONNECTING, "confirm_before_connecting", 'i', 0,
       confirm_before_connecting},
      {GP_HANGUP_IF_DIALED, "hangup_if_dialed", 'i', 0, hangup_if_dialed},
      {GP_DONT_VERIFY_IMAGES, "dont_verify_images", 'i', 0, dont_verify_images},
      {GP_WORK_BUF_MIN_DAYS, "work_buf_min_days", 'd', work_buf_min_days, 0},
      {GP_WORK_BUF_ADDITIONAL_DAYS, "work_buf_additional_days", 'd', work_buf_additional_days, 0},
      {GP_MAX_NCPUS_PCT, "max_ncpus_pct", 'd', max_ncpus_pct, 0},
      {GP_MAX_CPUS, "max_cpus", 'i', 0, max_cpus},
      {GP_CPU_SCHEDULING_PERIOD_MINUTES, "cpu_scheduling_period_minutes", 'd',
       cpu_scheduling_period_minutes, 0},
      {GP_DISK_INTERVAL, "disk_interval", 'd', disk_interval, 0},
      {GP_DISK_MAX_USED_GB, "disk_max_used_gb", 'd', disk_max_used_gb, 0},
      {GP_DISK_MAX_USED_PCT, "disk_max_used_pct", 'd', disk_max_used_pct, 0},
      {GP_DISK_MIN_FREE_GB, "disk_min_free_gb", 'd', disk_min_free_gb, 0},
      {GP_VM_MAX_USED_PCT, "vm_max_used_pct", 'd', vm_max_used_frac * 100, 0},
      {GP_RAM_MAX_USED_BUSY_PCT, "ram_max_used_busy_pct", 'd', ram_max_used_busy_frac * 100, 0},
      {GP_RAM_MAX_USED_IDLE_PCT, "ram_max_used_idle_pct", 'd', ram_max_used_idle_frac * 100, 0},
      {GP_MAX_BYTES_SEC_UP, "max_bytes_sec_up", 'd', max_bytes_sec_up, 0},
      {GP_MAX_BYTES_SEC_DOWN, "max_bytes_sec_down", 'd', max_bytes_sec_down, 0},
      {GP_CPU_USAGE_LIMIT, "cpu_usage_limit", 'd', cpu_usage_limit, 0},
      {GP_DAILY_XFER_LIMIT_MB, "daily_xfer_limit_mb", 'd', daily_xfer_limit_mb, 0},
      {GP_DAILY_XFER_PERIOD_DAYS, "daily_xfer_period_days", 'i', 0, daily_xfer_period_days},
      {GP_NETWORK_WIFI_ONLY, "network_wifi_only", 'i', 0, network_wifi_only},
  };
  out.printf("<global_preferences>\n");
  for (const LINE& l : lines) {
    if (!mask.flags[l.flag]) continue;
    // The kind selects both the format and the column; the two must agree, since printf does not
    // convert a double for %d.
    if (l.kind == 'd') {
      out.printf("   <%s>%f</%s>\n", l.name, l.d, l.name);
    } else {
      out.printf("   <%s>%d</%s>\n", l.name, l.i, l.name);
    }
  }
  // Day spans have no mask flag, so days marked present go out alongside the selected settings.
  write_days(out);
  out.printf("</global_preferences>\n");
  return 0;
}

// Writes one block for each day with a CPU or network span, in the form parse_day reads. Only the
// kinds present are written, so the other keeps falling back to the week span after a reload.
// Hours are rounded to two decimals: 8.333 becomes 8.33.
void GLOBAL_PREFS::write_days(CHAR_SOURCE& out) const {
  for (int i = 0; i < 7; i++) {
    const TIME_SPAN& cpu = cpu_times.days[i];
    const TIME_SPAN& net = net_times.days[i];
    if (!cpu.present && !net.present) continue;
    out.printf("   <day_prefs>\n      <day_of_week>%d</day_of_week>\n", i);
    if (cpu.present) {
      out.printf("      <start_hour>%.02f</start_hour>\n      <end_hour>%.02f</end_hour>\n",
                 cpu.start_hour, cpu.end_hour);
    }
    if (net.present) {
      out.printf(
          "      <net_start_hour>%.02f</net_start_hour>\n      <net_end_hour>%.02f</net_end_hour>\n",
          net.start_hour, net.end_hour);
    }
    out.printf("   </day_prefs>\n");
  }
}
