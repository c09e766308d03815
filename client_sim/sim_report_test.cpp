#include "client_sim/sim_report.h"

#include <gtest/gtest.h>

namespace {

SIM_RESULT ended(long code) {
  SIM_RESULT r;
  sim_result_clear(r);
  r.exited = true;
  r.exit_code = code;
  r.starts = 1;
  return r;
}

struct MEANING_CASE {
  long code;
  bool finish_marker;
  bool temp_marker;
  bool killed;
  const char* meaning_part;
  bool success;
};

TEST(SimReport, ExitStatusMeanings) {
  const MEANING_CASE cases[] = {
      {0, true, false, false, "0: finished successfully", true},
      {0, false, false, false, "stopped without finishing", false},
      {0, false, true, false, "temporary exit, asks to be started again in 600 s (Waiting to acquire lock)", false},
      {0, true, false, true, "killed by the simulator", false},
      {195, false, false, false, "195: a task of the job failed", false},
      {194, false, false, false, "194: aborted at the client's request", false},
      {-197, false, false, false, "-197: aborted at the client's request, crash dump", false},
      {1, false, false, false, "1: the wrapper stopped on a fatal error", false},
      {-108, false, false, false, "-108: the application failed: fopen() failed", false},
      {-112, false, false, false, "unexpected XML tag or syntax", false},
      {static_cast<long>(0xC0000005ul), false, false, false, "0xc0000005: the application crashed (access violation)", false},
      {static_cast<long>(0xC0001234ul), false, false, false, "0xc0001234: the application crashed", false},
      {-5, false, false, false, "-5: the application's own exit status", false},
      {7, true, false, false, "7: the application's own exit status", false},
  };
  for (const MEANING_CASE& c : cases) {
    SIM_RESULT r = ended(c.code);
    r.finish_marker = c.finish_marker;
    r.temp_marker = c.temp_marker;
    r.temp_delay = 600;
    r.temp_reason = "Waiting to acquire lock";
    r.killed = c.killed;
    EXPECT_NE(std::string::npos, describe_exit(r).find(c.meaning_part)) << c.code << ": " << describe_exit(r);
    EXPECT_EQ(c.success, job_succeeded(r)) << c.code;
  }
  SIM_RESULT never;
  sim_result_clear(never);
  EXPECT_EQ("the application was not started", describe_exit(never));
  EXPECT_FALSE(job_succeeded(never));
}

TEST(SimReport, TemporaryExitMarker) {
  int delay = 0;
  std::string reason;
  ASSERT_TRUE(parse_temporary_exit("600\nWaiting to acquire lock\n", delay, reason));
  EXPECT_EQ(600, delay);
  EXPECT_EQ("Waiting to acquire lock", reason);
  ASSERT_TRUE(parse_temporary_exit("30\r\n", delay, reason));
  EXPECT_EQ(30, delay);
  EXPECT_EQ("", reason);
  ASSERT_TRUE(parse_temporary_exit("5\r\nbusy\r\n", delay, reason));
  EXPECT_EQ("busy", reason);
  EXPECT_FALSE(parse_temporary_exit("", delay, reason));
  EXPECT_FALSE(parse_temporary_exit("soon\n", delay, reason));
}

TEST(SimReport, LastLines) {
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"c", "d"}), last_lines("a\r\nb\nc\nd\n", 2));
  EXPECT_EQ((V{"b", "tail"}), last_lines("a\nb\ntail", 2));
  EXPECT_EQ((V{"a", "", "b"}), last_lines("a\n\nb\n", 10));
  EXPECT_EQ(V{}, last_lines("a\nb\n", 0));
  EXPECT_EQ(V{}, last_lines("", 3));
}

TEST(SimReport, WholeReportShowsEverySection) {
  SIM_RESULT r = ended(0);
  r.finish_marker = true;
  r.starts = 3;
  r.checkpoint = "2 12.500000";
  r.have_status = true;
  r.last_status.has_cpu = r.last_status.has_checkpoint_cpu = r.last_status.has_fraction = true;
  r.last_status.current_cpu_time = 12.5;
  r.last_status.checkpoint_cpu_time = 12.5;
  r.last_status.fraction_done = 1;
  r.archive_name = "results.zip";
  r.archive_found = true;
  r.members = {{"out_primes.txt", 1234, 400}, {"out_summary.txt", 66, 60}};
  r.stderr_tail = {"12:00:01 (77): called tarvo_finish"};
  std::string text = format_report(r);
  const char* parts[] = {
      "Exit status: 0: finished successfully\n",
      "Starts: 3\n",
      "tarvo_finish_called     present\n",
      "tarvo_temporary_exit    absent\n",
      "tarvo_lockfile          absent\n",
      "wrapper_checkpoint.txt  2 12.500000\n",
      "CPU time             12.50 s\n",
      "fraction done        1.0000\n",
      "Output archive results.zip:\n",
      "out_primes.txt",
      "1234 bytes",
      "2 member(s), 1300 bytes\n",
      "  | 12:00:01 (77): called tarvo_finish\n",
      "Result: the job succeeded\n",
  };
  for (const char* p : parts) EXPECT_NE(std::string::npos, text.find(p)) << p << "\n" << text;
}

TEST(SimReport, ArchiveTooLargeToListIsNamedWithItsSize) {
  SIM_RESULT r = ended(0);
  r.archive_name = "results.zip";
  r.archive_found = r.archive_too_large = true;
  r.archive_bytes = 300.0 * 1024 * 1024;
  std::string text = format_report(r);
  EXPECT_NE(std::string::npos,
            text.find("Output archive results.zip: 314572800 bytes, too large to be listed here\n"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("results.zip: missing")) << text;
}

TEST(SimReport, MissingPiecesAreSaidPlainly) {
  SIM_RESULT r = ended(195);
  r.archive_name = "results.zip";
  r.lock_file = true;
  std::string text = format_report(r);
  EXPECT_NE(std::string::npos, text.find("Output archive results.zip: missing"));
  EXPECT_NE(std::string::npos, text.find("none received"));
  EXPECT_NE(std::string::npos, text.find("tarvo_lockfile          left behind"));
  EXPECT_NE(std::string::npos, text.find("(empty or missing)"));
  EXPECT_NE(std::string::npos, text.find("Result: the job did not succeed"));
  r.archive_name.clear();
  EXPECT_NE(std::string::npos, format_report(r).find("Output archive: none"));
}

}  // namespace
