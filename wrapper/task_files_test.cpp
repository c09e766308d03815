#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "wrapper/task.h"

namespace {

// The process id keeps test runs going on at the same time in one directory off each other's
// files.
std::string unique(const char* stem) {
  return std::string(stem) + "_" + std::to_string((int)getpid());
}

void write(const std::string& path, const std::string& text) {
  // Binary mode keeps "\n" as one byte, which the 32-byte window cases count on.
  FILE* f = fopen(path.c_str(), "wb");
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(f);
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

TEST(FractionDone, LastNumberOfTheFinal32BytesClamped) {
  EXPECT_EQ(TASK(TASK_DESC()).read_fraction_done(), 0) << "no file named";
  TASK_DESC desc;
  desc.fraction_done_filename = unique("fd");
  TASK t(desc);
  EXPECT_EQ(t.read_fraction_done(), 0) << "missing file";
  struct {
    const char* text;
    double want;
  } cases[] = {
      {"0.25\n", 0.25}, {"1.7", 1}, {"-3\n", 0}, {"0.1\n0.2\n0.3\n", 0.3},
      {"no number\n", 0}, {"0.5\nx\n", 0.5}, {"nan\n", 0}, {"", 0},
  };
  for (const auto& c : cases) {
    write(t.desc.fraction_done_filename, c.text);
    EXPECT_DOUBLE_EQ(t.read_fraction_done(), c.want) << c.text;
  }
  // A number before the last 32 bytes is out of sight.
  write(t.desc.fraction_done_filename, "0.9\n" + std::string(40, ' ') + "\n");
  EXPECT_EQ(t.read_fraction_done(), 0);
  // 0.9 starts 33 bytes before the end: only its tail "9..." is seen, as a line of its own.
  write(t.desc.fraction_done_filename, std::string(10, 'x') + "\n0.4\n" + std::string(27, ' '));
  EXPECT_DOUBLE_EQ(t.read_fraction_done(), 0.4);
  remove(t.desc.fraction_done_filename.c_str());
}

TEST(CheckpointChanged, FirstLookOnlyRecords) {
  EXPECT_FALSE(TASK(TASK_DESC()).checkpoint_changed());
  TASK_DESC desc;
  desc.checkpoint_filename = unique("ck");
  TASK t(desc);
  remove(t.desc.checkpoint_filename.c_str());
  EXPECT_FALSE(t.checkpoint_changed()) << "missing";
  EXPECT_TRUE(t.checkpoint_first_look);
  write(t.desc.checkpoint_filename, "1");
  EXPECT_FALSE(t.checkpoint_changed()) << "first successful look";
  EXPECT_FALSE(t.checkpoint_first_look);
  EXPECT_FALSE(t.checkpoint_changed()) << "unchanged";
  t.checkpoint_mtime -= 5;  // as if the file had been written 5 seconds earlier
  EXPECT_TRUE(t.checkpoint_changed());
  EXPECT_FALSE(t.checkpoint_changed());
  remove(t.desc.checkpoint_filename.c_str());
  EXPECT_FALSE(t.checkpoint_changed()) << "gone again: nothing new";
}

// Names are UTF-8, whatever the system's code page: a task's files are found under them.
TEST(TaskFiles, NamesOutsideTheAnsiCodePage) {
  namespace fs = std::filesystem;
  TASK_DESC desc;
  desc.fraction_done_filename = unique("fd_\xce\xa9mega");
  desc.checkpoint_filename = unique("ck_\xce\xa9mega");
  TASK t(desc);
  { std::ofstream(fs::u8path(desc.fraction_done_filename), std::ios::binary) << "0.25\n"; }
  { std::ofstream(fs::u8path(desc.checkpoint_filename), std::ios::binary) << "1"; }
  EXPECT_DOUBLE_EQ(t.read_fraction_done(), 0.25);
  EXPECT_FALSE(t.checkpoint_changed());
  EXPECT_FALSE(t.checkpoint_first_look) << "the file was seen";
  t.checkpoint_mtime -= 5;
  EXPECT_TRUE(t.checkpoint_changed());
  fs::remove(fs::u8path(desc.fraction_done_filename));
  fs::remove(fs::u8path(desc.checkpoint_filename));
}

}  // namespace
