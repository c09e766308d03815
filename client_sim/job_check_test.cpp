/*
 * Feeds small job.xml files to check_job and compares its return code and pieces of its
 * description. The fixture gives a test an empty directory of its own and makes it current, so
 * programs, archives and job.xml are found by bare name. Tests write their files first, then call
 * check, or fill a CHECK_SETUP themselves when output patterns are to be tried on a list of names.
 * Since check_job appends, a test that calls it twice on one string clears the string in between.
 * The wording of the description is part of what is tested: changing a message means changing the
 * text expected here.
 */
#include "client_sim/job_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "archive/zip_format.h"
#include "platform/fs.h"
#include "util/test_dir.h"

#ifdef _WIN32
#include <process.h>
// The Windows runtime spells these POSIX names with a leading underscore; the macros let the tests
// use one spelling.
#define chdir _chdir
#define getpid _getpid
#include <io.h>
#define dup2 _dup2
#else
#include <unistd.h>
#endif

namespace {

// A job directory of its own, entered for the test (programs are found from there).
class JobCheck : public ::testing::Test {
 protected:
  // Directory the test program was in before SetUp; TearDown goes back to it.
  char saved[4096];
  // The process id and the test name make the directory name, so two test processes running side
  // by side don't overwrite each other's job.xml. The old directory is saved before the change, as
  // it can't be asked for afterwards.
  void SetUp() override {
    ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
    std::string dir = std::string("job_check_") + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(make_empty_dir(dir)) << dir;
    ASSERT_EQ(0, chdir(dir.c_str()));
  }
  // The next SetUp creates its directory by a relative name, so without this step the directories
  // would nest one inside another. The directory and its files are left on disk.
  void TearDown() override { ASSERT_EQ(0, chdir(saved)); }
  // Binary mode keeps the bytes as given: "\n" does not become two bytes on Windows, and text with
  // zero bytes is written whole, by its size. An existing file is replaced. A failed ASSERT
  // returns from this helper only; the test that called it goes on with the failure recorded.
  static void write(const char* name, const std::string& text) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(nullptr, f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  // Leaves have_files false, so output patterns are not tried on any names. The return value is
  // check_job's: 0 for a job that would run, 1 for one that would be refused or fail.
  static int check(std::string& out, int nthreads = 1) {
    CHECK_SETUP s;
    s.job_file = "job.xml";
    s.nthreads = nthreads;
    s.project_dir = "proj";
    return check_job(s, out);
  }
};

// Exact, case-sensitive search. A "\n" at the end of part also pins the end of the line, so extra
// text there fails the test.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The daemon is written last in job.xml but must be listed first, and it takes no share of the
// weight: 3 and the default 1 give 75.0% and 25.0%, where a counted daemon of weight 1 would make
// it 60.0%.
TEST_F(JobCheck, DescribesTasksInOrderWithWhatTheWrapperWouldRun) {
  // One byte is enough: the program has to exist to be reported as found, and nothing runs it.
  write("app.exe", "x");
  write("run.bat", "x");
  write("job.xml",
        "<?xml version=\"1.0\"?>\n<job_desc>\n"
        "<task><application>app.exe</application><command_line>-n $NTHREADS -d $PROJECT_DIR/w</command_line>"
        "<weight>3</weight><time_limit>50</time_limit><setenv>A=1</setenv><setenv>B=2</setenv>"
        "<setenv>SystemRoot=C:\\Windows</setenv><setenv>TEMP=.</setenv><setenv>PATH=C:\\Windows</setenv>"
        "<stdin_filename>in.txt</stdin_filename><checkpoint_filename>ck</checkpoint_filename></task>\n"
        "<task><application>run.bat</application><command_line>go</command_line>"
        "<append_cmdline_args/><multi_process/></task>\n"
        "<task><application>app.exe</application><daemon/><command_line>serve</command_line></task>\n"
        "</job_desc>\n");
  std::string out;
  EXPECT_EQ(0, check(out, 4)) << out;
  const char* parts[] = {
      "Daemons (started first, stopped at the end): 1\n  1. app.exe\n",
      "runs: \"app.exe\" serve\n",
      "Tasks, one after another: 2\n  1. app.exe\n     program: app.exe (found)\n",
      "runs: \"app.exe\" -n 4 -d ./w\n",  // job.xml is read before the project directory is known
      "environment: exactly\n       A=1\n       B=2\n",
      "standard input: in.txt\n",
      "standard error: stderr.txt (appended)\n",
      "weight: 3 (75.0% of the job)\n     time limit: 50 s",
      "checkpoint file: ck\n",
      "fraction-done file: none (0 until it ends)\n",
      "runs: cmd.exe /c \"\"run.bat\" go\"\n",
      "plus the wrapper's own command-line arguments\n",
      "suspend and resume act on every process of the job\n",
      "weight: 1 (25.0% of the job)\n",
      "Checks of job.xml:\n  none\n",
      "Messages of the job reader:\n  none\n",
      "Output archive: none\n",
      "Verdict: the wrapper would run this job: 2 task(s), 1 daemon(s)\n",
  };
  // Checks presence only, in no order; the whole description is printed with a part that is
  // missing.
  for (const char* p : parts) EXPECT_TRUE(has(out, p)) << p << "\n" << out;
  // The order the loop above does not check: daemons are described before tasks.
  EXPECT_LT(out.find("Daemons"), out.find("Tasks"));
}

// A name the ANSI code page cannot spell ("Omega" as the Greek letter) is found as it is.
TEST_F(JobCheck, ProgramNamedOutsideTheCodePageIsFound) {
  // Created with os_fopen instead of write, because plain fopen on Windows reads a name in the
  // ANSI code page. CE A9 is the letter in UTF-8, the same bytes as in job.xml. The escape \xA9
  // ends at "m"; a letter from a to f there would be taken as another hex digit.
  FILE* f = os_fopen("app_\xCE\xA9mega.exe", "wb");
  ASSERT_NE(nullptr, f);
  fclose(f);
  write("job.xml",
        "<job_desc><task><application>app_\xCE\xA9mega.exe</application></task></job_desc>");
  std::string out;
  EXPECT_EQ(0, check(out)) << out;
  EXPECT_TRUE(has(out, "program: app_\xCE\xA9mega.exe (found)\n")) << out;
}

TEST_F(JobCheck, ReaderMessagesAreShownAndParseErrorsRefuse) {
  // Two separate problems: <oops> gives three messages, for its opening tag, its text and its
  // closing tag, but does not stop the reader. The refusal comes from <task> and <job_desc>, which
  // are never closed.
  write("job.xml", "<job_desc>\n<oops>text</oops>\n<task><application>a.exe</application>\n");
  std::string out;
  EXPECT_EQ(1, check(out)) << out;
  EXPECT_TRUE(has(out, "unexpected tag in job.xml: oops\n")) << out;
  EXPECT_TRUE(has(out, "unexpected text in job.xml: text\n")) << out;
  EXPECT_TRUE(has(out, "unexpected tag in job.xml: /oops\n")) << out;
  EXPECT_TRUE(has(out, "would refuse this job: \"can't parse job file: -112\"")) << out;
}

TEST_F(JobCheck, MissingJobFileAndMissingProgramRefuse) {
  std::string out;
  // The directory is still empty here, so this is the case without a job.xml.
  EXPECT_EQ(1, check(out));
  EXPECT_TRUE(has(out, "job.xml can't be opened; it would end with status -108")) << out;
  // In <application>, $PROJECT_DIR becomes the "proj" set by check, unlike in a command line,
  // where the first test expects ".".
  write("job.xml", "<job_desc><task><application>$PROJECT_DIR/bin/gone.exe</application></task></job_desc>");
  // check_job appends; without this the first verdict would still be in the text searched below.
  out.clear();
  EXPECT_EQ(1, check(out));
  EXPECT_TRUE(has(out, "program: proj/bin/gone.exe (MISSING)")) << out;
  EXPECT_TRUE(has(out, "\"application proj/bin/gone.exe missing\" and end with status 1")) << out;
  EXPECT_TRUE(has(out, "Verdict: the wrapper would refuse this job: a program is missing")) << out;
}

TEST_F(JobCheck, AnInputArchiveTooLargeToListIsNotCalledUnreadable) {
  write("app.exe", "x");
  write("bad.zip", "not a zip");
  FILE* f = fopen("big.zip", "wb");  // 64 MiB and one byte, mostly a hole
  ASSERT_NE(nullptr, f);
  // 64L << 20 is 67108864, and the byte put at that offset makes the size 67108865, the smallest
  // one over the limit. Seeking there saves writing the 64 MiB in between.
  ASSERT_EQ(0, fseek(f, 64L << 20, SEEK_SET));
  fputc('x', f);
  fclose(f);
  write("job.xml",
        "<job_desc><task><application>app.exe</application></task>"
        "<unzip_input><zipfilename>big.zip</zipfilename><zipfilename>bad.zip</zipfilename>"
        "</unzip_input></job_desc>");
  std::string out;
  EXPECT_EQ(1, check(out)) << out;
  EXPECT_TRUE(has(out, "  big.zip: big.zip (over 64 MiB: its members are not listed here)\n")) << out;
  EXPECT_TRUE(has(out, "  bad.zip: bad.zip (not a readable zip archive: unpacking would fail)\n"))
      << out;
  // Unpacking it ends the wrapper with status 1 before any task: not a job it would run.
  EXPECT_TRUE(has(out, "Verdict: the wrapper would refuse this job: an input archive can't be unpacked (status 1)\n"))
      << out;
  // TearDown deletes nothing, so the big file is removed here.
  remove("big.zip");
}

TEST_F(JobCheck, OutputPatternsSelectNewFilesOnly) {
  write("app.exe", "x");
  write("job.xml",
        "<job_desc><task><application>app.exe</application></task>"
        "<unzip_input><zipfilename>absent.zip</zipfilename></unzip_input>"
        "<zip_output><zipfilename>out.zip</zipfilename><filename>^out.*$</filename>"
        "<filename>log</filename></zip_output></job_desc>");
  // Filled by hand because check passes no file names. The names are only given in the lists: no
  // directory "results" is created.
  CHECK_SETUP s;
  s.job_file = "job.xml";
  s.have_files = true;
  s.files_dir = "results";
  // The patterns are ^out.*$ and log. out1.txt matches the first, update.log the second, which has
  // no anchor and so matches inside a name. out0.txt matches too but is in the initial list.
  // data.bin and job.xml match neither. That leaves 2 to pack.
  s.files = {"out1.txt", "data.bin", "out0.txt", "update.log", "job.xml"};
  s.initial = {"job.xml", "out0.txt"};
  std::string out;
  // An input archive that is absent is only a warning, so the result stays 0; one that is there
  // but can't be unpacked gives 1.
  EXPECT_EQ(0, check_job(s, out)) << out;
  EXPECT_TRUE(has(out, "absent.zip: not present (passed over silently)")) << out;
  EXPECT_TRUE(has(out, "Output archive: out.zip, packing new slot files whose names match:\n  ^out.*$\n  log\n")) << out;
  EXPECT_TRUE(has(out, "  out1.txt\n")) << out;
  EXPECT_TRUE(has(out, "  out0.txt  (present at the first start: not packed)\n")) << out;
  EXPECT_TRUE(has(out, "  update.log\n")) << out;
  // A name no pattern matches is not mentioned at all, while a match that is held back is listed
  // with its reason.
  EXPECT_FALSE(has(out, "data.bin")) << out;
  EXPECT_TRUE(has(out, "2 file(s) would be packed")) << out;
  // The absent input archive is the one warning.
  EXPECT_TRUE(has(out, "warning: absent.zip is not in the job directory")) << out;
  EXPECT_TRUE(has(out, "Verdict: the wrapper would run this job, with 1 warning: 1 task(s), 0 daemon(s)\n")) << out;
}

// The file's problems, each with its line, the element it is in and what it holds; the verdict
// counts them.
TEST_F(JobCheck, UnknownElementsAreNamedWithTheirParentAndTextAndCountedInTheVerdict) {
  write("app.exe", "x");
  write("job.xml",
        "<job_desc>\n<task>\n<application>app.exe</application>\n<comand_line>-n 4</comand_line>\n"
        "<weight>heavy</weight>\n</task>\n<outputs>x</outputs>\n</job_desc>\n");
  std::string out;
  EXPECT_EQ(0, check(out)) << out;
  // The first part holds all three findings in one string, so it also fixes their order and lets
  // nothing stand between them.
  const char* parts[] = {
      "Checks of job.xml:\n"
      "  line 4: unknown element <comand_line> inside <task>, holding \"-n 4\": the wrapper reports it as an "
      "unexpected tag and goes on without it (did you "
      "mean <command_line>?)\n"
      "  line 5: <weight> holds \"heavy\", not a number: the wrapper ignores it, so the weight stays 1\n"
      "  line 7: unknown element <outputs> inside <job_desc>, holding \"x\": the wrapper reports it as an "
      "unexpected tag and goes on without it\n",
      "  | ",  // the reader's own lines are still shown
      "unexpected tag in job.xml: outputs\n",
      "runs: \"app.exe\" \n",
      "Verdict: the wrapper would run this job, with 3 warnings: 1 task(s), 0 daemon(s)\n",
  };
  for (const char* p : parts) EXPECT_TRUE(has(out, p)) << p << "\n" << out;
}

// All the cases end in the same -112, so the line under the checks is what tells one mistake from
// another.
TEST_F(JobCheck, StructureErrorsExplainARefusalWithLineNumbers) {
  struct CASE {
    const char* xml;
    const char* line;
  };
  const CASE cases[] = {
      {"<?xml version=\"1.0\"?>\n<job>\n</job>\n", "  line 2: the root element is <job>, not <job_desc>"},
      {"<job_desc>\n<task>\n<application>a.exe</application>\n</job_desc>\n",
       "  line 2: <task> is not closed before </job_desc> on line 4\n"},
      {"<job_desc>\n<task><application>a.exe</application></task>\n", "  line 1: <job_desc> is never closed"},
      {"\xEF\xBB\xBF<job_desc></job_desc>\n", "  line 1: a byte-order mark before <job_desc>"},
  };
  for (const CASE& c : cases) {
    write("job.xml", c.xml);
    std::string out;
    EXPECT_EQ(1, check(out)) << out;
    EXPECT_TRUE(has(out, c.line)) << c.line << "\n" << out;
    EXPECT_TRUE(has(out, "Verdict: the wrapper would refuse this job: \"can't parse job file: -112\"")) << out;
  }
}

// Patterns that select nothing make the zip engine end the run with 12; a directory is never
// packed, however its name matches.
TEST_F(JobCheck, FilesThatGiveNothingToPackAreAWarning) {
  write("app.exe", "x");
  write("job.xml",
        "<job_desc><task><application>app.exe</application></task>"
        "<zip_output><zipfilename>out.zip</zipfilename><filename>^out</filename></zip_output></job_desc>");
  CHECK_SETUP s;
  s.job_file = "job.xml";
  s.have_files = true;
  s.files_dir = "slot";
  // The pattern ^out matches out_dir and out0.txt. The first is a directory and the second was
  // there at the start, so 0 are left to pack. Names in dirs and initial are repeated from this
  // list.
  s.files = {"job.xml", "out_dir", "out0.txt", "stderr.txt"};
  s.dirs = {"out_dir"};
  s.initial = {"job.xml", "out0.txt"};
  std::string out;
  // Still 0: the job itself would run, and the empty selection shows as a warning.
  EXPECT_EQ(0, check_job(s, out)) << out;
  EXPECT_TRUE(has(out, "  out_dir  (a directory: never packed)\n")) << out;
  EXPECT_TRUE(has(out, "  0 file(s) would be packed\n")) << out;
  EXPECT_TRUE(has(out, "the run would end with status 12")) << out;
  EXPECT_TRUE(has(out, "Verdict: the wrapper would run this job, with 1 warning:")) << out;
  // One new file that matches is enough to make the warning go away, and the verdict then has no
  // "with 1 warning" in it.
  s.files.push_back("out1.txt");
  out.clear();
  EXPECT_EQ(0, check_job(s, out)) << out;
  EXPECT_TRUE(has(out, "  1 file(s) would be packed\n")) << out;
  EXPECT_TRUE(has(out, "Verdict: the wrapper would run this job: 1 task(s)")) << out;
}

TEST_F(JobCheck, APatternThatDoesNotCompileEndsWithStatusOneAndSaysWhy) {
  write("job.xml", "<job_desc>\n<zip_output><zipfilename>o.zip</zipfilename>\n<filename>ok</filename>\n"
        "<filename>[abc</filename></zip_output></job_desc>");
  std::string out;
  EXPECT_EQ(1, check(out));
  // Each search starts where the one before it matched, so finding all four also proves their
  // order. When one fails it returns npos, and the searches that start from there fail as well.
  size_t messages = out.find("Messages of the job reader:\n");
  size_t regexp = out.find("  | REGEXP ERROR: unmatched []\n", messages);
  size_t failed = out.find("  | re_comp_w() failed: -6\n", regexp);
  size_t verdict = out.find("Verdict: the wrapper would refuse this job: an output pattern does not compile: "
                            "\"[abc\" on line 4, and it would end with status 1\n", failed);
  EXPECT_NE(messages, std::string::npos) << out;
  EXPECT_NE(regexp, std::string::npos) << out;
  EXPECT_NE(failed, std::string::npos) << out;
  EXPECT_NE(verdict, std::string::npos) << out;
  // The first "Verdict" in the whole text is the one found above, so no other verdict comes before
  // it.
  EXPECT_EQ(verdict, out.find("Verdict")) << "the only verdict";
  // The bad pattern ends the description before any task is listed.
  EXPECT_FALSE(has(out, "Tasks, one after another")) << out;
}

// An archive of empty stored members with the names given, as any zip tool would write them.
std::string stored_zip(const std::vector<std::string>& names) {
  // Local headers and central directory entries grow side by side and are joined at the end, as
  // the archive holds all local headers first.
  std::string local, dir;
  for (const std::string& n : names) {
    ZIP_ENTRY e;
    e.name = n;
    e.version_needed = e.version_made = 20;
    // Taken before this member's header is appended, so it is where that header will start: 0 for
    // the first member, the length of the first header for the second.
    e.local_offset = local.size();
    uint8_t buf[ZIP_HEADER_ROOM + 512];
    local.append(reinterpret_cast<char*>(buf), zip_write_local(buf, sizeof buf, e, false));
    dir.append(reinterpret_cast<char*>(buf), zip_write_central(buf, sizeof buf, e));
  }
  uint8_t end[ZIP_HEADER_ROOM * 4];
  // The central directory starts at local.size(), right after the local headers, and the end
  // record follows it at local.size() + dir.size().
  size_t n = zip_write_end(end, sizeof end, names.size(), dir.size(), local.size(), local.size() + dir.size());
  return local + dir + std::string(reinterpret_cast<char*>(end), n);
}

// Each job the wrapper would refuse, or run to no result, and one it runs as it should: the
// verdict, and the line that says why.
TEST_F(JobCheck, JobsThatWouldFailAreNotPassed) {
  const std::string task = "<task><application>app.exe</application></task>";
  const std::string zip_in = "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>";
  const std::string zip_out = "<zip_output><zipfilename>out.zip</zipfilename><filename>^out</filename></zip_output>";
  const std::string env = "<setenv>SystemRoot=C:\\Windows</setenv><setenv>TEMP=.</setenv><setenv>PATH=.</setenv>";
  // One job directory to build and the outcome to expect from it. An empty members list writes no
  // in.zip; a case can still supply one through files, as the soft link to a missing archive does.
  struct {
    const char* what;
    // The UTF-16 case gives its length, 44, because the text has zero bytes and would otherwise
    // stop at the first: 2 bytes of mark and 21 characters of 2 bytes.
    std::string job;                      // job.xml, unless it is a soft link
    // Job.XML and App.exe are refused on account of job.xml and app.exe, so names that differ only
    // in case count as the same file.
    std::vector<std::string> members;     // of in.zip, when there is one
    std::vector<std::pair<const char*, std::string>> files;  // more files in the job directory
    // Also decides which kind of verdict the loop below looks for.
    int rc;
    // A piece of the description that gives the reason. In the glob case, out_*.txt read as a
    // regular expression means "out", any number of underscores, one character, then "txt": it
    // matches out_.txt but not out_1.txt.
    std::string line;
  } cases[] = {
      {"soft-link job.xml followed", "<soft_link>real.xml</soft_link>\n", {},
       {{"real.xml", "<job_desc>" + task + "</job_desc>"}}, 0, "Job file: job.xml, a soft link to real.xml\n"},
      {"soft-link job.xml to nothing", "<soft_link>gone.xml</soft_link>\n", {}, {}, 1,
       "Verdict: the wrapper would refuse this job: gone.xml can't be opened; it would end with status -108"},
      {"soft link to a missing archive", "<job_desc>" + task + zip_in + "</job_desc>", {},
       {{"in.zip", "<soft_link>gone.zip</soft_link>\n"}}, 1,
       "error: in.zip is a soft link to gone.zip, which does not exist: unpacking fails"},
      {"a member that climbs out", "<job_desc>" + task + zip_in + "</job_desc>", {"ok.txt", "../evil.txt"}, {}, 1,
       "    ../evil.txt (0 bytes)\n      refused by the unzip engine: "},
      {"a member named like job.xml", "<job_desc>" + task + zip_in + "</job_desc>", {"Job.XML"}, {}, 1,
       "refused by the unzip engine: it would replace the job's own file job.xml\n"},
      {"a member named like the checkpoint", "<job_desc>" + task + zip_in + "</job_desc>",
       {"wrapper_checkpoint.txt"}, {}, 1, "it would replace the job's own file wrapper_checkpoint.txt\n"},
      {"a member named like a marker", "<job_desc>" + task + zip_in + "</job_desc>", {"tarvo_finish_called"}, {}, 1,
       "refused by the unzip engine: it would replace the runtime's own file\n"},
      {"a member named like the task's program", "<job_desc>" + task + zip_in + "</job_desc>", {"App.exe"}, {}, 1,
       "it would replace the job's own file app.exe\n"},
      {"a member named like the output archive", "<job_desc>" + task + zip_in + zip_out + "</job_desc>",
       {"out.zip"}, {}, 1, "it would replace the job's own file out.zip\n"},
      {"a member with a leading space", "<job_desc>" + task + zip_in + "</job_desc>", {" notes.txt"}, {}, 1,
       "refused by the unzip engine: the name starts with a space\n"},
      {"members the wrapper unpacks", "<job_desc>" + task + zip_in + "</job_desc>", {"data/a.txt", "notes.txt"}, {}, 0,
       "Verdict: the wrapper would run this job: 1 task(s)"},
      {"exec_dir missing", "<job_desc><task><application>app.exe</application><exec_dir>work</exec_dir></task></job_desc>",
       {}, {}, 1, "error: the directory work of app.exe is neither in the job directory nor in an input archive"},
      {"exec_dir from an input archive",
       "<job_desc><task><application>app.exe</application><exec_dir>work</exec_dir></task>" + zip_in + "</job_desc>",
       {"work/", "work/in.txt"}, {}, 0, "Verdict: the wrapper would run this job: 1 task(s)"},
      {"output archive already there", "<job_desc>" + task + zip_out + "</job_desc>", {}, {{"out.zip", "PK"}}, 1,
       "Verdict: the job would fail: out.zip is already in the job directory: the wrapper keeps an output archive it finds, packs nothing"},
      {"a glob for a pattern",
       "<job_desc>" + task + "<zip_output><zipfilename>o.zip</zipfilename><filename>out_*.txt</filename></zip_output></job_desc>",
       {}, {}, 1, "error: \"out_*.txt\" is a file-name glob, but patterns are regular expressions: it selects nothing "
       "of what it seems to, and the run would end with status 12 (did you mean \"^out_.*\\.txt$\"?)\n"},
      {"stdout in a missing folder",
       "<job_desc><task><application>app.exe</application><stdout_filename>logs/out.txt</stdout_filename></task></job_desc>",
       {}, {}, 1, "Verdict: the job would fail: the folder logs of logs/out.txt does not exist: the wrapper cannot "
       "open the file"},
      {"setenv without SystemRoot", "<job_desc><task><application>app.exe</application><setenv>TEMP=.</setenv>"
       "<setenv>PATH=%PATH%</setenv></task></job_desc>", {}, {}, 0,
       "       PATH=%PATH%\n     warning: <setenv> replaces the whole environment and leaves out SystemRoot: many "
       "programs fail without it\n     warning: \"PATH=%PATH%\": the wrapper does not expand %NAME%; the task sees "
       "the text as written\n"},
      {"setenv complete", "<job_desc><task><application>app.exe</application>" + env + "</task></job_desc>", {}, {}, 0,
       "Verdict: the wrapper would run this job: 1 task(s)"},
      {"UTF-16 job.xml", std::string("\xFF\xFE<\0j\0o\0b\0_\0d\0e\0s\0c\0>\0<\0/\0j\0o\0b\0_\0d\0e\0s\0c\0>\0", 44),
       {}, {}, 1, "Checks of job.xml:\n  line 1: the file is saved as UTF-16, little-endian: the wrapper reads UTF-8 "
       "only and refuses the job (save it as UTF-8)\nMessages"},
  };
  // SetUp runs once for the whole test, so the cases share one directory and each has to start
  // without the files of the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An in.zip or out.zip left over would change the outcome of a case that expects none; when
    // there is nothing to remove, the failed call is ignored.
    remove("in.zip");
    remove("out.zip");
    write("app.exe", "x");
    write("job.xml", c.job);
    if (!c.members.empty()) write("in.zip", stored_zip(c.members));
    // Comes after in.zip is written, so a case that listed both would end up with its own file.
    for (const auto& f : c.files) write(f.first, f.second);
    std::string out;
    EXPECT_EQ(c.rc, check(out)) << out;
    EXPECT_TRUE(has(out, c.line)) << c.line << "\n----\n" << out;
    // A result other than 0 must come with one of the two bad verdicts, and 0 with neither: "would
    // refuse" or "would fail", the second used for instance when out.zip is already there.
    EXPECT_EQ(c.rc != 0, has(out, "Verdict: the wrapper would refuse this job") || has(out, "Verdict: the job would fail"))
        << out;
    // Extra files such as real.xml or a soft-link in.zip go away here, as the start of the loop
    // clears just the two archives.
    for (const auto& f : c.files) remove(f.first);
  }
}

}  // namespace
