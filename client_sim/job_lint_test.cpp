/*
 * Checks lint_job_text from outside, through the two lists it fills. findings() turns the findings
 * into one string, a line apiece, so that a test can compare wording, line numbers, order and
 * count at once. A table of small faulty jobs covers the messages, and a separate test covers the
 * pattern list.
 */
#include "client_sim/job_lint.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Keeps the order in which the linter added the findings, so a change in that order fails the
// tests as well. A job without findings gives an empty string.
std::string findings(const std::string& xml) {
  JOB_LINT lint;
  lint_job_text(xml, lint);
  std::string out;
  for (const LINT_FINDING& f : lint.findings) out += "line " + std::to_string(f.line) + ": " + f.text + "\n";
  return out;
}

// Uses what could be flagged by mistake: a declaration and a comment before the root, white space
// between elements, setenv twice, zipfilename twice in unzip_input, a switch given as 0, as 1 and
// as an empty element, and a filename that repeats in zip_output.
TEST(JobLint, AWellFormedJobHasNoFindings) {
  EXPECT_EQ("", findings("<?xml version=\"1.0\"?>\n<!-- the example -->\n<job_desc>\n"
                         "  <task>\n    <application>worker.exe</application>\n"
                         "    <command_line>-n $NTHREADS</command_line>\n    <setenv>A=1</setenv><setenv>B=2</setenv>\n"
                         "    <weight>2.5</weight><time_limit>60</time_limit><daemon>0</daemon><multi_process/>\n"
                         "    <append_cmdline_args>1</append_cmdline_args>\n  </task>\n"
                         "  <unzip_input><zipfilename>a.zip</zipfilename><zipfilename>b.zip</zipfilename></unzip_input>\n"
                         "  <zip_output><zipfilename>out.zip</zipfilename><filename>^out_.*$</filename>"
                         "<filename>log</filename></zip_output>\n</job_desc>\n"));
}

struct CASE {
  const char* xml;
  // Compared for equality, so a second message caused by the same mistake fails the case.
  const char* finding;  // the whole of the findings
};

TEST(JobLint, EachProblemGetsOneLineWithItsLineNumber) {
  const CASE cases[] = {
      {"<job_desc>\n<task>\n<comand_line>-n 4</comand_line>\n</task>\n</job_desc>",
       "line 3: unknown element <comand_line> inside <task>, holding \"-n 4\": the wrapper reports it as an "
       "unexpected tag and goes on without it "
       "(did you mean <command_line>?)\n"},
      {"<job_desc>\n<tsk><application>a.exe</application></tsk>\n</job_desc>",
       "line 2: unknown element <tsk> inside <job_desc>, holding \"a.exe\": the wrapper reports it as an "
       "unexpected tag and goes on without it (did you mean <task>?)\n"},
      {"<job_desc><task><filename>out</filename></task></job_desc>",
       "line 1: unknown element <filename> inside <task>, holding \"out\": the wrapper reports it as an unexpected "
       "tag and goes on without it "
       "(<filename> belongs inside <zip_output>)\n"},
      {"<job_desc><zip_output><pattern/></zip_output></job_desc>",
       "line 1: unknown element <pattern> inside <zip_output>, empty: the wrapper reports it as an unexpected "
       "tag and goes on without it\n"},
      {"<?xml version=\"1.0\"?>\n<jobdesc>\n</jobdesc>\n",
       "line 2: the root element is <jobdesc>, not <job_desc>: the wrapper refuses the job\n"},
      {"<job_desc>\n<task>\n<application>a.exe</aplication>\n</task>\n</job_desc>",
       "line 3: </aplication> does not match <application> (opened on line 3): the wrapper does not read this "
       "<application>\n"},
      {"<job_desc>\n<task>\n<application>a.exe</application>\n</job_desc>",
       "line 2: <task> is not closed before </job_desc> on line 4\n"},
      {"<job_desc>\n<task>\n<application>a.exe</application>\n",
       "line 2: <task> is never closed: the file ends inside it, and the wrapper refuses the job\n"
       "line 1: <job_desc> is never closed: the file ends inside it, and the wrapper refuses the job\n"},
      {"<job_desc></task></job_desc>",
       "line 1: </task> does not match <job_desc> (opened on line 1)\n"},
      {"<job_desc>\nstray\n<task>words<application>a</application></task></job_desc>",
       "line 1: text \"stray\" directly inside <job_desc>: the wrapper reports it as unexpected and goes on\n"
       "line 3: text \"words\" directly inside <task>: the wrapper reports it as unexpected and goes on\n"},
      {"<job_desc><task>\n<command_line>a</command_line>\n<command_line>b</command_line></task></job_desc>",
       "line 3: <command_line> given again (first on line 2): the later one counts\n"},
      {"<job_desc><task><weight/></task></job_desc>",
       "line 1: <weight/> is not read: the wrapper wants <weight>NUMBER</weight>, so the weight stays 1\n"},
      {"<job_desc><task><weight>two</weight></task></job_desc>",
       "line 1: <weight> holds \"two\", not a number: the wrapper ignores it, so the weight stays 1\n"},
      {"<job_desc><task><weight></weight></task></job_desc>",
       "line 1: an empty <weight></weight> reads as 0: the task counts for nothing in the fraction done\n"},
      {"<job_desc><task><time_limit>10s</time_limit></task></job_desc>",
       "line 1: <time_limit> holds \"10s\", not a number: the wrapper ignores it, so the task has no time limit\n"},
      {"<job_desc><task><time_limit>-1</time_limit></task></job_desc>",
       "line 1: a negative <time_limit> ends the task at its first poll, counted as completed\n"},
      {"<job_desc><task><daemon>yes</daemon></task></job_desc>",
       "line 1: <daemon> holds \"yes\", not a number: the wrapper ignores it, so the task is not a daemon "
       "(write <daemon/> or <daemon>1</daemon>)\n"},
      {"<job_desc><task><application>a<b/></application></task></job_desc>",
       "line 1: element <b> inside <application>, which holds only text: the wrapper does not read this "
       "<application>\n"},
      {"<job_desc></job_desc>\n<task/>",
       "line 2: <task> after the end of <job_desc>: the wrapper stops reading at </job_desc>\n"},
      {"", "line 1: no <job_desc> element: the wrapper refuses the job\n"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<job_desc></job_desc>",
       "line 1: a byte-order mark before <job_desc>: the wrapper refuses the job (save the file without it)\n"},
      {"<job_desc><!-- unclosed", "line 1: a comment is never closed: the wrapper reads to the end of the file "
       "and refuses the job\n"},
  };
  // The XML is streamed into the failure message, since the loop has no other way to tell which
  // case failed.
  for (const CASE& c : cases) EXPECT_EQ(c.finding, findings(c.xml)) << c.xml;
}

// Only what the wrapper compiles, in its order, with the text decoded: the checker names the
// pattern that fails by its place in this list.
TEST(JobLint, PatternsAreListedAsTheWrapperCompilesThem) {
  // One character over the limit of 255, so it must be missing from the patterns and present in
  // the findings.
  std::string long_pattern(256, 'a');
  JOB_LINT lint;
  // Five patterns go in and three come out: the long one is dropped, and the one inside <task> is
  // an unknown element there. Patterns from both zip_output blocks share one list.
  lint_job_text("<job_desc>\n<zip_output><filename> ^a&amp;b$ </filename>\n<filename>" + long_pattern +
                    "</filename>\n<filename>[x</filename></zip_output>\n<task><filename>no</filename></task>\n"
                    "<zip_output><filename>z</filename></zip_output></job_desc>",
                lint);
  // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(3u, lint.patterns.size());
  // Trimmed of the blanks around it, with &amp; decoded to a single character.
  EXPECT_EQ("^a&b$", lint.patterns[0].text);
  EXPECT_EQ(2, lint.patterns[0].line);
  EXPECT_EQ("[x", lint.patterns[1].text);
  EXPECT_EQ(4, lint.patterns[1].line);
  EXPECT_EQ("z", lint.patterns[2].text);
  // The second finding is the <filename> misplaced in <task>, which the linter meets after the
  // long pattern.
  ASSERT_EQ(2u, lint.findings.size());
  EXPECT_EQ(3, lint.findings[0].line);
  EXPECT_EQ("the pattern is 256 characters, more than the 255 the wrapper reads: it is dropped and reported as "
            "an unexpected tag", lint.findings[0].text);
}

}  // namespace
