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

std::vector<std::string> split(const std::string& text, bool* dropped = nullptr) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  char* argv[WRAPPER_MAX_ARGS + 1];
  argv[WRAPPER_MAX_ARGS] = (char*)"past the table";
  bool was_dropped = false;
  int argc = split_wrapper_command_line(line.data(), argv, was_dropped);
  EXPECT_EQ(argv[argc], nullptr) << text;
  EXPECT_STREQ(argv[WRAPPER_MAX_ARGS], "past the table") << text;
  if (dropped) *dropped = was_dropped;
  return std::vector<std::string>(argv, argv + argc);
}

using ARGS = std::vector<std::string>;

TEST(SplitWrapperCommandLine, SystemRules) {
  struct {
    const char* line;
    ARGS args;
  } cases[] = {
      {"", {}},
      {"w.exe", {"w.exe"}},
      {"w.exe \"--label=a b\" x", {"w.exe", "--label=a b", "x"}},
      {"w.exe it's 'q r'", {"w.exe", "it's", "'q", "r'"}},  // no single-quote quoting
      {"w.exe a\\\"b \"c\\\"d\"", {"w.exe", "a\"b", "c\"d"}},
      {"w.exe a\\\\\"b c\"", {"w.exe", "a\\b c"}},          // 2n backslashes: n, and a quote
      {"w.exe a\\\\\\\"b", {"w.exe", "a\\\"b"}},            // 2n+1: n and a plain quote
      {"w.exe a\\\\b c:\\dir\\", {"w.exe", "a\\\\b", "c:\\dir\\"}},  // no quote: all kept
      {"w.exe \"a\\\\\"", {"w.exe", "a\\"}},
      {"w.exe \"\" x \"\"", {"w.exe", "", "x", ""}},
      {"w.exe a\"b c\"d", {"w.exe", "ab cd"}},
      {"w.exe \"a\"\"b c\"", {"w.exe", "a\"b", "c"}},  // "" inside quotes: a quote, then closed
      {"w.exe \"\"\"", {"w.exe", "\""}},
      {"w.exe a\"\"b", {"w.exe", "ab"}},
      {"w.exe \"open to the end", {"w.exe", "open to the end"}},
      {"w.exe\ta\t\tb  ", {"w.exe", "a", "b"}},
      {"\"C:\\a b\\w.exe\" x", {"C:\\a b\\w.exe", "x"}},
      {"\"C:\\a b\\w.exe\"x y", {"C:\\a b\\w.exe", "x", "y"}},  // the path ends at its quote
      {"\"C:\\d\\\\\" x", {"C:\\d\\\\", "x"}},                 // no escapes in the path
      {"C:\\p\"x y\" a", {"C:\\p\"x", "y a"}},
      {" w.exe a", {"", "w.exe", "a"}},  // a leading blank ends an empty path
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

TEST(SplitWrapperCommandLine, ArgumentsBeyondTheTableAreNoticed) {
  struct {
    int args;
    const char* tail;
    size_t kept;  // after the program path
    bool dropped;
  } cases[] = {
      {3, "", 3, false},
      {99, "", 99, false},         // the table exactly full
      {99, "  \t ", 99, false},    // only blanks after it
      {98, " \"last one\"", 99, false},
      {99, " extra", 99, true},
      {99, " \"\"", 99, true},     // an empty argument is an argument
      {120, "", 99, true},
  };
  for (const auto& c : cases) {
    std::string text = line_of(c.args, c.tail);
    bool dropped = !c.dropped;
    ARGS args = split(text, &dropped);
    ASSERT_EQ(args.size(), c.kept + 1) << text;
    EXPECT_EQ(dropped, c.dropped) << text;
    EXPECT_EQ(args[0], "wrapper.exe");
    EXPECT_EQ(args[3], "a3");
  }
  ARGS args = split(line_of(98, " \"last one\""));
  EXPECT_EQ(args.back(), "last one");
}

}  // namespace
