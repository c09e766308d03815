/*
 * Feeds job descriptions held in strings through parse_job and checks three things together: the
 * result code, the JOB_DESC that was filled and the messages written to stderr. The parse helper
 * gathers these into one Parsed, which also frees the compiled patterns. The last two tests call
 * replace_all and expand_macros directly on small buffers, where the size limits can be hit to the
 * byte.
 */
#include "wrapper/job_desc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "regex/regexp.h"
#include "util/error_codes.h"
#include "util/xml_reader.h"
#include "wrapper/task.h"

namespace {

// Frees the patterns that JOB_DESC leaves to its holder. The declared move constructor rules out
// copies, which would free them twice, and a moved-from vector is empty, so the source of a move
// frees nothing.
struct Parsed {
  Parsed() = default;
  Parsed(Parsed&&) = default;
  ~Parsed() {
    for (regexp* re : job.zip_patterns) re_free_w(re);
  }
  int rc = 0;
  JOB_DESC job;
  std::string log;
};

// The capture surrounds parse_job alone, so log holds just what the parsing wrote. text outlives
// the reading because the caller's string lives until this call returns.
Parsed parse(const std::string& text, const MACRO_INPUTS& macros = MACRO_INPUTS()) {
  Parsed p;
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  testing::internal::CaptureStderr();
  p.rc = parse_job(src, macros, p.job);
  p.log = testing::internal::GetCapturedStderr();
  return p;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  // Moves on by one character, so overlapping matches would count as well.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The daemon flag picks the list, and each list keeps file order. <daemon/> reads as true and
// <daemon>0</daemon> as false, so second.exe follows first.exe in tasks although d.exe stands
// between them.
TEST(JobDesc, TasksAndDaemonsInFileOrder) {
  Parsed p = parse(
      "<?xml version=\"1.0\"?>\n<job_desc>\n"
      "<task><application>first.exe</application><command_line>a b</command_line></task>\n"
      "<task><application>d.exe</application><daemon/></task>\n"
      "<task><application>second.exe</application><daemon>0</daemon></task>\n"
      "</job_desc>\n");
  ASSERT_EQ(p.rc, 0) << p.log;
  ASSERT_EQ(p.job.tasks.size(), 2u);
  ASSERT_EQ(p.job.daemons.size(), 1u);
  EXPECT_EQ(p.job.tasks[0].application, "first.exe");
  EXPECT_EQ(p.job.tasks[0].command_line, "a b");
  EXPECT_EQ(p.job.tasks[1].application, "second.exe");
  EXPECT_FALSE(p.job.tasks[1].daemon);
  EXPECT_EQ(p.job.daemons[0].application, "d.exe");
  EXPECT_TRUE(p.job.daemons[0].daemon);
  EXPECT_TRUE(p.log.empty()) << p.log;
}

// The first task sets nearly every field, the second shows the defaults, and the last two give
// weight without a number. The unknown element is there to show that it does not fail the parse.
TEST(JobDesc, FieldsDefaultsAndRepeats) {
  Parsed p = parse(
      "<job_desc><task>"
      "<application> app.exe </application><exec_dir>w</exec_dir>"
      "<setenv>A=1</setenv><setenv>B=2</setenv><setenv>C=&lt;3&gt;</setenv>"
      "<stdin_filename>in</stdin_filename><stdout_filename>out</stdout_filename>"
      "<stderr_filename>err</stderr_filename><checkpoint_filename>ck</checkpoint_filename>"
      "<fraction_done_filename>fd</fraction_done_filename>"
      "<command_line>one</command_line><command_line>two</command_line>"
      "<weight>2.5</weight><multi_process/><append_cmdline_args>1</append_cmdline_args>"
      "<time_limit>30</time_limit><unknown_thing/>"
      "</task><task><application>b</application></task>"
      "<task><weight></weight></task><task><weight/></task></job_desc>");
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.job.tasks.size(), 4u);
  const TASK_DESC& t = p.job.tasks[0];
  // The blanks around the name are gone.
  EXPECT_EQ(t.application, "app.exe");
  EXPECT_EQ(t.exec_dir, "w");
  ASSERT_EQ(t.setenv_list.size(), 3u);
  EXPECT_EQ(t.setenv_list[0], "A=1");
  EXPECT_EQ(t.setenv_list[1], "B=2");
  // Entities are decoded before the value is stored.
  EXPECT_EQ(t.setenv_list[2], "C=<3>");
  EXPECT_EQ(t.stdin_filename, "in");
  EXPECT_EQ(t.stdout_filename, "out");
  EXPECT_EQ(t.stderr_filename, "err");
  EXPECT_EQ(t.checkpoint_filename, "ck");
  EXPECT_EQ(t.fraction_done_filename, "fd");
  // A repeated element replaces the earlier value, whereas setenv above collects all three.
  EXPECT_EQ(t.command_line, "two");
  EXPECT_DOUBLE_EQ(t.weight, 2.5);
  EXPECT_TRUE(t.multi_process);
  EXPECT_TRUE(t.append_cmdline_args);
  EXPECT_DOUBLE_EQ(t.time_limit, 30);
  const TASK_DESC& d = p.job.tasks[1];
  EXPECT_DOUBLE_EQ(d.weight, 1.0);
  EXPECT_FALSE(d.multi_process || d.append_cmdline_args || d.daemon);
  EXPECT_EQ(d.time_limit, 0);
  TASK running(d);  // the run-time state starts as at a launch never made
  EXPECT_TRUE(running.checkpoint_first_look);
  EXPECT_FALSE(running.launched);
  EXPECT_EQ(running.tree.main.pid, 0u);
  EXPECT_EQ(running.command_line, d.command_line);
  EXPECT_DOUBLE_EQ(p.job.tasks[2].weight, 0) << "start tag then end tag reads 0";
  EXPECT_DOUBLE_EQ(p.job.tasks[3].weight, 1.0) << "the empty element is not a number";
}

// project_dir is left empty, so $PROJECT_DIR becomes ".". Only three elements are expanded while
// reading; application and stdout_filename keep their macros as written.
TEST(JobDesc, MacrosInExecDirSetenvAndCommandLine) {
  MACRO_INPUTS macros;
  macros.nthreads = 8;
  Parsed p = parse(
      "<job_desc><task><application>$PROJECT_DIR/x.exe</application>"
      "<exec_dir>$PROJECT_DIR/work</exec_dir><setenv>N=$NTHREADS</setenv>"
      "<command_line>-n $NTHREADS $NTHREADS$NTHREADS</command_line>"
      "<stdout_filename>$NTHREADS</stdout_filename></task></job_desc>",
      macros);
  ASSERT_EQ(p.rc, 0);
  const TASK_DESC& t = p.job.tasks[0];
  EXPECT_EQ(t.exec_dir, "./work");
  EXPECT_EQ(t.setenv_list[0], "N=8");
  // Adjacent macros are replaced one by one: "$NTHREADS$NTHREADS" gives "88".
  EXPECT_EQ(t.command_line, "-n 8 88");
  EXPECT_EQ(t.application, "$PROJECT_DIR/x.exe") << "expanded at launch, not here";
  EXPECT_EQ(t.stdout_filename, "$NTHREADS");
}

// An unknown element is not skipped as a whole: its start tag, its text and its end tag are each
// reported, so <extra>inner</extra> makes three messages. What follows is still read, and the
// result stays 0.
TEST(JobDesc, UnexpectedItemsAreReportedAndParsingGoesOn) {
  Parsed p = parse(
      "<job_desc>stray<extra>inner</extra>"
      "<task>loose<application>a</application><comand_line>x</comand_line></task>"
      "<unzip_input><zipfilename>in1.zip</zipfilename><bogus/><zipfilename>in2.zip"
      "</zipfilename></unzip_input>"
      "<zip_output><zipfilename>o1.zip</zipfilename><zipfilename>out.zip</zipfilename>"
      "<filename>.*\\.txt</filename><filename>res_[0-9]+</filename></zip_output></job_desc>");
  ASSERT_EQ(p.rc, 0) << p.log;
  EXPECT_EQ(count(p.log, "unexpected text in job.xml: stray\n"), 1) << p.log;
  EXPECT_EQ(count(p.log, "unexpected tag in job.xml: extra\n"), 1);
  EXPECT_EQ(count(p.log, "unexpected text in job.xml: inner\n"), 1);
  EXPECT_EQ(count(p.log, "unexpected tag in job.xml: /extra\n"), 1);
  // Inside a task in the same words as elsewhere, its unknown tags too.
  EXPECT_EQ(count(p.log, "unexpected text in job.xml: loose\n"), 1);
  EXPECT_EQ(count(p.log, "unexpected tag in job.xml: comand_line\n"), 1);
  EXPECT_EQ(count(p.log, "unexpected text in job.xml: x\n"), 1);
  EXPECT_EQ(count(p.log, "unexpected tag in job.xml: /comand_line\n"), 1);
  // Those words belong to the message about an expansion that does not fit.
  EXPECT_EQ(count(p.log, "TASK::parse()"), 0);
  // The slash of an empty element is part of the reported tag.
  EXPECT_EQ(count(p.log, "unexpected tag in job.xml: bogus/\n"), 1);
  ASSERT_EQ(p.job.tasks.size(), 1u);
  ASSERT_EQ(p.job.unzip_filenames.size(), 2u);
  EXPECT_EQ(p.job.unzip_filenames[1], "in2.zip");
  EXPECT_EQ(p.job.zip_filename, "out.zip");
  ASSERT_EQ(p.job.zip_patterns.size(), 2u);
}

// A failed parse may still leave tasks behind: in the third case the task was complete before the
// input ended, so it is in the job although the result is -112. Callers have to go by the result,
// not by what the job holds.
TEST(JobDesc, BrokenDocumentsGiveMinus112) {
  struct {
    const char* text;
    size_t tasks;
  } cases[] = {
      {"<other></other>", 0},
      {"<job_desc><task><application>a</application>", 0},  // the cut task is not kept
      {"<job_desc><task><application>a</application></task>", 1},
      {"", 0},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_EQ(p.rc, ERR_XML_PARSE) << c.text;
    EXPECT_EQ(p.job.tasks.size(), c.tasks) << c.text;
  }
}

// Items stand on both sides of the bad pattern. "ok" and task a come before it and are kept;
// "later", <bogus/> and task b come after it and must leave no trace in the job or the log.
TEST(JobDesc, BadPatternStopsTheReadingWithTheStatusToEndWith) {
  Parsed p = parse(
      "<job_desc><task><application>a</application></task><zip_output>"
      "<zipfilename>o.zip</zipfilename><filename>ok</filename><filename>[abc</filename>"
      "<filename>later</filename><bogus/></zip_output><task><application>b</application></task>"
      "</job_desc>");
  EXPECT_EQ(p.rc, JOB_BAD_PATTERN);
  EXPECT_EQ(JOB_BAD_PATTERN, 1) << "the wrapper's fatal status";
  EXPECT_NE(p.log.find("re_comp_w() failed: -6\n"), std::string::npos) << p.log;
  // The first and the last match are at the same place, so the line was written exactly once.
  EXPECT_EQ(p.log.find("re_comp_w() failed:"), p.log.rfind("re_comp_w() failed:"));
  EXPECT_NE(p.log.find(" output pattern \"[abc\" does not compile: unmatched []\n"),
            std::string::npos) << "the pattern and the reason: " << p.log;
  EXPECT_EQ(p.log.find("bogus"), std::string::npos) << "nothing after it is read: " << p.log;
  EXPECT_EQ(p.job.zip_patterns.size(), 1u) << "the patterns before it";
  EXPECT_EQ(p.job.tasks.size(), 1u);
}

// 300 characters do not fit parse_zip_output's 256-byte buffer, so the element is not taken as a
// filename and ends up as an unexpected tag. Unlike a pattern that does not compile, this does not
// fail the job: the result is 0 and the pattern is missing.
TEST(JobDesc, TooLongPatternIsReportedNotCompiled) {
  std::string pattern(300, 'a');
  Parsed p = parse("<job_desc><zip_output><filename>" + pattern +
                   "</filename></zip_output></job_desc>");
  EXPECT_EQ(p.rc, 0);
  EXPECT_TRUE(p.job.zip_patterns.empty());
  EXPECT_NE(p.log.find("unexpected tag in job.xml: filename"), std::string::npos) << p.log;
}

TEST(JobDesc, ExpansionThatOutgrowsItsBufferIsRefused) {
  MACRO_INPUTS macros;
  // Each "$PROJECT_DIR " grows from 13 to 201 characters, so 50 of them need about 10,050, over
  // the 8192 of the buffer.
  macros.project_dir = std::string(200, 'p');
  std::string many;
  for (int i = 0; i < 50; i++) many += "$PROJECT_DIR ";  // 650 bytes that grow to ~10,000
  Parsed p = parse("<job_desc><task><application>a</application><command_line>" + many +
                   "</command_line></task></job_desc>",
                   macros);
  // parse_task gives -118 here, which parse_job turns into -112.
  EXPECT_EQ(p.rc, ERR_XML_PARSE);
  EXPECT_TRUE(p.job.tasks.empty());
  EXPECT_NE(p.log.find("command_line does not fit 8192 bytes once expanded"), std::string::npos)
      << p.log;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOrNothing) {
  char buf[32] = "a$Xb$X$X";
  EXPECT_EQ(replace_all(buf, sizeof buf, "$X", "12"), 0);
  EXPECT_STREQ(buf, "a12b1212");
  // An empty replacement deletes: "a12b1212" loses its three matches.
  EXPECT_EQ(replace_all(buf, sizeof buf, "12", ""), 0);
  EXPECT_STREQ(buf, "ab");
  char small[8] = "x$Xy";
  EXPECT_EQ(replace_all(small, sizeof small, "$X", "1234"), 0);  // "x1234y" fits 8 bytes
  EXPECT_STREQ(small, "x1234y");
  // 6 - 1 + 3 = 8 characters need 9 bytes with the terminator, one more than there is.
  EXPECT_EQ(replace_all(small, sizeof small, "x", "xxx"), ERR_BUFFER_OVERFLOW);
  EXPECT_STREQ(small, "x1234y") << "a refused replacement leaves the text alone";
  char exact[8] = "ab";
  // The exact fit: 2 - 1 + 6 = 7 characters and the terminator fill all 8 bytes.
  EXPECT_EQ(replace_all(exact, sizeof exact, "b", "bcdefg"), 0);  // 7 bytes + terminator
  EXPECT_STREQ(exact, "abcdefg");
}

TEST(ExpandMacros, ProjectDirThenNthreads) {
  MACRO_INPUTS macros;
  macros.nthreads = 12;
  macros.project_dir = "D:/proj";
  char buf[64] = "$PROJECT_DIR/$NTHREADS";
  EXPECT_EQ(expand_macros(buf, sizeof buf, macros), 0);
  EXPECT_STREQ(buf, "D:/proj/12");
  // The 11 characters and their terminator fill the buffer, which is no obstacle because the
  // result is shorter. $X is no macro and stays.
  char tight[12] = "$NTHREADS$X";  // project dir does not occur; 12 fits
  EXPECT_EQ(expand_macros(tight, sizeof tight, macros), 0);
  EXPECT_STREQ(tight, "12$X");
  char grow[16] = "$PROJECT_DIR";
  // 20 characters and a terminator need 21 bytes, and grow has 16.
  macros.project_dir = std::string(20, 'q');
  std::string before = grow;
  EXPECT_EQ(expand_macros(grow, sizeof grow, macros), ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(before, grow);
  char unknown[32] = "$PROJECT_DIR/x $NTHREADS";
  EXPECT_EQ(expand_macros(unknown, sizeof unknown, MACRO_INPUTS()), 0);
  EXPECT_STREQ(unknown, "./x 1") << "the project dir not known yet; one thread by default";
}

}  // namespace
