/*
 * Checks both destinations of engine_say: a sink that collects lines, and captured standard error.
 * The sink is process-wide, so each test sets it back to null before it ends.
 */
#include "archive/engine_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> lines;
void keep(const char* line) { lines.push_back(line); }

TEST(EngineMessages, ASinkGetsEachLineWithoutItsEnd) {
  struct {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"unzip: refusing member \"../evil.txt\": %s\n", {"unzip: refusing member \"../evil.txt\": x"}},
      {"\nzip error: %s (temp.zip)\n", {"zip error: x (temp.zip)"}},
      {"first %s\nsecond\n", {"first x", "second"}},
      {"no end %s", {"no end x"}},
  };
  engine_set_line_sink(keep);
  for (const auto& c : cases) {
    lines.clear();
    engine_say(c.text, "x");
    EXPECT_EQ(lines, c.want) << c.text;
  }
  engine_set_line_sink(nullptr);
}

TEST(EngineMessages, WithoutASinkTheTextGoesToStandardErrorAsGiven) {
  lines.clear();
  std::string long_name(3000, 'n');
  testing::internal::CaptureStderr();
  engine_say("\nunzip: %s: out of memory\n", long_name.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nunzip: " + long_name + ": out of memory\n");
  EXPECT_TRUE(lines.empty());
  // The same name through a sink: the text's length is measured before it is formatted, so all
  // 3000 characters arrive as one line.
  engine_set_line_sink(keep);
  engine_say("unzip: %s: out of memory\n", long_name.c_str());
  // Comes before the ASSERT, which on failure would leave the test with the sink still set.
  engine_set_line_sink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "unzip: " + long_name + ": out of memory") << "a long line is not cut";
}

}  // namespace
