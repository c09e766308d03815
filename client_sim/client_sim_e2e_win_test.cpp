// The example job under the simulator, end to end: the wrapper, the runtime, the archive steps
// and the worker all take part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include <algorithm>

#include "client_sim/e2e/sim_e2e_support.h"
#include "runtime/shared_area.h"
#include "client_sim/zip_listing.h"
#include "util/file_ops.h"

namespace {

// Seconds allowed for one whole simulator run, restarts included. Tests that never get as far as
// running the job pass 30 instead.
const double RUN_TIMEOUT = 150;

// The counts are those of the prime-counting function: pi(10^6) = 78498, pi(2*10^6) = 148933,
// pi(3*10^6) = 216816.
const char* const EXPECTED_PRIMES =
    "[0, 1000000): 78498 primes\n"
    "[1000000, 2000000): 70435 primes\n"
    "[2000000, 3000000): 67883 primes\n"
    "total: 216816 primes\n";

// The path is quoted so that a blank in it does not split the argument in two.
std::string job_arg() { return "--job \"" + windows_path(EXAMPLE_JOB_DIR) + "\""; }

// An archive that cannot be opened gives an empty list and no failure of its own, so callers check
// the number of members before they index. An unreadable one records a failure here but does not
// stop the test.
std::vector<ZIP_MEMBER> archive_members(const std::string& slot) {
  std::string bytes;
  FILE* f = fopen((slot + "\\results.zip").c_str(), "rb");
  std::vector<ZIP_MEMBER> members;
  if (!f) return members;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  fclose(f);
  EXPECT_EQ(0, list_zip_members(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), members));
  return members;
}

// The lines of stderr.txt after the n-th (from 1) "wrapper: starting" that name a launched program.
std::vector<std::string> launches_after_start(const std::string& log, int n) {
  size_t at = 0;
  for (int i = 0; i < n && at != std::string::npos; i++) {
    at = log.find("wrapper: starting", at);
    // Steps past the match, or the next search would find the same start again. With fewer than n
    // starts in the log, at ends as npos and the list comes back empty.
    if (at != std::string::npos) at++;
  }
  std::vector<std::string> out;
  if (at == std::string::npos) return out;
  // npos when the n-th start is the last one; as the largest size_t it lets the loop below run to
  // the end of the log.
  size_t next_start = log.find("wrapper: starting", at);
  for (size_t p = log.find("wrapper: running ", at); p != std::string::npos && p < next_start;
       p = log.find("wrapper: running ", p + 1)) {
    size_t paren = log.find('(', p), eol = log.find('\n', p);
    // Takes the text between the parentheses: the length leaves out the closing one and the line
    // end. In "wrapper: running worker.exe (primes a b)" the opening one is at 28 and the line end
    // at 40, so 40 - 28 - 2 = 10 characters remain: "primes a b".
    out.push_back(log.substr(paren + 1, eol - paren - 2));
  }
  return out;
}

// Runs the example job once for the whole suite, with a suspend and a resume on the way. The tests
// share that run and must not change its slot, because the kill test compares its own outputs with
// the files there.
class ExampleJob : public ::testing::Test {
 protected:
  static SIM_RUN reference;
  static void SetUpTestSuite() {
    reference = run_client_sim(job_arg() + " --suspend-at 2 --resume-at 4", RUN_TIMEOUT);
  }
};
SIM_RUN ExampleJob::reference;

TEST_F(ExampleJob, CompletesWithTheExpectedArchive) {
  const SIM_RUN& r = reference;
  // Stops here when the simulator did not end: the exit code would be -1 and the outputs
  // incomplete, and the checks below would only repeat that.
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("suspend at 2.")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("  suspended")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("resume at 4.")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Exit status: 0: finished successfully")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Result: the job succeeded")) << r.output;
  // The slot comes from a line of the simulator's output. If it were empty, the paths below would
  // point at the root of the drive.
  ASSERT_FALSE(r.slot.empty());
  EXPECT_EQ(EXPECTED_PRIMES, read_file(r.slot + "\\out_primes.txt"));
  std::string summary = read_file(r.slot + "\\out_summary.txt");
  // Position 0 means the summary must begin with these lines. The hash value after "fnv1a: " is
  // left open.
  EXPECT_EQ(0u, summary.find("Primes below three million\nranges: 3\nprimes: 216816\nfnv1a: ")) << summary;
  EXPECT_TRUE(has_file(r.slot + "\\tarvo_finish_called"));
  EXPECT_FALSE(has_file(r.slot + "\\input.zip"));  // unpacked once, then removed
  EXPECT_NE(std::string::npos, read_file(r.slot + "\\daemon_log.txt").find("daemon alive 1\n"));
  // The example writes its fraction files as the task guide says: a line appended per chunk.
  for (const char* name : {"fraction_done.txt", "summary_fraction.txt"}) {
    std::string fractions = read_file(r.slot + "\\" + name);
    // More than two lines show that the fraction was reported along the way and not just once at
    // the end.
    EXPECT_GT(std::count(fractions.begin(), fractions.end(), '\n'), 2) << name << ":\n" << fractions;
    // "1.000000" and its line end are 9 characters, so a match at size - 9 is the very last line
    // of the file.
    EXPECT_EQ(fractions.size() - 9, fractions.rfind("1.000000\n")) << name << ":\n" << fractions;
  }

  std::vector<ZIP_MEMBER> m = archive_members(r.slot);
  ASSERT_EQ(2u, m.size());
  std::vector<std::string> names{m[0].name, m[1].name};
  // Sorted because the order of the members in the archive is not what is tested here.
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"out_primes.txt", "out_summary.txt"}), names);
  for (const ZIP_MEMBER& member : m) {
    double size = -1;  // on disk, line ends as written (read_file drops carriage returns)
    EXPECT_EQ(0, file_size((r.slot + "\\" + member.name).c_str(), size)) << member.name;
    // The archive's sizes must equal those on disk, which shows that the finished files were
    // packed and not an earlier state of them.
    EXPECT_DOUBLE_EQ(size, member.size) << member.name;
    EXPECT_NE(std::string::npos, r.output.find(member.name)) << "the report lists " << member.name;
  }
  EXPECT_NE(std::string::npos, r.output.find("2 member(s)")) << r.output;
}

// The first task has weight 3 of 4, that is 75% of the job. If its three ranges share that evenly,
// each takes 25%: 10% falls in the first range, 55% in the third (50 to 75%), and 85% in the
// second task.
TEST_F(ExampleJob, KillsAtSeveralMomentsThenRestartsEndWithTheSameOutputs) {
  // Without a finished reference run the comparisons below would have nothing valid to compare
  // with.
  ASSERT_TRUE(reference.ended);
  // During the first range, in the last range, and during the second task.
  SIM_RUN r = run_client_sim(job_arg() + " --kill-at 10% --kill-at 55% --kill-at 85% --restart", RUN_TIMEOUT);
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_EQ(3, count_of(r.output, "client_sim: kill at")) << r.output;
  // The first start and one more after each of the three kills.
  EXPECT_NE(std::string::npos, r.output.find("Starts: 4")) << r.output;
  for (const char* name : {"out_primes.txt", "out_summary.txt"})
    EXPECT_EQ(read_file(reference.slot + "\\" + name), read_file(r.slot + "\\" + name)) << name;
  // Compared index by index without sorting, so the members must also come in the same order as in
  // the undisturbed run. Their contents are covered by the comparison of the files on disk above.
  std::vector<ZIP_MEMBER> want = archive_members(reference.slot), got = archive_members(r.slot);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(want[i].name, got[i].name);
    EXPECT_DOUBLE_EQ(want[i].size, got[i].size);
  }
  // The worker went on from its checkpoints instead of starting over each time.
  std::string log = read_file(r.slot + "\\primes_log.txt");
  EXPECT_GE(count_of(log, "worker: resuming in range"), 1) << log;
  // The log covers all four starts, so a single line for range 1 proves that no restart went back
  // to the beginning.
  EXPECT_EQ(1, count_of(log, "worker: starting range 1 of 3")) << log;
}

// The first task ends at 75% of the job, so a quit at 80% comes while the second one runs.
TEST_F(ExampleJob, QuitDuringTheSecondTaskThenRestartResumesThere) {
  SIM_RUN r = run_client_sim(job_arg() + " --quit-at 80% --restart", RUN_TIMEOUT);
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("client_sim: quit at")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("stopped without finishing")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Starts: 2")) << r.output;
  std::string log = read_file(r.slot + "\\stderr.txt");
  // Both starts write to the same stderr.txt in the slot, so the launches are told apart by
  // counting the wrapper's start lines.
  std::vector<std::string> first = launches_after_start(log, 1), second = launches_after_start(log, 2);
  ASSERT_EQ(3u, first.size()) << log;  // daemon, primes, summarize
  EXPECT_EQ(0u, first[1].find("primes "));
  // The second start skips the finished first task: the daemon, then the summary again.
  ASSERT_EQ(2u, second.size()) << log;
  EXPECT_EQ(0u, second[0].find("daemon "));
  EXPECT_EQ(0u, second[1].find("summarize "));
  // The primes file was written before the quit and must still be complete, since the second start
  // did not run that task again.
  EXPECT_EQ(EXPECTED_PRIMES, read_file(r.slot + "\\out_primes.txt"));
  EXPECT_EQ(2u, archive_members(r.slot).size());
}

// An aborted job is given up: not started again even with --restart, and said so. The simulator's
// own time-out is named as such, not as a crash or a kill of the job's making.
TEST(ClientSimEnds, AnAbortIsNotResumedAndTheTimeoutIsNamed) {
  // The restart option is given on purpose: it has to have no effect after an abort.
  SIM_RUN aborted = run_client_sim(job_arg() + " --abort-at 20% --restart", RUN_TIMEOUT);
  ASSERT_TRUE(aborted.ended) << aborted.output;
  // The simulator's own status: 1 when the job did not succeed, although the wrapper itself ended
  // with 0. Set-up errors give 2.
  EXPECT_EQ(1, aborted.exit_code) << aborted.output;
  EXPECT_NE(std::string::npos, aborted.output.find("Exit status: 0: aborted: the job is not resumed\n"))
      << aborted.output;
  // The line end in the pattern keeps a count such as 10 from passing as 1.
  EXPECT_NE(std::string::npos, aborted.output.find("Starts: 1\n")) << aborted.output;
  EXPECT_EQ(std::string::npos, aborted.output.find("starting again")) << aborted.output;
  EXPECT_NE(std::string::npos, aborted.output.find("client_sim: wrapper ended: ")) << aborted.output;

  // Two time limits are at work: the 3 seconds are the simulator's own and must strike first,
  // while RUN_TIMEOUT is the test's limit for the simulator.
  SIM_RUN timed = run_client_sim(job_arg() + " --timeout 3", RUN_TIMEOUT);
  ASSERT_TRUE(timed.ended) << timed.output;
  EXPECT_NE(std::string::npos, timed.output.find("Exit status: ended by the simulator's --timeout (3 s)"))
      << timed.output;
}

// Each case must be refused with status 2 and a message that names the problem. The last one gives
// no arguments.
TEST(ClientSimSetup, ClearErrorsBeforeAnythingRuns) {
  struct CASE {
    std::string args;
    const char* message;
  };
  std::string missing_program = job_arg() + " --program Z:\\no\\such\\program.exe";
  const CASE cases[] = {
      {"--job Z:\\no\\such\\job", "client_sim: job directory not found: Z:\\no\\such\\job"},
      {missing_program, "client_sim: program not found: Z:\\no\\such\\program.exe"},
      {"--slot Z:\\no\\such\\slot", "client_sim: slot directory not found"},
      {"--kill-at", "client_sim: option --kill-at needs a value"},
      {"", "client_sim: give --job DIR or --slot DIR"},
  };
  for (const CASE& c : cases) {
    SIM_RUN r = run_client_sim(c.args, 30);
    ASSERT_TRUE(r.ended) << c.args;
    EXPECT_EQ(2, r.exit_code) << c.args;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << r.output;
  }
}

// The test takes the segment itself and then asks the simulator to use the same name.
TEST(ClientSimSetup, ASegmentInUseIsRefused) {
  // The process id keeps test processes running at the same time from taking each other's segment.
  std::string name = "e2e_taken_" + std::to_string(GetCurrentProcessId());
  void* base = nullptr;
  // The simulator puts "shm_" before the name given to --segment, so the test must create the
  // prefixed name: for process 1234 that is shm_e2e_taken_1234.
  void* mapping = create_segment(("shm_" + name).c_str(), SHARED_AREA_SIZE, &base, true);
  ASSERT_NE(nullptr, mapping);
  SIM_RUN r = run_client_sim(job_arg() + " --segment " + name, 30);
  // Released after the simulator has ended: a named mapping lasts as long as something holds it,
  // and the name must be taken during the whole run.
  detach_segment(mapping, base);
  EXPECT_EQ(2, r.exit_code);
  EXPECT_NE(std::string::npos, r.output.find("shared-memory segment shm_" + name + " already exists")) << r.output;
}

TEST(ClientSimCheck, ExampleJobWouldRunAndABrokenOneWouldNot) {
  SIM_RUN ok = run_client_sim("check \"" + windows_path(EXAMPLE_JOB_DIR) + "\"", 30);
  EXPECT_EQ(0, ok.exit_code) << ok.output;
  // Samples from every section of the report: daemons, tasks, command line, weight (3 of 3 + 1 is
  // 75.0%), environment, input members, patterns and verdict.
  for (const char* part : {"Daemons (started first, stopped at the end): 1", "Tasks, one after another: 2",
                           "runs: \"worker.exe\" primes ranges.txt out_primes.txt", "weight: 3 (75.0% of the job)",
                           "SUMMARY_TITLE=Primes below three million", "ranges.txt (42 bytes)",
                           "^out_.*\\.txt$", "Verdict: the wrapper would run this job: 2 task(s)"})
    EXPECT_NE(std::string::npos, ok.output.find(part)) << part << "\n" << ok.output;

  std::string dir = test_slots_root() + "_broken";
  ASSERT_TRUE(copy_dir_files(windows_path(EXAMPLE_JOB_DIR), dir));
  // Replaces the closing tag with a task that is never closed, so the reader meets the end of the
  // file inside it. The example job itself stays unchanged because the edit is made in a copy.
  ASSERT_TRUE(edit_file(dir + "\\job.xml", "</job_desc>", "<task><application>x.exe"));
  SIM_RUN bad = run_client_sim("check \"" + dir + "\"", 30);
  EXPECT_EQ(1, bad.exit_code) << bad.output;
  EXPECT_NE(std::string::npos, bad.output.find("can't parse job file: -112")) << bad.output;
}

// The client may give job.xml as a soft-link file: the wrapper follows it, and so do the progress
// line and the report.
TEST(ClientSimEnds, ASoftLinkJobFileIsFollowedByTheReport) {
  std::string dir = test_slots_root() + "_linked_job";
  ASSERT_TRUE(copy_dir_files(windows_path(EXAMPLE_JOB_DIR), dir));
  // Read before job.xml is opened for writing below, which empties it.
  std::string job = read_file(dir + "\\job.xml");
  FILE* real = fopen((dir + "\\real_job.xml").c_str(), "wb");
  ASSERT_NE(nullptr, real);
  fputs(job.c_str(), real);
  fclose(real);
  FILE* link = fopen((dir + "\\job.xml").c_str(), "wb");
  ASSERT_NE(nullptr, link);
  fputs("<soft_link>real_job.xml</soft_link>\n", link);
  fclose(link);
  SIM_RUN r = run_client_sim("--job \"" + dir + "\" --plain", RUN_TIMEOUT);
  ASSERT_TRUE(r.ended) << r.output;
  EXPECT_EQ(0, r.exit_code) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Output archive results.zip:\n")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("2 member(s)")) << r.output;
  // The number of tasks stands in the real job file alone, so this text shows that the progress
  // line followed the link.
  EXPECT_NE(std::string::npos, r.output.find("  task 2/2  ")) << r.output;
}

// Asking for help is no error, so the status is 0, unlike the 2 for a call without arguments.
TEST(ClientSimSetup, HelpExplainsTheModes) {
  SIM_RUN r = run_client_sim("--help", 30);
  EXPECT_EQ(0, r.exit_code);
  for (const char* part : {"--job DIR", "--slot DIR", "check", "--kill-at", "--restart", "s suspend"})
    EXPECT_NE(std::string::npos, r.output.find(part)) << part;
}

}  // namespace
