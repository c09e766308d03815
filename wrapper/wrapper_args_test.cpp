#include "wrapper/wrapper_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int nthreads_of(std::vector<const char*> args) {
  args.insert(args.begin(), "wrapper.exe");
  return parse_nthreads((int)args.size(), const_cast<char**>(args.data()));
}

TEST(ParseNthreads, Cases) {
  EXPECT_EQ(nthreads_of({}), 1);
  EXPECT_EQ(nthreads_of({"--nthreads", "4"}), 4);
  EXPECT_EQ(nthreads_of({"x", "--nthreads", "4", "y"}), 4);
  EXPECT_EQ(nthreads_of({"--nthreads", "abc"}), 0) << "atoi of a non-number";
  EXPECT_EQ(nthreads_of({"--nthreads=4"}), 1) << "only the whole argument counts";
  EXPECT_EQ(nthreads_of({"--nthreads"}), 1) << "no value: ignored";
  EXPECT_EQ(nthreads_of({"--nthreads", "3", "--nthreads"}), 3);
  EXPECT_EQ(nthreads_of({"--nthreads", "--nthreads", "5"}), 0)
      << "the value is the next argument, whatever it is; the scan skips it";
}

// The program path and n numbered arguments, then tail.
std::string line_of(int n, const std::string& tail) {
  std::string line = "wrapper.exe";
  for (int i = 1; i <= n; i++) line += " a" + std::to_string(i);
  return line + tail;
}

TEST(SplitWrapperCommandLine, TextBeyondTheTableIsNoticed) {
  struct {
    int args;
    const char* tail;
    int argc;
    bool dropped;
  } cases[] = {
      {3, "", 4, false},
      {98, "", 99, false},          // the table exactly full
      {98, "  \t\"\" ''", 99, false},  // only blanks and empty quotes after it
      {98, " extra", 99, true},
      {98, " \"x\"", 99, true},
      {120, "", 99, true},
  };
  for (const auto& c : cases) {
    std::string text = line_of(c.args, c.tail);
    std::vector<char> line(text.begin(), text.end());
    line.push_back(0);
    char* argv[WRAPPER_MAX_ARGS];
    bool dropped = !c.dropped;
    int argc = split_wrapper_command_line(line.data(), argv, dropped);
    EXPECT_EQ(argc, c.argc) << text;
    EXPECT_EQ(dropped, c.dropped) << text;
    EXPECT_STREQ(argv[0], "wrapper.exe");
    EXPECT_EQ(argv[argc], nullptr);
    if (c.args >= 3) {
      EXPECT_STREQ(argv[3], "a3");
    }
  }
}

TEST(SplitWrapperCommandLine, QuotedLastArgumentIsNotTakenForMore) {
  std::string text = line_of(97, " \"last one\"");
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  char* argv[WRAPPER_MAX_ARGS];
  bool dropped = true;
  ASSERT_EQ(split_wrapper_command_line(line.data(), argv, dropped), 99);
  EXPECT_STREQ(argv[98], "last one");
  EXPECT_FALSE(dropped);
}

}  // namespace
