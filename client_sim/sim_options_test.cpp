/*
 * Runs parse_sim_options on argument lists built by ARGS and checks the resulting fields, or the
 * return value of -1 and a piece of the message. The cases cover defaults, the order of the
 * schedule, options that affect each other, check mode and refused input. Several tests reuse one
 * SIM_OPTIONS for a number of parses, which works because each parse begins by resetting it.
 */
#include "client_sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

namespace {

// An argv under construction. It begins with a program name, since the parser starts reading at
// index 1, and it keeps bare pointers, so the strings must outlive the call to parse.
struct ARGS {
  std::vector<const char*> v{"client_sim"};
  ARGS(std::initializer_list<const char*> list) { v.insert(v.end(), list); }
  int parse(SIM_OPTIONS& o, char* err, int size) const {
    return parse_sim_options(static_cast<int>(v.size()), v.data(), o, err, size);
  }
};

TEST(SimOptions, JobRunWithInitDataSettings) {
  SIM_OPTIONS o;
  char err[200];
  // Covers the unusual readers as well: --fraction-range takes two values, and the value of --args
  // itself begins with dashes.
  ARGS a{"--job", "examples/primes", "--checkpoint-period", "5", "--cpu-time", "12.5",
         "--fraction-range", "0.25", "0.75", "--client-pid", "0", "--segment", "seg1",
         "--project-dir", "proj", "--args", "--nthreads 2"};
  ASSERT_EQ(0, a.parse(o, err, sizeof(err))) << err;
  EXPECT_EQ(SIM_RUN, o.mode);
  EXPECT_STREQ("examples/primes", o.job_dir);
  EXPECT_DOUBLE_EQ(5, o.checkpoint_period);
  EXPECT_DOUBLE_EQ(12.5, o.wu_cpu_time);
  EXPECT_DOUBLE_EQ(0.25, o.fraction_done_start);
  EXPECT_DOUBLE_EQ(0.75, o.fraction_done_end);
  EXPECT_EQ(0, o.client_pid);
  EXPECT_STREQ("seg1", o.segment);
  EXPECT_STREQ("proj", o.project_dir);
  EXPECT_STREQ("--nthreads 2", o.program_args);
}

TEST(SimOptions, DefaultsWhenOnlyTheSlotIsGiven) {
  SIM_OPTIONS o;
  char err[200];
  ARGS a{"--slot", "s1"};
  ASSERT_EQ(0, a.parse(o, err, sizeof(err))) << err;
  EXPECT_EQ(-1, o.client_pid);  // the simulator's own process
  EXPECT_DOUBLE_EQ(300, o.checkpoint_period);
  EXPECT_DOUBLE_EQ(1, o.fraction_done_end);
  EXPECT_EQ(0, o.restarts);
  EXPECT_TRUE(o.keys);
  EXPECT_FALSE(o.plain);
  EXPECT_EQ(10, o.tail_lines);
}

TEST(SimOptions, ScheduleIsSortedByTimeAndKeepsOrderOfEqualTimes) {
  SIM_OPTIONS o;
  char err[200];
  // Given out of order on purpose. Resume and quit share the time 6, and resume must stay first
  // because it was given first.
  ARGS a{"--job", "j", "--resume-at", "6", "--kill-at", "3.5", "--suspend-at", "2",
         "--quit-at", "6", "--abort-at", "9", "--stop-heartbeat-at", "0"};
  ASSERT_EQ(0, a.parse(o, err, sizeof(err))) << err;
  ASSERT_EQ(6, o.nevents);
  const SIM_ACTION want[] = {SIM_STOP_HEARTBEAT, SIM_SUSPEND, SIM_KILL, SIM_RESUME, SIM_QUIT, SIM_ABORT};
  const double at[] = {0, 2, 3.5, 6, 6, 9};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(want[i], o.events[i].action) << i;
    EXPECT_FALSE(o.events[i].at_fraction) << i;
    EXPECT_DOUBLE_EQ(at[i], o.events[i].at) << i;
  }
}

TEST(SimOptions, PercentagesTriggerOnProgressAfterTheTimes) {
  SIM_OPTIONS o;
  char err[200];
  // The 4 seconds must come out first although 4 is larger than the fractions: the kind of trigger
  // is compared before the number. 0.5% checks the division by 100, giving 0.005.
  ARGS a{"--job", "j", "--kill-at", "85%", "--quit-at", "4", "--kill-at", "20%", "--suspend-at", "0.5%"};
  ASSERT_EQ(0, a.parse(o, err, sizeof(err))) << err;
  ASSERT_EQ(4, o.nevents);
  EXPECT_FALSE(o.events[0].at_fraction);
  EXPECT_DOUBLE_EQ(4, o.events[0].at);
  EXPECT_TRUE(o.events[1].at_fraction);
  EXPECT_DOUBLE_EQ(0.005, o.events[1].at);
  EXPECT_EQ(SIM_SUSPEND, o.events[1].action);
  EXPECT_DOUBLE_EQ(0.20, o.events[2].at);
  EXPECT_DOUBLE_EQ(0.85, o.events[3].at);
  EXPECT_EQ(SIM_KILL, o.events[3].action);
}

TEST(SimOptions, RestartCountsWhicheverComesFirst) {
  SIM_OPTIONS o;
  char err[200];
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  ASSERT_EQ(0, (ARGS{"--job", "j", "--restart"}.parse(o, err, sizeof(err))));
  EXPECT_EQ(10, o.restarts);
  // The limit of 3 must survive the later --restart; the next case has the reverse order, where
  // the later limit replaces the 10.
  ASSERT_EQ(0, (ARGS{"--job", "j", "--max-restarts", "3", "--restart"}.parse(o, err, sizeof(err))));
  EXPECT_EQ(3, o.restarts);
  ASSERT_EQ(0, (ARGS{"--job", "j", "--restart", "--max-restarts", "2"}.parse(o, err, sizeof(err))));
  EXPECT_EQ(2, o.restarts);
}

TEST(SimOptions, CheckModeTakesTheJobAsOperand) {
  SIM_OPTIONS o;
  char err[200];
  // "out" and "4" are consumed as option values, so the first free word is the job path.
  ASSERT_EQ(0, (ARGS{"check", "--files", "out", "--nthreads", "4", "dir/job.xml"}.parse(o, err, sizeof(err)))) << err;
  EXPECT_EQ(SIM_CHECK, o.mode);
  EXPECT_STREQ("dir/job.xml", o.job_dir);
  EXPECT_STREQ("out", o.check_files);
  EXPECT_EQ(4, o.nthreads);
  ASSERT_EQ(0, (ARGS{"--plain", "check", "j2"}.parse(o, err, sizeof(err)))) << err;
  EXPECT_EQ(SIM_CHECK, o.mode);
  EXPECT_STREQ("j2", o.job_dir);
  // The "j2" of the parse before must not count as the job here; the reset to defaults removes it.
  EXPECT_EQ(-1, (ARGS{"check"}.parse(o, err, sizeof(err))));
  EXPECT_NE(nullptr, strstr(err, "check needs"));
}

TEST(SimOptions, HelpNeedsNothingElse) {
  SIM_OPTIONS o;
  char err[200];
  ASSERT_EQ(0, (ARGS{"--help"}.parse(o, err, sizeof(err))));
  EXPECT_EQ(SIM_HELP, o.mode);
  EXPECT_NE(nullptr, strstr(sim_usage(), "--kill-at"));
}

// Every option check mode reads is in its usage line and explained.
TEST(SimOptions, UsageNamesTheCheckOptions) {
  std::string usage = sim_usage();
  EXPECT_NE(std::string::npos, usage.find("client_sim check [--files DIR] [--nthreads N] [--project-dir DIR] JOB"));
  // The leading spaces and the blank after the value match the rows that explain an option, not
  // the bracketed usage line checked above.
  for (const char* o : {"  --files DIR ", "  --nthreads N ", "  --project-dir DIR "})
    EXPECT_NE(std::string::npos, usage.find(o)) << o;
  EXPECT_NE(std::string::npos, usage.find("status 12")) << usage;
  // Passes although the text mentions <application>, because a bracket and not a space follows the
  // word there.
  EXPECT_EQ(std::string::npos, usage.find("application ")) << usage;
}

// The arguments come without the program name, and message_part is looked for anywhere in the
// message, so the wording around it may change.
struct BAD_CASE {
  std::vector<const char*> args;
  const char* message_part;
};

TEST(SimOptions, UsageErrorsSayWhatIsWrong) {
  // The near misses matter most: "3x" starts as a valid number, "50%%" has one sign too many
  // (these strings are not printf formats), and "-1" must be read as a value and fail on its
  // range. "stray" shows that a free word is refused outside check mode.
  const BAD_CASE cases[] = {
      {{}, "give --job DIR or --slot DIR"},
      {{"--job", "a", "--slot", "b"}, "exclude each other"},
      {{"--job"}, "--job needs a value"},
      {{"--job", "a", "--kill-at", "soon"}, "--kill-at is neither seconds nor a percentage"},
      {{"--job", "a", "--kill-at", "3x"}, "--kill-at is neither seconds nor a percentage"},
      {{"--job", "a", "--kill-at", "50%%"}, "--kill-at is neither seconds nor a percentage"},
      {{"--job", "a", "--suspend-at", "-1"}, "--suspend-at is out of range"},
      {{"--job", "a", "--quit-at", "101%"}, "--quit-at is out of range"},
      {{"--job", "a", "--kill-at"}, "--kill-at needs a value"},
      {{"--job", "a", "--client-pid", "1.5"}, "not a whole number"},
      {{"--job", "a", "--fraction-range", "0.8", "0.2"}, "START <= END"},
      {{"--job", "a", "--fraction-range", "0.2", "1.5"}, "START <= END"},
      {{"--job", "a", "--fast"}, "unknown option --fast"},
      {{"--job", "a", "stray"}, "unknown option stray"},
  };
  for (const BAD_CASE& c : cases) {
    // Empty braces leave just the program name, which is all the first case passes to the parser.
    ARGS a{};
    a.v.insert(a.v.end(), c.args.begin(), c.args.end());
    SIM_OPTIONS o;
    char err[200];
    EXPECT_EQ(-1, a.parse(o, err, sizeof(err))) << c.message_part;
    EXPECT_NE(nullptr, strstr(err, c.message_part)) << err;
  }
}

TEST(SimOptions, OverlongValuesAndFullScheduleAreRefused) {
  // Exactly as many characters as the field has bytes, the shortest length refused, since the
  // terminator needs one. The string must stay alive while ARGS points into it.
  std::string longer(SIM_PATH_SIZE, 'x');
  SIM_OPTIONS o;
  char err[200];
  EXPECT_EQ(-1, (ARGS{"--job", longer.c_str()}.parse(o, err, sizeof(err))));
  EXPECT_NE(nullptr, strstr(err, "too long"));
  ARGS a{"--job", "j"};
  // The <= is deliberate: it adds 65 actions, one more than the schedule holds.
  for (int i = 0; i <= SIM_MAX_EVENTS; i++) {
    a.v.push_back("--suspend-at");
    a.v.push_back("1");
  }
  EXPECT_EQ(-1, a.parse(o, err, sizeof(err)));
  EXPECT_NE(nullptr, strstr(err, "too many"));
}

}  // namespace
