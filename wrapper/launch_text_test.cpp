#include "wrapper/launch_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "util/error_codes.h"

namespace {

TEST(LaunchText, BackslashesSuffixesAndCommands) {
  std::string p = "a/b\\c/d.exe";
  to_backslashes(p);
  EXPECT_EQ(p, "a\\b\\c\\d.exe");
  for (const char* name : {"x/run.bat", "run.cmd", "RUN.BAT", "x\\Run.Cmd", ".bat"}) {
    EXPECT_TRUE(is_batch_file(name)) << name;
  }
  for (const char* name : {"bat", "run.exe", "run.bat.exe", "runbat", "run.ba", ""}) {
    EXPECT_FALSE(is_batch_file(name)) << name;
  }
  EXPECT_FALSE(ends_with("", ".bat"));
  EXPECT_EQ(full_command("C:\\a b\\x.exe", "-v 1"), "\"C:\\a b\\x.exe\" -v 1");
  EXPECT_EQ(full_command("x.exe", ""), "\"x.exe\" ");
  std::string interp;
  ASSERT_EQ(interpreter_command("\"r.bat\" a", interp), 0);
  EXPECT_EQ(interp, "/c \"\"r.bat\" a\"");
}

TEST(LaunchText, InterpreterCommandBound) {
  std::string out = "unchanged";
  std::string fits(1023 - 5, 'x');  // "/c \"" + text + "\"" is 1023 bytes
  EXPECT_EQ(interpreter_command(fits, out), 0);
  EXPECT_EQ(out.size(), 1023u);
  out = "unchanged";
  // The text of 1023 bytes and its terminator fill INTERPRETER_SIZE exactly, so one more byte is
  // refused and out keeps its value.
  EXPECT_EQ(interpreter_command(fits + "x", out), ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(out, "unchanged");
}

TEST(LaunchText, QuotedArgument) {
  struct {
    const char* arg;
    const char* text;
  } cases[] = {
      {"plain", "plain"},
      {"--label=x", "--label=x"},
      {"a\\b\\", "a\\b\\"},  // no blank and no quote: as it is
      {"it's", "it's"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},  // \" is \\\"
      {"dir\\ x\\", "\"dir\\ x\\\\\""},          // a trailing backslash doubled
      {"end\\\\", "end\\\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_argument(c.arg), c.text) << c.arg;
}

TEST(LaunchText, AppendArguments) {
  const char* argv[] = {"wrapper.exe", "--nthreads", "2", "x", "two words", ""};
  std::string cl = "-a";
  append_wrapper_args(cl, 6, const_cast<char**>(argv));
  EXPECT_EQ(cl, "-a --nthreads 2 x \"two words\" \"\"");
  std::string empty;
  append_wrapper_args(empty, 1, const_cast<char**>(argv));
  EXPECT_EQ(empty, "");
}

TEST(LaunchText, BatchArgumentsRefuseWhatTheInterpreterActsOn) {
  for (const char* bad : {"a&b", "a|b", "<in", "out>", "^", "%PATH%", "!x!", "(", ")",
                          "say \"hi\"", "line\nend", "cr\r"}) {
    const char* argv[] = {"wrapper.exe", "ok", bad, "&later"};
    std::string cl = "-a";
    EXPECT_EQ(append_batch_args(cl, 4, const_cast<char**>(argv)), 2) << bad;
    EXPECT_EQ(cl, "-a") << "nothing appended";
  }
  const char* argv[] = {"wrapper.exe", "--nthreads", "2", "two words", "a=b", "c,d", "e;f",
                        "", "it's", "C:\\dir\\", "x y\\"};
  std::string cl = "-a";
  ASSERT_EQ(append_batch_args(cl, 11, const_cast<char**>(argv)), 0);
  EXPECT_EQ(cl, "-a --nthreads 2 \"two words\" \"a=b\" \"c,d\" \"e;f\" \"\" it's C:\\dir\\ "
                "\"x y\\\\\"");
}

TEST(LaunchText, ElevationFailureNamesTheProgram) {
  std::string hint = launch_failure_hint(740, "C:\\slot\\setup_data.exe");
  EXPECT_EQ(hint.rfind("can't run app: C:\\slot\\setup_data.exe asks for administrator rights "
                       "(error 740)", 0), 0u) << hint;
  EXPECT_NE(hint.find("setup*, install*, update* or patch*"), std::string::npos) << hint;
  for (unsigned long other : {0ul, 2ul, 5ul, 193ul, 741ul}) {
    EXPECT_EQ(launch_failure_hint(other, "setup.exe"), "") << other;
  }
}

TEST(ProgramPath, ProjectDirAndLinks) {
  std::string path, why;
  ASSERT_EQ(program_path("$PROJECT_DIR/bin/app.exe", "D:/p", path, &why), 0);
  EXPECT_EQ(path, "D:/p/bin/app.exe");
  ASSERT_EQ(program_path("junk$PROJECT_DIR/app.exe", "D:/p", path, &why), 0);
  EXPECT_EQ(path, "D:/p/app.exe") << "text before the macro is dropped";
  ASSERT_EQ(program_path("$PROJECT_DIR/app.exe", "", path, &why), 0);
  EXPECT_EQ(path, "/app.exe");

  char name[64];
  // The process id keeps test processes that share a directory from using each other's file.
  snprintf(name, sizeof name, "link_%d.exe", (int)getpid());
  FILE* f = fopen(name, "w");
  ASSERT_TRUE(f);
  fputs("<soft_link>../projects/p/worker_1.exe</soft_link>\n", f);
  fclose(f);
  ASSERT_EQ(program_path(name, "", path, &why), 0);
  EXPECT_EQ(path, "../projects/p/worker_1.exe");
  remove(name);
  // This name is not a link, so it comes back as the path unchanged.
  ASSERT_EQ(program_path("plain.exe", "", path, &why), 0);
  EXPECT_EQ(path, "plain.exe");
}

TEST(ProgramPath, OverlongNamesAndPathsAreRefused) {
  std::string path = "before", why;
  EXPECT_EQ(program_path(std::string(256, 'a'), "", path, &why), ERR_BUFFER_OVERFLOW);
  EXPECT_NE(why.find("application name is 256 bytes, more than the 255"), std::string::npos)
      << why;
  EXPECT_EQ(program_path(std::string(255, 'a'), "", path, &why), 0);
  // "/x" adds 2 bytes to the directory: 1021 gives 1023, which fits with its terminator, and 1022
  // gives 1024, which does not.
  EXPECT_EQ(program_path("$PROJECT_DIR/x", std::string(1021, 'd'), path, &why), 0);  // 1023
  EXPECT_EQ(program_path("$PROJECT_DIR/x", std::string(1022, 'd'), path, &why),
            ERR_BUFFER_OVERFLOW);
  EXPECT_NE(why.find("program path is 1024 bytes"), std::string::npos) << why;
}

}  // namespace
