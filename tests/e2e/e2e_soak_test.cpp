// Power loss at random moments: jobs that unpack an input archive, run checkpointing tasks and
// pack a large output are killed with their whole process tree again and again, then left to
// finish. Each must end with exactly what an uninterrupted run leaves: the same files, the same
// contents, the same output archive, and nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/archive_fixture.h"
#include "tests/e2e/scenario.h"
#include "util/file_ops.h"

namespace {

// A job whose wrapper finishes before the next kill ends its round early, so room is left for
// more jobs than the kills strictly need: how many rounds run is chance and the machine's speed.
enum { KILLS_WANTED = 32, KILLS_PER_JOB = 12, MAX_JOBS = 16, SMALL_FILES = 400 };

std::string text_of(const char* tag, int mib) {
  std::string t;
  unsigned x = 12345;
  char line[64];
  while (t.size() < (size_t)mib << 20) {
    x = x * 1103515245u + 12345u;
    int n = snprintf(line, sizeof line, "%s %u\n", tag, (x >> 8) % 1000000);
    t.append(line, n);
  }
  return t;
}

// The slot as the client delivers it: job.xml and input.zip, which holds in/a.txt, many small
// files in in/sub (each its own temporary file while it is unpacked) and seed.txt.
void deliver(SCENARIO& s) {
  CreateDirectoryA(s.path("in").c_str(), nullptr);
  CreateDirectoryA(s.path("in\\sub").c_str(), nullptr);
  std::vector<std::string> members = {"in/a.txt", "seed.txt"};
  s.write_file("in\\a.txt", text_of("a", 4));
  s.write_file("seed.txt", "42\n");
  for (int i = 0; i < SMALL_FILES; i++) {
    std::string name = "in/sub/f" + std::to_string(i) + ".txt";
    s.write_file(name.c_str(), "small file " + std::to_string(i) + "\n");
    members.push_back(name);
  }
  ASSERT_EQ(make_zip(s.dir, "input.zip", members), 0);
  for (const std::string& m : members) DeleteFileA(s.path(m.c_str()).c_str());
  RemoveDirectoryA(s.path("in\\sub").c_str());
  RemoveDirectoryA(s.path("in").c_str());
  std::string big = "<application>" + std::string(OUTPUT_TASK_EXE) +
                    "</application><command_line>out_big.dat 24 big.ck</command_line>"
                    "<checkpoint_filename>big.ck</checkpoint_filename>";
  s.write_file("job.xml",
               job_of({task_of("--checkpoint ck_a.txt 1.2 0.3",
                               "<checkpoint_filename>ck_a.txt</checkpoint_filename>"),
                       big,
                       task_of("--checkpoint ck_c.txt 0.6 0.2",
                               "<checkpoint_filename>ck_c.txt</checkpoint_filename>")},
                      "<unzip_input><zipfilename>input.zip</zipfilename></unzip_input>\n"
                      "<zip_output><zipfilename>result.zip</zipfilename>"
                      "<filename>^out_</filename></zip_output>\n"));
}

std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// What a finished job leaves, in the terms an uninterrupted run must match.
struct RESULT {
  long code = SCENARIO::NO_EXIT;
  std::vector<std::string> names;
  std::map<std::string, std::string> files;    // every plain file but the three below
  std::map<std::string, std::string> members;  // of result.zip
  std::string initial;                         // initial_file_list, sorted
  std::string checkpoint_count;
};

RESULT result_of(SCENARIO& s, long code) {
  RESULT r;
  r.code = code;
  r.names = s.names();
  for (const std::string& n : r.names) {
    // The log and the CPU time differ from run to run; the archive's member times too.
    if (n == "stderr.txt" || n == "wrapper_checkpoint.txt" || n == "result.zip") continue;
    if (n == "initial_file_list" || n == "init_data.xml") continue;  // init data: per slot
    std::string p = s.path(n.c_str());
    if (!is_file(p.c_str())) continue;
    r.files[n] = s.read_file(n.c_str());
  }
  bool ok = false;
  r.members = zip_members(s.path("result.zip"), ok);
  if (!ok) r.members["(no archive)"] = "";
  r.initial = sorted_lines(s.read_file("initial_file_list"));
  r.checkpoint_count = s.read_file("wrapper_checkpoint.txt").substr(0, 2);
  return r;
}

bool any_named(SCENARIO& s, const char* pattern) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(s.path(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

// The engines' temporary files show which of them is at work (or was, at a kill).
bool unpacking(SCENARIO& s) {
  return any_named(s, "tzu*.tmp") || any_named(s, "in\\tzu*.tmp") ||
         any_named(s, "in\\sub\\tzu*.tmp");
}

bool packing(SCENARIO& s) { return any_named(s, "zi*.tmp"); }

// Polls the slot until it shows the phase, the wrapper ends or the time is up; true while the
// wrapper still runs.
bool wait_for(SCENARIO& s, bool (*phase)(SCENARIO&), double timeout) {
  double end = GetTickCount() / 1000.0 + timeout;
  while (GetTickCount() / 1000.0 < end) {
    if (s.wait_exit(0.005) != SCENARIO::NO_EXIT) return false;
    if (phase(s)) return true;
  }
  return s.wait_exit(0) == SCENARIO::NO_EXIT;
}

// The names of a that b lacks, joined.
std::string missing_from(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string out;
  for (const std::string& n : a) {
    if (!std::binary_search(b.begin(), b.end(), n)) out += n + " ";
  }
  return out;
}

TEST(Soak, RandomKillsOfTheWholeTreeEndAsAnUninterruptedRun) {
  SCENARIO plain;
  ASSERT_TRUE(plain.prepare());
  deliver(plain);
  ASSERT_TRUE(plain.start());
  RESULT want = result_of(plain, plain.wait_exit(120));
  ASSERT_EQ(want.code, 0) << plain.log();
  ASSERT_EQ(want.members.size(), 1u);
  ASSERT_EQ(want.members["out_big.dat"].size(), 24u << 20);

  unsigned seed = GetTickCount();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  int kills = 0, in_packing = 0, in_unpacking = 0;
  for (int job = 0; job < MAX_JOBS && kills < KILLS_WANTED; job++) {
    SCOPED_TRACE("job " + std::to_string(job) + ", seed " + std::to_string(seed));
    SCENARIO s;
    ASSERT_TRUE(s.prepare());
    deliver(s);
    long code = SCENARIO::NO_EXIT;
    for (int job_kills = 0; job_kills < KILLS_PER_JOB; job_kills++) {
      ASSERT_TRUE(s.start());
      // Most kills land at a random moment, a quarter of them in the first moments
      // (start-up, unpacking, the list); some are aimed into the unpacking and the packing,
      // which are short (while the input archive is there, half of the starts aim at it).
      double aim = unit(rng);
      bool running;
      if (s.exists("input.zip") && aim < 0.5) {
        running = wait_for(s, unpacking, 3);
      } else if (aim < 0.2) {
        running = wait_for(s, packing, 60) && s.wait_exit(0.3 * unit(rng)) == SCENARIO::NO_EXIT;
      } else {
        double delay = unit(rng) < 0.25 ? 0.05 + 0.55 * unit(rng) : 0.3 + 3.2 * unit(rng);
        running = s.wait_exit(delay) == SCENARIO::NO_EXIT;
      }
      if (!running) {
        code = s.wait_exit(0);
        break;
      }
      ASSERT_TRUE(s.kill_tree()) << "a process of the job survived the kill";
      kills++;
      in_packing += packing(s);
      in_unpacking += unpacking(s);
      s.collect_status(0.05);
    }
    if (code == SCENARIO::NO_EXIT) {
      ASSERT_TRUE(s.start());
      code = s.wait_exit(120);
    }
    RESULT got = result_of(s, code);
    ASSERT_EQ(got.code, 0) << s.log();
    EXPECT_EQ(missing_from(got.names, want.names), "") << "leftover files";
    EXPECT_EQ(missing_from(want.names, got.names), "") << "missing files";
    EXPECT_EQ(got.members.size(), want.members.size());
    for (auto& m : want.members) {
      EXPECT_TRUE(got.members[m.first] == m.second) << "member " << m.first << " differs";
    }
    for (auto& f : want.files) {
      EXPECT_TRUE(got.files[f.first] == f.second) << "file " << f.first << " differs";
    }
    EXPECT_EQ(got.initial, want.initial);
    EXPECT_EQ(got.checkpoint_count, "3 ");
    if (HasFailure()) return;
  }
  EXPECT_GE(kills, (int)KILLS_WANTED);
  printf("soak: %d kills, %d while packing, %d while unpacking (seed %u)\n", kills, in_packing,
         in_unpacking, seed);
}

}  // namespace
