// A job that cannot start leaves its reason in stderr.txt: every line that explains the failure
// carries the wrapper's line prefix and names the pattern, archive or member concerned.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"

namespace {

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// in.zip holding one member whose stored name climbs out of the slot: "../evil.txt". The
// name is rewritten in place (same length) after packing an ordinary file.
bool write_climbing_archive(const SCENARIO& s) {
  s.write_file("xxxevil.txt", "outside\n");
  if (make_zip(s.dir, "in.zip", {"xxxevil.txt"}) != 0) return false;
  DeleteFileA(s.path("xxxevil.txt").c_str());
  std::string bytes = read_bytes(s.path("in.zip"));
  int renamed = 0;
  for (size_t at = bytes.find("xxxevil"); at != std::string::npos;
       at = bytes.find("xxxevil", at + 1), renamed++) {
    bytes.replace(at, 3, "../");
  }
  write_bytes(s.path("in.zip"), bytes);
  return renamed == 2;  // the local header and the central directory
}

// The line of the log that holds text, from its start; "" when none does.
std::string line_with(const std::string& log, const std::string& text) {
  size_t at = log.find(text);
  if (at == std::string::npos) return "";
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return log.substr(start, log.find('\n', at) - start);
}

// "HH:MM:SS (PID): " in front, PID the wrapper's.
bool has_wrapper_prefix(const std::string& line, unsigned long pid) {
  int h, m, sec;
  unsigned long shown = 0;
  int used = 0;
  if (sscanf(line.c_str(), "%2d:%2d:%2d (%lu): %n", &h, &m, &sec, &shown, &used) != 4) return false;
  return used == int(std::string("00:00:00 (").size() + std::to_string(pid).size() + 3) &&
         shown == pid;
}

const char* const ZIP_INPUT = "<unzip_input><zipfilename>in.zip</zipfilename></unzip_input>\n";

TEST(Explain, AJobThatCannotStartSaysWhyInTheSlotWithThePrefix) {
  enum INPUT { NO_INPUT, NOT_AN_ARCHIVE, CLIMBING_MEMBER };
  struct {
    const char* what;
    INPUT input;
    std::string extra;
    std::vector<std::string> lines;  // each on a line of its own, prefixed
  } cases[] = {
      {"pattern", NO_INPUT,
       "<zip_output><zipfilename>out.zip</zipfilename><filename>*.txt</filename></zip_output>\n",
       {"output pattern \"*.txt\" does not compile: ?+* follows nothing",
        "re_comp_w() failed: -7"}},
      {"not an archive", NOT_AN_ARCHIVE, ZIP_INPUT,
       {"unzip: cannot find zipfile directory in in.zip", "tarvo_unzip() error: 9"}},
      {"refused member", CLIMBING_MEMBER, ZIP_INPUT,
       {"unzip: refusing member \"../evil.txt\"", "tarvo_unzip() error: 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    if (c.input == NOT_AN_ARCHIVE) s.write_file("in.zip", "this is no archive\n");
    if (c.input == CLIMBING_MEMBER) ASSERT_TRUE(write_climbing_archive(s));
    s.write_file("job.xml", job_of({task_of("--info never.txt")}, c.extra));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(30), 1) << s.console();
    std::string log = s.log();
    for (const std::string& text : c.lines) {
      std::string line = line_with(log, text);
      EXPECT_FALSE(line.empty()) << "missing: " << text << "\n" << log;
      if (line.empty()) continue;
      EXPECT_TRUE(has_wrapper_prefix(line, s.pid())) << line;
      EXPECT_NE(s.console().find(line.substr(line.find("): ") + 3)), std::string::npos)
          << "and on standard error: " << s.console();
    }
    EXPECT_FALSE(s.exists("never.txt"));
  }
}

}  // namespace
