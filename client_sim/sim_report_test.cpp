/*
 * Checks the wording of the report and the parsing helpers behind it. The tests build a SIM_RESULT
 * by hand through ended or ended_wrapper, change the fields of interest, and look for phrases in
 * the text from describe_exit or format_report. No program is started and no file is read. Most
 * checks search for a part of the text, so they pin the phrases quoted here and leave the rest of
 * the layout free.
 */
#include "client_sim/sim_report.h"

#include <gtest/gtest.h>

namespace {

// Clearing first matters, since the tests set just a few fields and rely on the others being zero,
// false or empty. The program name stays empty and stderr.txt counts as absent.
SIM_RESULT ended(long code) {
  SIM_RESULT r;
  sim_result_clear(r);
  r.exited = true;
  r.exit_code = code;
  r.starts = 1;
  return r;
}

// The name switches on the meanings reserved for the wrapper, and stderr_present brings in the
// hints that point to stderr.txt.
SIM_RESULT ended_wrapper(long code) {
  SIM_RESULT r = ended(code);
  r.program = "wrapper";
  r.stderr_present = true;
  return r;
}

// One row: the status and flags put into the result, a piece of text the description must contain,
// and whether the job counts as successful.
struct MEANING_CASE {
  long code;
  bool finish_marker;
  bool temp_marker;
  bool killed;
  const char* meaning_part;
  bool success;
};

TEST(SimReport, ExitStatusMeanings) {
  // Two rows guard the precedence of the rules. Status 0 with the finish marker is no success once
  // the simulator killed the program, and status 7 with the finish marker is still a failure. -5
  // stands for a negative code without words in the error table, and 0xC0001234 for a crash code
  // without a name.
  const MEANING_CASE cases[] = {
      {0, true, false, false, "0: finished successfully", true},
      {0, false, false, false, "stopped without finishing", false},
      {0, false, true, false, "temporary exit, asks to be started again in 600 s (Waiting to acquire lock)", false},
      {0, true, false, true, "killed by the simulator", false},
      {195, false, false, false, "195: a task of the job failed (its status is in stderr.txt)", false},
      {194, false, false, false, "194: aborted: the job is not resumed", false},
      {-197, false, false, false, "-197: aborted: the job is not resumed (result aborted", false},
      {1, false, false, false, "1: the wrapper stopped on a fatal error (see stderr.txt)", false},
      {-108, false, false, false, "-108: the wrapper failed: fopen() failed (job.xml can't be opened)", false},
      {-112, false, false, false, "unexpected XML tag or syntax (job.xml does not parse: client_sim check", false},
      {-148, false, false, false, "-148: the wrapper failed: exec() failed (a task or daemon could not be started)", false},
      {static_cast<long>(0xC0000005ul), false, false, false,
       "0xc0000005: the wrapper crashed (access violation); its crash dump is in stderr.txt", false},
      {static_cast<long>(0xC00000FDul), false, false, false, "0xc00000fd: the wrapper crashed (stack overflow)", false},
      {static_cast<long>(0xC0000135ul), false, false, false, "crashed (a DLL it needs was not found)", false},
      {static_cast<long>(0xE06D7363ul), false, false, false, "crashed (C++ exception not caught)", false},
      {static_cast<long>(0xC0001234ul), false, false, false, "0xc0001234: the wrapper crashed (exception code)", false},
      {12, false, false, false,
       "12: the wrapper's zip engine failed to pack the outputs: Nothing to do! (no new file matched", false},
      {18, false, false, false, "18: the wrapper's zip engine failed to pack the outputs: File not found", false},
      {14, false, false, false, "14: the wrapper's zip engine failed to pack the outputs: Output file write failure", false},
      {-5, false, false, false, "-5: the wrapper's own exit status", false},
      {7, true, false, false, "7: the wrapper's own exit status", false},
  };
  for (const MEANING_CASE& c : cases) {
    SIM_RESULT r = ended_wrapper(c.code);
    r.finish_marker = c.finish_marker;
    r.temp_marker = c.temp_marker;
    // Set for every row, though the text may use them only where temp_marker is true and the
    // status is 0.
    r.temp_delay = 600;
    r.temp_reason = "Waiting to acquire lock";
    r.killed = c.killed;
    std::string text = describe_exit(r);
    EXPECT_NE(std::string::npos, text.find(c.meaning_part)) << c.code << ": " << text;
    // The descriptions name the program or the wrapper; the word "application" must not slip into
    // them.
    EXPECT_EQ(std::string::npos, text.find("application")) << c.code << ": " << text;
    EXPECT_EQ(c.success, job_succeeded(r)) << c.code;
  }
  // A cleared result has exited false, so the description says it was not started in spite of its
  // exit code of 0. The empty name gives "the program".
  SIM_RESULT never;
  sim_result_clear(never);
  EXPECT_EQ("the program was not started", describe_exit(never));
  EXPECT_FALSE(job_succeeded(never));
}

// Another program's statuses are its own: 12 is not the wrapper's zip engine then.
TEST(SimReport, AnotherProgramIsNamedAndItsStatusesAreNotTakenForTheWrappers) {
  SIM_RESULT r = ended(12);
  r.program = "worker";
  EXPECT_EQ("12: worker's own exit status", describe_exit(r));
  // Crash codes belong to Windows and are explained for any program. The exact comparison also
  // shows that no crash dump is mentioned here.
  r.exit_code = static_cast<long>(0xC0000094ul);
  EXPECT_EQ("0xc0000094: worker crashed (integer division by zero)", describe_exit(r));
  // Both kinds of slash separate directories, the extension is matched without regard to case, and
  // an extension other than ".exe" stays.
  EXPECT_EQ("wrapper", program_name("C:\\build\\wrapper\\wrapper.exe"));
  EXPECT_EQ("worker", program_name("bin/worker.EXE"));
  EXPECT_EQ("run.bat", program_name("run.bat"));
}

// Each request flag is cleared before the next is set, because stopped reports the first one it
// finds and an earlier flag would hide the later.
TEST(SimReport, ClientRequestsAndTheTimeoutAreNamed) {
  SIM_RESULT r = ended_wrapper(0);
  r.abort_sent = true;
  EXPECT_EQ("0: aborted: the job is not resumed", describe_exit(r));
  r.abort_sent = false;
  r.quit_sent = true;
  EXPECT_NE(std::string::npos, describe_exit(r).find("at the client's quit request; a restart resumes"));
  r.quit_sent = false;
  r.heartbeat_stopped = true;
  EXPECT_NE(std::string::npos, describe_exit(r).find("the client's heartbeat stopped"));
  // heartbeat_stopped is still set here, so these checks also show that a kill outranks the
  // client's requests. Position 0 means the text starts with the phrase, with no status number in
  // front.
  r.killed = r.timed_out = true;
  r.timeout = 90;
  EXPECT_EQ(0u, describe_exit(r).find("ended by the simulator's --timeout (90 s)")) << describe_exit(r);
  // With killed alone, the same result reads as a scheduled kill and no longer names the time-out.
  r.timed_out = false;
  EXPECT_EQ(0u, describe_exit(r).find("killed by the simulator")) << describe_exit(r);
}

TEST(SimReport, AFailedTasksOwnStatusIsReadFromTheWrappersLine) {
  unsigned long status = 0;
  EXPECT_FALSE(find_task_status("12:00:01 (5): wrapper: starting\n", status));
  // Two statuses are logged and the later one must win, 0xc0000005 and not 3.
  ASSERT_TRUE(find_task_status("x app exit status: 0x3\ny app exit status: 0xc0000005\n", status));
  EXPECT_EQ(0xC0000005ul, status);
  SIM_RESULT r = ended_wrapper(195);
  r.have_task_status = true;
  // The three values take the three branches of task_failure: a crash code, an ordinary status,
  // and 259, which gets its own explanation.
  r.task_status = 0xC0000005ul;
  EXPECT_EQ("195: a task of the job failed: it crashed with 0xc0000005 (access violation)", describe_exit(r));
  r.task_status = 3;
  EXPECT_EQ("195: a task of the job failed: it ended with status 3", describe_exit(r));
  r.task_status = 259;
  EXPECT_NE(std::string::npos, describe_exit(r).find("status 259, which Windows also uses")) << describe_exit(r);
}

// Nothing points at a stderr.txt that is not there.
TEST(SimReport, NoStderrFileIsNotPointedAt) {
  // These four statuses reach the four places in the descriptions that can mention stderr.txt: a
  // failed task, a fatal error, an aborted result and a crash.
  for (long code : {195L, 1L, -197L, static_cast<long>(0xC0000005ul)}) {
    SIM_RESULT r = ended_wrapper(code);
    r.stderr_present = false;
    EXPECT_EQ(std::string::npos, describe_exit(r).find("stderr.txt")) << code << ": " << describe_exit(r);
    // The report names the file once to say it is absent; the heading for its last lines must then
    // be left out.
    std::string report = format_report(r);
    EXPECT_NE(std::string::npos, report.find("stderr.txt: not in the slot\n")) << report;
    EXPECT_EQ(std::string::npos, report.find("Last lines of stderr.txt")) << report;
  }
}

TEST(SimReport, TemporaryExitMarker) {
  int delay = 0;
  std::string reason;
  ASSERT_TRUE(parse_temporary_exit("600\nWaiting to acquire lock\n", delay, reason));
  EXPECT_EQ(600, delay);
  EXPECT_EQ("Waiting to acquire lock", reason);
  // No reason follows the number here. The reason left over from the call before must be cleared,
  // not kept.
  ASSERT_TRUE(parse_temporary_exit("30\r\n", delay, reason));
  EXPECT_EQ(30, delay);
  EXPECT_EQ("", reason);
  // Windows line ends: the "\r" must vanish from the reason as well as being tolerated after the
  // number.
  ASSERT_TRUE(parse_temporary_exit("5\r\nbusy\r\n", delay, reason));
  EXPECT_EQ("busy", reason);
  // Neither an empty text nor a word is a delay, so both are refused.
  EXPECT_FALSE(parse_temporary_exit("", delay, reason));
  EXPECT_FALSE(parse_temporary_exit("soon\n", delay, reason));
}

TEST(SimReport, LastLines) {
  using V = std::vector<std::string>;
  // The inner parentheses keep the macro from splitting its argument at the comma inside the
  // braces. Four lines are cut to the last two here; the next check has a final line without a
  // newline, which still counts.
  EXPECT_EQ((V{"c", "d"}), last_lines("a\r\nb\nc\nd\n", 2));
  EXPECT_EQ((V{"b", "tail"}), last_lines("a\nb\ntail", 2));
  // Asking for more lines than there are returns them all, and the blank line in the middle is
  // kept.
  EXPECT_EQ((V{"a", "", "b"}), last_lines("a\n\nb\n", 10));
  EXPECT_EQ(V{}, last_lines("a\nb\n", 0));
  EXPECT_EQ(V{}, last_lines("", 3));
}

// A successful run with an archive, a checkpoint and a stderr tail, to see that the sections
// appear together with their values.
TEST(SimReport, WholeReportShowsEverySection) {
  SIM_RESULT r = ended(0);
  r.finish_marker = true;
  r.starts = 3;
  r.checkpoint = "2 12.500000";
  r.have_status = true;
  r.last_status.has_cpu = r.last_status.has_checkpoint_cpu = r.last_status.has_fraction = true;
  r.last_status.current_cpu_time = 12.5;
  r.last_status.checkpoint_cpu_time = 12.5;
  // 1 together with success: the report shows the figure, 1.0000.
  r.last_status.fraction_done = 1;
  r.archive_name = "results.zip";
  r.archive_found = true;
  // Name, size and packed size. The total adds the unpacked sizes, 1234 + 66 = 1300, which is the
  // figure expected below.
  r.members = {{"out_primes.txt", 1234, 400}, {"out_summary.txt", 66, 60}};
  r.stderr_present = true;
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
  // Each part is searched for on its own, so this loop does not check the order of the sections.
  for (const char* p : parts) EXPECT_NE(std::string::npos, text.find(p)) << p << "\n" << text;
}

TEST(SimReport, ArchiveTooLargeToListIsNamedWithItsSize) {
  SIM_RESULT r = ended(0);
  r.archive_name = "results.zip";
  r.archive_found = r.archive_too_large = true;
  // 300 * 1024 * 1024 = 314572800, printed in full without a fraction or an exponent.
  r.archive_bytes = 300.0 * 1024 * 1024;
  std::string text = format_report(r);
  EXPECT_NE(std::string::npos,
            text.find("Output archive results.zip: 314572800 bytes, too large to be listed here\n"))
      << text;
  // An archive that is too large to list has still been found, so it must not be called missing.
  EXPECT_EQ(std::string::npos, text.find("results.zip: missing")) << text;
}

// Nearly everything is left at its cleared value: a name without a found archive, no status
// message and no stderr.txt. Each gap must produce its own words instead of a silent omission.
TEST(SimReport, MissingPiecesAreSaidPlainly) {
  SIM_RESULT r = ended(195);
  r.archive_name = "results.zip";
  r.lock_file = true;
  std::string text = format_report(r);
  EXPECT_NE(std::string::npos, text.find("Output archive results.zip: missing"));
  EXPECT_NE(std::string::npos, text.find("none received"));
  EXPECT_NE(std::string::npos, text.find("tarvo_lockfile          left behind"));
  EXPECT_NE(std::string::npos, text.find("stderr.txt: not in the slot"));
  EXPECT_NE(std::string::npos, text.find("Result: the job did not succeed"));
  // Without a name, the same absence of an archive is no longer a loss: the job packs no outputs.
  r.archive_name.clear();
  EXPECT_NE(std::string::npos, format_report(r).find("Output archive: none"));
}

// The runtime's finishing message says 1: a job that did not get there shows what came before.
TEST(SimReport, FractionOfTheFinishingMessageIsExplainedWhenTheJobFailed) {
  // The first and third rows both have 0.0 as the earlier fraction and differ in the number of
  // reports. With 4 reports, 0.0000 was really reported; with 1, the field holds nothing and the
  // text must say so. The first row also has the finish marker, which does not make status 195 a
  // success.
  struct {
    long code;
    bool marker;
    int reports;
    double before;
    const char* line;  // null: no explanation
  } cases[] = {
      {195, true, 4, 0.0, "(1 is what the finishing message always says; the fraction reported before it: 0.0000)\n"},
      {1, false, 3, 0.25, "the fraction reported before it: 0.2500)\n"},
      {195, true, 1, 0.0, "(1 is what the finishing message always says; no fraction was reported before it)\n"},
      {0, true, 5, 0.75, nullptr},  // a success reached 1 itself
  };
  for (const auto& c : cases) {
    SIM_RESULT r = ended(c.code);
    r.finish_marker = c.marker;
    r.have_status = r.last_status.has_fraction = true;
    r.last_status.fraction_done = 1;
    r.fraction_reports = c.reports;
    r.fraction_before_last = c.before;
    std::string text = format_report(r);
    EXPECT_NE(std::string::npos, text.find("fraction done        1.0000\n")) << text;
    // A null line turns the check round: the finishing message must not be mentioned at all.
    if (c.line) EXPECT_NE(std::string::npos, text.find(c.line)) << c.code << "\n" << text;
    else EXPECT_EQ(std::string::npos, text.find("finishing message")) << text;
  }
}

TEST(SimReport, ATaskEndedAtItsTimeLimitIsFlaggedBesideTheSuccess) {
  // The middle line ends in "\r\n" and carries a time and a number in front. Both the carriage
  // return and the prefix must be gone from the extracted line, and the lines around it must be
  // ignored.
  std::string log = "12:00:00 (77): wrapper: starting\n"
                    "12:00:05 (77): task sciense.exe reached time limit 5\r\n"
                    "12:00:06 (77): called tarvo_finish\n";
  EXPECT_EQ(std::vector<std::string>{"task sciense.exe reached time limit 5"}, time_limit_lines(log));
  EXPECT_TRUE(time_limit_lines("12:00:06 (77): called tarvo_finish\n").empty());
  SIM_RESULT r = ended(0);
  r.finish_marker = true;
  r.checkpoints = 7;
  r.time_limit_lines = time_limit_lines(log);
  // archive_found stays false, so the sentence about the time limit must also end with the missing
  // archive.
  r.archive_name = "results.zip";
  std::string text = format_report(r);
  EXPECT_NE(std::string::npos, text.find("Checkpoints: 7\n")) << text;
  EXPECT_NE(std::string::npos,
            text.find("Result: the job succeeded\n  but task sciense.exe reached time limit 5: it was ended there and "
                      "counted as completed; its output may be missing or incomplete, and the output archive is "
                      "missing\n")) << text;
  // The archive is still missing here, but the remark depends on the time-limit lines, so without
  // them it disappears.
  r.time_limit_lines.clear();
  EXPECT_EQ(std::string::npos, format_report(r).find("  but ")) << "no word without a time limit";
}

}  // namespace
