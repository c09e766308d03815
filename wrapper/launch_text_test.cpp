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
  EXPECT_TRUE(is_batch_file("x/run.bat"));
  EXPECT_TRUE(is_batch_file("run.cmd"));
  EXPECT_FALSE(is_batch_file("run.BAT"));
  EXPECT_FALSE(is_batch_file("bat"));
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
  EXPECT_EQ(interpreter_command(fits + "x", out), ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(out, "unchanged");
}

TEST(LaunchText, AppendArguments) {
  const char* argv[] = {"wrapper.exe", "--nthreads", "2", "x"};
  std::string cl = "-a";
  append_wrapper_args(cl, 4, const_cast<char**>(argv));
  EXPECT_EQ(cl, "-a --nthreads 2 x");
  std::string empty;
  append_wrapper_args(empty, 1, const_cast<char**>(argv));
  EXPECT_EQ(empty, "");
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
  snprintf(name, sizeof name, "link_%d.exe", (int)getpid());
  FILE* f = fopen(name, "w");
  ASSERT_TRUE(f);
  fputs("<soft_link>../projects/p/worker_1.exe</soft_link>\n", f);
  fclose(f);
  ASSERT_EQ(program_path(name, "", path, &why), 0);
  EXPECT_EQ(path, "../projects/p/worker_1.exe");
  remove(name);
  ASSERT_EQ(program_path("plain.exe", "", path, &why), 0);
  EXPECT_EQ(path, "plain.exe");
}

TEST(ProgramPath, OverlongNamesAndPathsAreRefused) {
  std::string path = "before", why;
  EXPECT_EQ(program_path(std::string(256, 'a'), "", path, &why), ERR_BUFFER_OVERFLOW);
  EXPECT_NE(why.find("application name is 256 bytes, more than the 255"), std::string::npos)
      << why;
  EXPECT_EQ(program_path(std::string(255, 'a'), "", path, &why), 0);
  EXPECT_EQ(program_path("$PROJECT_DIR/x", std::string(1021, 'd'), path, &why), 0);  // 1023
  EXPECT_EQ(program_path("$PROJECT_DIR/x", std::string(1022, 'd'), path, &why),
            ERR_BUFFER_OVERFLOW);
  EXPECT_NE(why.find("program path is 1024 bytes"), std::string::npos) << why;
}

}  // namespace
