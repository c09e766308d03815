// The archive steps in a scratch slot directory: inputs unpacked once, the initial file list,
// anchored and unanchored patterns, an output already present, failures ending the process.
#include "wrapper/archive_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "archive/tarvo_zip.h"
#include "regex/regexp.h"
#include "wrapper/job_desc.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
}

// Packs the given files (created with their names as content) into archive, then removes them.
void make_archive(const std::string& archive, const std::vector<std::string>& names) {
  for (auto& n : names) write_text(n, "content of " + n);
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, archive.c_str(), &names));
  for (auto& n : names) fs::remove(n);
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class Slot : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = old_ / ("slot_" + std::to_string(getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }
  void patterns(std::initializer_list<const char*> texts) {
    for (const char* t : texts) {
      regexp* re = nullptr;
      ASSERT_EQ(0, re_comp_w(&re, t));
      job_desc.zip_patterns.push_back(re);
    }
  }
  fs::path old_, dir_;
  JOB_DESC job_desc;
};

TEST_F(Slot, TwoInputsUnpackedOnceAndAbsentOnesPassedOver) {
  make_archive("in1.zip", {"a.txt", "b.txt"});
  make_archive("in2.zip", {"c.txt"});
  fs::create_directories("phys");
  make_archive("phys/in3.zip", {"d.txt"});
  write_text("link3.zip", "<soft_link>phys/in3.zip</soft_link>\n");
  job_desc.unzip_filenames = {"in1.zip", "never_sent.zip", "in2.zip", "link3.zip"};
  unzip_inputs(job_desc);
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(std::string("content of ") + n, read_text(n));
  }
  EXPECT_FALSE(fs::exists("in1.zip"));
  EXPECT_FALSE(fs::exists("in2.zip"));
  EXPECT_FALSE(fs::exists("link3.zip"));
  EXPECT_TRUE(fs::exists("phys/in3.zip"));  // the link goes, the archive it names stays
  write_text("a.txt", "changed by a task");
  unzip_inputs(job_desc);  // a restart unpacks nothing again
  EXPECT_EQ("changed by a task", read_text("a.txt"));
}

TEST_F(Slot, AnArchiveThatCannotBeUnpackedEndsTheProcess) {
  write_text("broken.zip", "this is no archive");
  job_desc.unzip_filenames = {"broken.zip"};
  EXPECT_EXIT(unzip_inputs(job_desc), ::testing::ExitedWithCode(1), "tarvo_unzip\\(\\) error: 9\n");
}

TEST_F(Slot, UnsafeMemberFailsTheStepAndStaysInside) {
  // The member's name is rewritten in place (same length) to climb out.
  make_archive("evil.zip", {"xxxescaped.txt"});
  std::string bytes = read_text("evil.zip");
  for (size_t at = bytes.find("xxxescaped"); at != std::string::npos;
       at = bytes.find("xxxescaped", at + 1)) {
    bytes.replace(at, 3, "../");
  }
  write_text("evil.zip", bytes);
  job_desc.unzip_filenames = {"evil.zip"};
  EXPECT_EXIT(unzip_inputs(job_desc), ::testing::ExitedWithCode(1), "tarvo_unzip\\(\\) error: 1\n");
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped.txt"));
}

TEST_F(Slot, PacksOnlyNewFilesMatchingAPattern) {
  for (const char* n : {"job.xml", "input.dat", "out0.txt"}) write_text(n, n);
  job_desc.zip_filename = "result.zip";
  record_initial_files();
  EXPECT_FALSE(fs::exists("initial_file_list_temp"));
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  EXPECT_EQ(sorted({"input.dat", "job.xml", "out0.txt"}), sorted(initial));

  for (const char* n : {"out1.txt", "out2.txt", "data.txt", "update.log", "Out3.txt"}) {
    write_text(n, std::string("new ") + n);
  }
  patterns({"^out.*$"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(sorted({"out1.txt", "out2.txt"}), sorted(picked));

  zip_outputs(job_desc);
  EXPECT_FALSE(fs::exists("temp.zip"));
  fs::create_directories("check");
  std::vector<std::string> to = {"check"};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_UNPACK, "result.zip", &to));
  EXPECT_EQ("new out1.txt", read_text("check/out1.txt"));
  EXPECT_EQ("new out2.txt", read_text("check/out2.txt"));
  EXPECT_FALSE(fs::exists("check/out0.txt"));
}

TEST_F(Slot, UnanchoredPatternMatchesAnywhere) {
  record_initial_files();
  for (const char* n : {"data.txt", "update.log", "other.txt"}) write_text(n, n);
  patterns({"dat"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(sorted({"data.txt", "update.log"}), sorted(picked));
}

TEST_F(Slot, AnOutputAlreadyPresentIsLeftAlone) {
  record_initial_files();
  write_text("out1.txt", "x");
  write_text("result.zip", "kept as it is");
  job_desc.zip_filename = "result.zip";
  patterns({"out"});
  zip_outputs(job_desc);
  EXPECT_EQ("kept as it is", read_text("result.zip"));
  EXPECT_FALSE(fs::exists("temp.zip"));
}

TEST_F(Slot, NoOutputNoFiles) {
  write_text("out1.txt", "x");
  patterns({"out"});
  zip_outputs(job_desc);
  EXPECT_FALSE(fs::exists("temp.zip"));
  EXPECT_FALSE(fs::exists("initial_file_list"));
}

TEST_F(Slot, NothingSelectedEndsWithTheZipError) {
  record_initial_files();
  job_desc.zip_filename = "result.zip";
  patterns({"^nothing$"});
  EXPECT_EXIT(zip_outputs(job_desc), ::testing::ExitedWithCode(12),
              "\nzip error: Nothing to do! \\(temp.zip\\)\n");
}

TEST(ArchiveTempNames, OnlyTheEnginesOwnNames) {
  for (const char* n : {"zi1.tmp", "zi4242.tmp", "tzu7_0.tmp", "tzu123_45.tmp"}) {
    EXPECT_TRUE(is_archive_temp_name(n)) << n;
  }
  for (const char* n : {"zi.tmp", "zix1.tmp", "zi12.tmpx", "azi12.tmp", "zi12.TMP", "zi-1.tmp",
                        "tzu5.tmp", "tzu_5.tmp", "tzu5_.tmp", "tzu5_6.tmp.txt", "tzu5_x.tmp",
                        "temp.zip", ""}) {
    EXPECT_FALSE(is_archive_temp_name(n)) << n;
  }
}

// A start killed while packing or unpacking leaves the engines' temporary files behind, under a
// new name each time; the next start removes them, and only them.
TEST_F(Slot, LeftoversOfAKilledStartAreRemoved) {
  const char* leftovers[] = {"zi4242.tmp", "tzu77_3.tmp", "in/tzu77_0.tmp", "in/deep/tzu9_12.tmp"};
  const char* kept[] = {"zi.tmp", "tzu5.tmp", "in/zi12.tmp", "in/data.txt", "zix1.tmp"};
  fs::create_directories("in/deep");
  for (const char* n : leftovers) write_text(n, "partial");
  for (const char* n : kept) write_text(n, "kept");
  job_desc.zip_filename = "result.zip";
  remove_archive_leftovers(job_desc);
  // No input archive left to unpack: the unzip engine's files are only looked for on top.
  EXPECT_FALSE(fs::exists("zi4242.tmp"));
  EXPECT_FALSE(fs::exists("tzu77_3.tmp"));
  EXPECT_TRUE(fs::exists("in/tzu77_0.tmp"));
  make_archive("input.zip", {"x.txt"});
  job_desc.unzip_filenames = {"input.zip"};
  remove_archive_leftovers(job_desc);
  for (const char* n : leftovers) EXPECT_FALSE(fs::exists(n)) << n;
  for (const char* n : kept) EXPECT_TRUE(fs::exists(n)) << n;
}

TEST_F(Slot, JobWithoutArchivesKeepsSuchNames) {
  write_text("zi4242.tmp", "the task's own");
  remove_archive_leftovers(job_desc);
  EXPECT_TRUE(fs::exists("zi4242.tmp"));
}

TEST_F(Slot, SelectionNeverTakesTheArchiveStepsWorkingFiles) {
  record_initial_files();
  for (const char* n : {"zi4242.tmp", "tzu77_3.tmp", "temp.zip", "out.txt", "zi.tmp"}) {
    write_text(n, n);
  }
  patterns({".*"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(sorted({"initial_file_list", "out.txt", "zi.tmp"}), sorted(picked));
}

TEST_F(Slot, BroadPatternPacksDespiteALeftoverTempZip) {
  job_desc.zip_filename = "result.zip";
  record_initial_files();
  write_text("temp.zip", "left by a start killed before its rename");
  write_text("out.txt", "new");
  patterns({"\\.(zip|txt)$"});
  zip_outputs(job_desc);
  EXPECT_TRUE(fs::exists("result.zip"));
  EXPECT_FALSE(fs::exists("temp.zip"));
}

TEST_F(Slot, ListingAfterAKilledListWriteLeavesOutItsTemporaryFile) {
  write_text("job.xml", "j");
  write_text("initial_file_list_temp", "job.xml\n");
  record_initial_files();
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  EXPECT_EQ(std::vector<std::string>{"job.xml"}, initial);
}

TEST(InList, ExactBytes) {
  std::vector<std::string> list = {"out.txt", "Data"};
  EXPECT_TRUE(in_list("out.txt", list));
  EXPECT_FALSE(in_list("OUT.TXT", list));
  EXPECT_FALSE(in_list("out.tx", list));
  EXPECT_FALSE(in_list("data", list));
  EXPECT_FALSE(in_list("out.txt", {}));
}

}  // namespace
