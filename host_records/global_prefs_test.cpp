/*
 * Checks the preference record by running small XML texts through the parser and comparing fields,
 * mask flags and result codes. Shared helpers wrap a body in the outer element, parse it into one
 * result struct, count flags and return what the writer produced. Other tests pin the written text
 * exactly, send a record through writing and parsing, or call the time windows directly with
 * chosen hours and dates. Only the ParseFile test touches the disk.
 */
#include "host_records/global_prefs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "util/error_codes.h"

namespace {

// Everything one parse yields, returned by value. The mask has no initial value of its own and
// relies on parse clearing it.
struct PARSED {
  GLOBAL_PREFS prefs;
  GLOBAL_PREFS_MASK mask;
  bool found_venue = false;
  int rc = 0;
};

// The source is attached to the caller's text, which outlives the parse. The returned record keeps
// its strings in its own arrays, so it does not depend on that text afterwards.
PARSED parse_text(const std::string& text, const char* venue = "") {
  PARSED p;
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  p.rc = p.prefs.parse(xp, venue, p.found_venue, p.mask);
  return p;
}

std::string prefs(const std::string& body) {
  return "<global_preferences>\n" + body + "</global_preferences>\n";
}

// Adding the bytes counts the flags only because each one is 0 or 1. Tests use the total to show
// that no other flag was raised.
int flags_set(const GLOBAL_PREFS_MASK& m) {
  int n = 0;
  for (unsigned char f : m.flags) n += f;
  return n;
}

// The buffer is turned into a string as far as its terminator, so it has to be large enough for a
// whole record with its day entries.
std::string write_text(const GLOBAL_PREFS& p) {
  char buf[8192];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  p.write(out);
  return buf;
}

}  // namespace

// Separates the two sources of starting values. run_if_user_active is true in the defaults yet
// false here because parse clears it, and network_wifi_only is on although no element set it,
// while the numbers keep their defaults.
TEST(GlobalPrefs, OneBooleanLeavesClearedBoolsAndDefaults) {
  PARSED p = parse_text(prefs("<run_on_batteries>1</run_on_batteries>\n"));
  ASSERT_EQ(0, p.rc);
  EXPECT_TRUE(p.prefs.run_on_batteries);
  EXPECT_FALSE(p.prefs.run_if_user_active);
  EXPECT_FALSE(p.prefs.confirm_before_connecting);
  EXPECT_TRUE(p.prefs.network_wifi_only);
  EXPECT_DOUBLE_EQ(100, p.prefs.cpu_usage_limit);
  EXPECT_DOUBLE_EQ(0.75, p.prefs.vm_max_used_frac);
  EXPECT_DOUBLE_EQ(60, p.prefs.cpu_scheduling_period_minutes);
  EXPECT_EQ(1, p.mask.flags[GP_RUN_ON_BATTERIES]);
  // Pins the numeric place of the flag as well as its name, so inserting an enumerator earlier in
  // the list fails here.
  EXPECT_EQ(1, p.mask.flags[27]);
  EXPECT_EQ(1, flags_set(p.mask));
}

// Each row parses a single element and states the stored value and whether its flag is raised. The
// flag matters where the value proves nothing: -5 for max_ncpus_pct ends at 0, which is also the
// default, and only the raised flag shows it was clamped and not refused.
TEST(GlobalPrefs, ClampsDivisionsAndRefusals) {
  struct CASE {
    const char* element;
    // A pointer to member lets one loop check different double fields; integer fields cannot go
    // through it and are checked after the loop.
    double GLOBAL_PREFS::*field;
    double expected;
    int flag;
    bool flagged;
  } cases[] = {
      {"<max_ncpus_pct>150</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 100, GP_MAX_NCPUS_PCT, true},
      {"<max_ncpus_pct>-5</max_ncpus_pct>", &GLOBAL_PREFS::max_ncpus_pct, 0, GP_MAX_NCPUS_PCT, true},
      {"<cpu_usage_limit>0</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100, GP_CPU_USAGE_LIMIT, false},
      {"<cpu_usage_limit>101</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 100, GP_CPU_USAGE_LIMIT, false},
      {"<cpu_usage_limit>40</cpu_usage_limit>", &GLOBAL_PREFS::cpu_usage_limit, 40, GP_CPU_USAGE_LIMIT, true},
      {"<ram_max_used_busy_pct>0</ram_max_used_busy_pct>", &GLOBAL_PREFS::ram_max_used_busy_frac, 1, GP_RAM_MAX_USED_BUSY_PCT, true},
      {"<ram_max_used_idle_pct>30</ram_max_used_idle_pct>", &GLOBAL_PREFS::ram_max_used_idle_frac, 0.3, GP_RAM_MAX_USED_IDLE_PCT, true},
      {"<vm_max_used_pct>0</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_frac, 0, GP_VM_MAX_USED_PCT, true},
      {"<vm_max_used_pct>50</vm_max_used_pct>", &GLOBAL_PREFS::vm_max_used_frac, 0.5, GP_VM_MAX_USED_PCT, true},
      {"<cpu_scheduling_period_minutes>0</cpu_scheduling_period_minutes>", &GLOBAL_PREFS::cpu_scheduling_period_minutes, 60, GP_CPU_SCHEDULING_PERIOD_MINUTES, true},
      {"<cpu_scheduling_period_minutes>5</cpu_scheduling_period_minutes>", &GLOBAL_PREFS::cpu_scheduling_period_minutes, 5, GP_CPU_SCHEDULING_PERIOD_MINUTES, true},
      {"<work_buf_min_days>-1</work_buf_min_days>", &GLOBAL_PREFS::work_buf_min_days, 0, GP_WORK_BUF_MIN_DAYS, true},
      {"<disk_interval>-3</disk_interval>", &GLOBAL_PREFS::disk_interval, 0, GP_DISK_INTERVAL, true},
      {"<daily_xfer_limit_mb>-2</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 0, GP_DAILY_XFER_LIMIT_MB, false},
      {"<daily_xfer_limit_mb>7</daily_xfer_limit_mb>", &GLOBAL_PREFS::daily_xfer_limit_mb, 7, GP_DAILY_XFER_LIMIT_MB, true},
      {"<suspend_if_no_recent_input>-4</suspend_if_no_recent_input>", &GLOBAL_PREFS::suspend_if_no_recent_input, -4, GP_SUSPEND_IF_NO_RECENT_INPUT, true},
      {"<disk_max_used_pct>abc</disk_max_used_pct>", &GLOBAL_PREFS::disk_max_used_pct, 90, GP_DISK_MAX_USED_PCT, false},
  };
  for (const CASE& c : cases) {
    // A fresh record for each row, so no value or flag carries over from the row before.
    PARSED p = parse_text(prefs(c.element));
    ASSERT_EQ(0, p.rc) << c.element;
    EXPECT_DOUBLE_EQ(c.expected, p.prefs.*c.field) << c.element;
    EXPECT_EQ(c.flagged ? 1 : 0, p.mask.flags[c.flag]) << c.element;
  }
  // Both fields end at 0, but by different routes: max_cpus clamps -3 and raises its flag, while
  // daily_xfer_period_days refuses -1 and keeps its default without one.
  PARSED p = parse_text(prefs("<max_cpus>-3</max_cpus><daily_xfer_period_days>-1</daily_xfer_period_days>"));
  EXPECT_EQ(0, p.prefs.max_cpus);
  EXPECT_EQ(1, p.mask.flags[GP_MAX_CPUS]);
  EXPECT_EQ(0, p.prefs.daily_xfer_period_days);
  EXPECT_EQ(0, p.mask.flags[GP_DAILY_XFER_PERIOD_DAYS]);
}

// Hours outside a day_prefs block belong to the week span, and each of the four elements raises a
// flag of its own.
TEST(GlobalPrefs, HoursGoToTheWeekSpans) {
  PARSED p = parse_text(prefs("<start_hour>8.5</start_hour><end_hour>17</end_hour>"
                              "<net_start_hour>1</net_start_hour><net_end_hour>2</net_end_hour>"));
  EXPECT_DOUBLE_EQ(8.5, p.prefs.cpu_times.week.start_hour);
  EXPECT_DOUBLE_EQ(17, p.prefs.cpu_times.week.end_hour);
  EXPECT_DOUBLE_EQ(1, p.prefs.net_times.week.start_hour);
  EXPECT_DOUBLE_EQ(2, p.prefs.net_times.week.end_hour);
  EXPECT_EQ(4, flags_set(p.mask));
}

// One text is read under two venue names. It has a value before the venues, one in each venue and
// one after them, so each check shows which parts were read.
TEST(GlobalPrefs, MatchingVenueReplacesEarlierValuesAndEndsTheParse) {
  std::string text = prefs(
      "<cpu_usage_limit>30</cpu_usage_limit>\n"
      "<venue name=\"work\">\n<max_ncpus_pct>10</max_ncpus_pct>\n</venue>\n"
      "<venue name=\"home\">\n<disk_interval>5</disk_interval>\n</venue>\n"
      "<idle_time_to_run>99</idle_time_to_run>\n");
  PARSED home = parse_text(text, "home");
  ASSERT_EQ(0, home.rc);
  EXPECT_TRUE(home.found_venue);
  EXPECT_DOUBLE_EQ(100, home.prefs.cpu_usage_limit);  // replaced by the defaults
  EXPECT_DOUBLE_EQ(0, home.prefs.max_ncpus_pct);      // the work venue was skipped
  EXPECT_DOUBLE_EQ(5, home.prefs.disk_interval);
  EXPECT_DOUBLE_EQ(3, home.prefs.idle_time_to_run);   // after the venue: not read
  // The flag raised by cpu_usage_limit before the venue is gone too, because the mask is cleared
  // along with the values.
  EXPECT_EQ(1, flags_set(home.mask));
  EXPECT_EQ(1, home.mask.flags[GP_DISK_INTERVAL]);

  // With no venue of that name both blocks are passed over, so the values before and after them
  // apply and disk_interval stays at its default of 60.
  PARSED none = parse_text(text, "school");
  ASSERT_EQ(0, none.rc);
  EXPECT_FALSE(none.found_venue);
  EXPECT_DOUBLE_EQ(30, none.prefs.cpu_usage_limit);
  EXPECT_DOUBLE_EQ(0, none.prefs.max_ncpus_pct);
  EXPECT_DOUBLE_EQ(60, none.prefs.disk_interval);
  EXPECT_DOUBLE_EQ(99, none.prefs.idle_time_to_run);
}

// Three entries cover a day out of range, a cpu window holding an unknown element, and a day with
// net hours only. The max_cpus element at the end shows where reading continued.
TEST(GlobalPrefs, DayPrefsAreStoredAndBadDaysIgnored) {
  PARSED p = parse_text(prefs(
      "<day_prefs><day_of_week>7</day_of_week><start_hour>1</start_hour></day_prefs>\n"
      "<day_prefs><day_of_week>2</day_of_week><start_hour>22</start_hour>"
      "<end_hour>6</end_hour><bogus>1</bogus></day_prefs>\n"
      "<day_prefs><day_of_week>0</day_of_week><net_start_hour>3</net_start_hour>"
      "<net_end_hour>4</net_end_hour></day_prefs>\n"
      "<max_cpus>2</max_cpus>\n"));
  ASSERT_EQ(0, p.rc);
  EXPECT_EQ(2, p.prefs.max_cpus);  // the parse went on after the day 7 entry
  // Goes through all seven days so that a span stored under a wrong index, or for the wrong kind,
  // is noticed.
  for (int d = 0; d < 7; d++) {
    EXPECT_EQ(d == 2, p.prefs.cpu_times.days[d].present) << d;
    EXPECT_EQ(d == 0, p.prefs.net_times.days[d].present) << d;
  }
  EXPECT_DOUBLE_EQ(22, p.prefs.cpu_times.days[2].start_hour);
  EXPECT_DOUBLE_EQ(6, p.prefs.cpu_times.days[2].end_hour);
  EXPECT_DOUBLE_EQ(4, p.prefs.net_times.days[0].end_hour);
  // Hours inside a day entry share their element names with the week hours but do not raise the
  // week flags.
  EXPECT_FALSE(p.mask.flags[GP_START_HOUR]);
}

// The clock is read after the parse and in whole seconds, so a mod_time of 100.9 may meet a now of
// 100. The margin of 2 above allows for that, and the 60 below for a slow run.
TEST(GlobalPrefs, FutureModTimeBecomesNow) {
  PARSED p = parse_text(prefs("<mod_time>99999999999</mod_time>"));
  double now = (double)time(nullptr);
  EXPECT_LE(p.prefs.mod_time, now + 2);
  EXPECT_GE(p.prefs.mod_time, now - 60);
  PARSED q = parse_text(prefs("<mod_time>1000</mod_time>"));
  EXPECT_DOUBLE_EQ(1000, q.prefs.mod_time);
}

TEST(GlobalPrefs, BadInputIsBounded) {
  EXPECT_EQ(ERR_XML_PARSE, parse_text("<global_preferences><disk_interval>5</disk_interval>").rc);
  // The input ends inside the day block. parse_element ignores what parse_day returns, so the
  // error seen here comes from the outer loop meeting the same end of input.
  EXPECT_EQ(ERR_XML_PARSE,
            parse_text("<global_preferences><day_prefs><day_of_week>1</day_of_week>").rc);
  // 300 characters do not fit the 256-byte field. The short value comes first, so the check can
  // tell a dropped value from a truncated or emptied one.
  std::string long_text(300, 'p');
  PARSED p = parse_text(prefs("<source_project>x</source_project><source_project>" + long_text +
                              "</source_project><max_cpus>3</max_cpus>"));
  EXPECT_EQ(0, p.rc);
  EXPECT_STREQ("x", p.prefs.source_project);  // the over-long value is dropped whole
  EXPECT_EQ(3, p.prefs.max_cpus);
  // The nested max_cpus belongs to the unknown element and is skipped with it; a flag count of 1
  // shows that only the outer one was read.
  PARSED q = parse_text(prefs("<unknown><max_cpus>4</max_cpus></unknown><max_cpus>5</max_cpus>"));
  EXPECT_EQ(5, q.prefs.max_cpus);
  EXPECT_EQ(1, flags_set(q.mask));
}

// Several fields are moved off their defaults so that a lost element shows.
// confirm_before_connecting is a useful one: it is true in the defaults but cleared at the start
// of a parse, so it comes back true only if it was written.
TEST(GlobalPrefs, WriteThenParseGivesTheSameRecord) {
  GLOBAL_PREFS a;
  a.defaults();
  a.run_on_batteries = false;
  a.run_gpu_if_user_active = true;
  a.network_wifi_only = true;
  a.max_cpus = 6;
  // Crosses the change of units in both directions: 0.25 is written as 25.000000 and divided by
  // 100 again on reading.
  a.ram_max_used_busy_frac = 0.25;
  a.vm_max_used_frac = 0.8;
  a.cpu_times.week = TIME_SPAN{false, 8, 17.5};
  a.cpu_times.days[3] = TIME_SPAN{true, 22, 6};
  // Day hours are written with two decimals, so 1.25 comes back exactly; an hour such as 8.333
  // would not.
  a.net_times.days[6] = TIME_SPAN{true, 1.25, 2.5};
  a.daily_xfer_period_days = 4;
  a.mod_time = 12345;
  strcpy(a.source_project, "http://p.example.org/");
  std::string text = write_text(a);
  PARSED p = parse_text(text);
  // The written text is printed on failure, since the cause may lie in the writer as well as in
  // the parser.
  ASSERT_EQ(0, p.rc) << text;
  const GLOBAL_PREFS& b = p.prefs;
  EXPECT_EQ(a.run_on_batteries, b.run_on_batteries);
  EXPECT_EQ(a.run_if_user_active, b.run_if_user_active);
  EXPECT_EQ(a.run_gpu_if_user_active, b.run_gpu_if_user_active);
  EXPECT_EQ(a.confirm_before_connecting, b.confirm_before_connecting);
  EXPECT_EQ(a.network_wifi_only, b.network_wifi_only);
  EXPECT_EQ(6, b.max_cpus);
  EXPECT_DOUBLE_EQ(0.25, b.ram_max_used_busy_frac);
  EXPECT_DOUBLE_EQ(0.9, b.ram_max_used_idle_frac);
  EXPECT_DOUBLE_EQ(0.8, b.vm_max_used_frac);
  EXPECT_DOUBLE_EQ(17.5, b.cpu_times.week.end_hour);
  EXPECT_TRUE(b.cpu_times.days[3].present);
  EXPECT_DOUBLE_EQ(22, b.cpu_times.days[3].start_hour);
  EXPECT_TRUE(b.net_times.days[6].present);
  EXPECT_DOUBLE_EQ(1.25, b.net_times.days[6].start_hour);
  // Day 6 was given a net window only, so it must not gain a cpu window on the way through.
  EXPECT_FALSE(b.cpu_times.days[6].present);
  EXPECT_EQ(4, b.daily_xfer_period_days);
  EXPECT_DOUBLE_EQ(12345, b.mod_time);
  EXPECT_STREQ(a.source_project, b.source_project);
  EXPECT_DOUBLE_EQ(a.disk_min_free_gb, b.disk_min_free_gb);
  EXPECT_DOUBLE_EQ(a.work_buf_additional_days, b.work_buf_additional_days);
}

// The search for max_cpus cannot hit max_ncpus_pct, whose name differs after the first underscore,
// so that element may be present without upsetting the check.
TEST(GlobalPrefs, WriteOmitsMaxCpusWhenZero) {
  GLOBAL_PREFS a;
  std::string text = write_text(a);
  EXPECT_EQ(std::string::npos, text.find("max_cpus"));
  EXPECT_NE(std::string::npos, text.find("   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"));
}

// Starts with an empty mask, for which even the outer element must be missing, then raises three
// flags on the same record.
TEST(GlobalPrefs, WriteSubsetWritesOnlyFlaggedElements) {
  GLOBAL_PREFS a;
  GLOBAL_PREFS_MASK m;
  m.clear();
  char buf[4096];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  a.write_subset(out, m);
  EXPECT_STREQ("", buf);

  // The flags are set in a different order from the expected text, which follows the writer's
  // table: run_on_batteries, max_cpus, then the memory percentage.
  m.flags[GP_MAX_CPUS] = 1;
  m.flags[GP_RAM_MAX_USED_IDLE_PCT] = 1;
  m.flags[GP_RUN_ON_BATTERIES] = 1;
  a.max_cpus = 2;
  // Attaches the buffer anew before the second write, so the comparison covers that write alone.
  out.attach_buffer(buf, sizeof buf);
  a.write_subset(out, m);
  EXPECT_STREQ(
      "<global_preferences>\n   <run_on_batteries>1</run_on_batteries>\n"
      "   <max_cpus>2</max_cpus>\n   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
      "</global_preferences>\n",
      buf);
}

// The count of one less than GP_NFLAGS and the zero at index 29 together show that
// suspend_cpu_usage is the single flag left out. The literal 29 and 34 also hold the enum's order
// and size in place.
TEST(GlobalPrefsMask, SetAllLeavesSuspendCpuUsage) {
  GLOBAL_PREFS_MASK m;
  m.clear();
  EXPECT_FALSE(m.are_any_set());
  m.set_all();
  EXPECT_TRUE(m.are_any_set());
  EXPECT_EQ(GP_NFLAGS - 1, flags_set(m));
  EXPECT_EQ(0, m.flags[29]);
  EXPECT_EQ(34, GP_NFLAGS);
}

// The rows sit on the edges of the windows. For 22 to 6, hour 6 is already suspended and 5:59 is
// not; for 8 to 17, hour 17 is still allowed and 17:01 is not. The end hour is therefore treated
// differently once a window crosses midnight.
TEST(TimeSpan, WindowRules) {
  struct CASE { double s, e, hour; bool suspended; int type; } cases[] = {
      {22, 6, 12, true, TIME_SPAN_RANGE},  {22, 6, 6, true, TIME_SPAN_RANGE},
      {22, 6, 23, false, TIME_SPAN_RANGE}, {22, 6, 5 + 59 / 60.0, false, TIME_SPAN_RANGE},
      {22, 6, 22, false, TIME_SPAN_RANGE}, {8, 17, 17, false, TIME_SPAN_RANGE},
      {8, 17, 17 + 1 / 60.0, true, TIME_SPAN_RANGE}, {8, 17, 7.9, true, TIME_SPAN_RANGE},
      {0, 24, 3, false, TIME_SPAN_ALWAYS}, {5, 5, 3, false, TIME_SPAN_ALWAYS},
      {24, 0, 3, true, TIME_SPAN_NEVER},
  };
  for (const CASE& c : cases) {
    // The present mark is false throughout, as neither method under test looks at it.
    TIME_SPAN t{false, c.s, c.e};
    EXPECT_EQ(c.suspended, t.suspended(c.hour)) << c.s << "-" << c.e << " at " << c.hour;
    EXPECT_EQ(c.type, t.type()) << c.s << "-" << c.e;
  }
}

// Builds the time with mktime, which reads the fields as local time just as the code under test
// does, so the expected hours do not depend on the machine's time zone.
TEST(TimePrefs, UsesTheDaySpanWhenPresent) {
  struct tm tm = {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 3;  // a Wednesday
  tm.tm_hour = 12;
  // A negative value leaves it to the library to work out whether daylight saving time applies on
  // that date.
  tm.tm_isdst = -1;
  double noon = (double)mktime(&tm);
  TIME_PREFS tp;
  tp.clear();
  tp.week = TIME_SPAN{false, 8, 17};
  EXPECT_FALSE(tp.suspended(noon));
  tp.days[3] = TIME_SPAN{true, 22, 6};
  // Noon is inside the week window of 8 to 17 but in the gap of 22 to 6, so the result changes
  // only because day 3 now uses its own span.
  EXPECT_TRUE(tp.suspended(noon));
  EXPECT_FALSE(tp.suspended(noon + 11 * 3600));  // 23:00 the same day
  // At 04:00 the week span of 8 to 17 would suspend, so the allowed result can come only from
  // Thursday's entry.
  tp.days[4] = TIME_SPAN{true, 0, 24};
  EXPECT_FALSE(tp.suspended(noon + 16 * 3600));  // 04:00 Thursday, its own span allows it
}

// Covers the failed open and a real file read with a matching venue, using the same record for
// both calls.
TEST(GlobalPrefs, ParseFile) {
  GLOBAL_PREFS p;
  bool found = true;
  EXPECT_EQ(ERR_FOPEN, p.parse_file("no_such_prefs_file.xml", "", found));
  // The address of a local object goes into the name to make a clash with another file in the
  // working directory unlikely.
  std::string path = "prefs_" + std::to_string((long)(size_t)&p) + ".xml";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("<global_preferences>\n<venue name=\"work\">\n<max_cpus>2</max_cpus>\n</venue>\n"
        "</global_preferences>\n", f);
  fclose(f);
  EXPECT_EQ(0, p.parse_file(path.c_str(), "work", found));
  remove(path.c_str());
  EXPECT_TRUE(found);
  EXPECT_EQ(2, p.max_cpus);
}

// The name is 246 letters v plus nine more characters, 255 in all, and its last v joins the next
// letters to spell venue. Taking it for a venue would swallow or misplace the elements that
// follow.
TEST(GlobalPrefs, OverlongTagSkipsOnlyItsElement) {
  const std::string name = std::string(246, 'v') + "enue_long";  // "venue" only past the cut
  // The last row also carries the name attribute of the wanted venue. Were the tag accepted as
  // that venue, its inner max_cpus of 9 would be stored instead of 2.
  struct CASE { const char* what; std::string body; const char* venue; } cases[] = {
      {"top level", "<" + name + "><max_cpus>9</max_cpus></" + name + ">", ""},
      {"in the matching venue",
       "<venue name=\"home\"><" + name + ">1</" + name + "><max_cpus>2</max_cpus></venue>",
       "home"},
      {"with attributes", "<" + name + " name=\"home\"><max_cpus>9</max_cpus></" + name + ">",
       "home"},
  };
  for (const CASE& c : cases) {
    PARSED p = parse_text(prefs(c.body + "<max_cpus>2</max_cpus><disk_interval>7</disk_interval>"),
                          c.venue);
    EXPECT_EQ(0, p.rc) << c.what;
    EXPECT_EQ(2, p.prefs.max_cpus) << c.what;
  }
  // disk_interval is checked apart from the loop because in the matching venue row the parse ends
  // at the closing venue tag, before that element is reached.
  PARSED p = parse_text(prefs("<" + name + "><max_cpus>9</max_cpus></" + name +
                              "><max_cpus>2</max_cpus><disk_interval>7</disk_interval>"));
  EXPECT_DOUBLE_EQ(7, p.prefs.disk_interval);
  EXPECT_EQ(2, flags_set(p.mask));
}

// Compares the whole text, so a change in element order, indentation or number format shows up
// here. Day entries follow max_cpus in order of day number, each with only the kind of hours it
// has, and use two decimals where the week hours have six.
TEST(GlobalPrefs, WriterProducesTheTemplateInOrder) {
  GLOBAL_PREFS p;
  strcpy(p.source_project, "sp");
  p.cpu_times.week = TIME_SPAN{false, 8, 17};
  p.net_times.week = TIME_SPAN{false, 1, 2};
  p.max_cpus = 3;
  p.net_times.days[0] = TIME_SPAN{true, 3, 4};
  p.cpu_times.days[2] = TIME_SPAN{true, 22, 6.5};
  EXPECT_EQ(
      "<global_preferences>\n"
      "   <source_project>sp</source_project>\n"
      "   <mod_time>0.000000</mod_time>\n"
      "   <battery_charge_min_pct>90.000000</battery_charge_min_pct>\n"
      "   <battery_max_temperature>40.000000</battery_max_temperature>\n"
      "   <run_on_batteries>1</run_on_batteries>\n"
      "   <run_if_user_active>1</run_if_user_active>\n"
      "   <run_gpu_if_user_active>0</run_gpu_if_user_active>\n"
      "   <suspend_if_no_recent_input>0.000000</suspend_if_no_recent_input>\n"
      "   <suspend_cpu_usage>25.000000</suspend_cpu_usage>\n"
      "   <start_hour>8.000000</start_hour>\n"
      "   <end_hour>17.000000</end_hour>\n"
      "   <net_start_hour>1.000000</net_start_hour>\n"
      "   <net_end_hour>2.000000</net_end_hour>\n"
      "   <leave_apps_in_memory>0</leave_apps_in_memory>\n"
      "   <confirm_before_connecting>1</confirm_before_connecting>\n"
      "   <hangup_if_dialed>0</hangup_if_dialed>\n"
      "   <dont_verify_images>0</dont_verify_images>\n"
      "   <work_buf_min_days>0.100000</work_buf_min_days>\n"
      "   <work_buf_additional_days>0.500000</work_buf_additional_days>\n"
      "   <max_ncpus_pct>0.000000</max_ncpus_pct>\n"
      "   <cpu_scheduling_period_minutes>60.000000</cpu_scheduling_period_minutes>\n"
      "   <disk_interval>60.000000</disk_interval>\n"
      "   <disk_max_used_gb>0.000000</disk_max_used_gb>\n"
      "   <disk_max_used_pct>90.000000</disk_max_used_pct>\n"
      "   <disk_min_free_gb>0.100000</disk_min_free_gb>\n"
      "   <vm_max_used_pct>75.000000</vm_max_used_pct>\n"
      "   <ram_max_used_busy_pct>50.000000</ram_max_used_busy_pct>\n"
      "   <ram_max_used_idle_pct>90.000000</ram_max_used_idle_pct>\n"
      "   <idle_time_to_run>3.000000</idle_time_to_run>\n"
      "   <max_bytes_sec_up>0.000000</max_bytes_sec_up>\n"
      "   <max_bytes_sec_down>0.000000</max_bytes_sec_down>\n"
      "   <cpu_usage_limit>100.000000</cpu_usage_limit>\n"
      "   <daily_xfer_limit_mb>0.000000</daily_xfer_limit_mb>\n"
      "   <daily_xfer_period_days>0</daily_xfer_period_days>\n"
      "   <override_file_present>0</override_file_present>\n"
      "   <network_wifi_only>0</network_wifi_only>\n"
      "   <max_cpus>3</max_cpus>\n"
      "   <day_prefs>\n"
      "      <day_of_week>0</day_of_week>\n"
      "      <net_start_hour>3.00</net_start_hour>\n"
      "      <net_end_hour>4.00</net_end_hour>\n"
      "   </day_prefs>\n"
      "   <day_prefs>\n"
      "      <day_of_week>2</day_of_week>\n"
      "      <start_hour>22.00</start_hour>\n"
      "      <end_hour>6.50</end_hour>\n"
      "   </day_prefs>\n"
      "</global_preferences>\n",
      write_text(p));
}
