// The archive steps in a scratch slot directory: inputs unpacked once, the initial file list,
// anchored and unanchored patterns, an output already present, and the status each failure
// leaves for the process to end with.
#include "wrapper/archive_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "archive/tarvo_zip.h"
#include "platform/fs.h"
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

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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
  void TearDown() override {
    fs::current_path(old_);
    for (regexp* re : job_desc.zip_patterns) re_free_w(re);  // the wrapper keeps its own
  }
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
  EXPECT_EQ(0, unzip_inputs(job_desc));
  for (const char* n : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    EXPECT_EQ(std::string("content of ") + n, read_text(n));
  }
  EXPECT_FALSE(fs::exists("in1.zip"));
  EXPECT_FALSE(fs::exists("in2.zip"));
  EXPECT_FALSE(fs::exists("link3.zip"));
  EXPECT_TRUE(fs::exists("phys/in3.zip"));  // the link goes, the archive it names stays
  write_text("a.txt", "changed by a task");
  EXPECT_EQ(0, unzip_inputs(job_desc));  // a restart unpacks nothing again
  EXPECT_EQ("changed by a task", read_text("a.txt"));
}

TEST_F(Slot, AnArchiveThatCannotBeUnpackedEndsWithStatusOne) {
  write_text("broken.zip", "this is no archive");
  write_text("later.zip", "never reached");
  job_desc.unzip_filenames = {"broken.zip", "later.zip"};
  testing::internal::CaptureStderr();
  int status = unzip_inputs(job_desc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_TRUE(ends_with(err, "tarvo_unzip() error: 9\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("later.zip")) << "the step stops at the first failure";
  EXPECT_TRUE(fs::exists("broken.zip"));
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
  testing::internal::CaptureStderr();
  int status = unzip_inputs(job_desc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_TRUE(ends_with(err, "tarvo_unzip() error: 1\n")) << err;
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escaped.txt"));
  EXPECT_TRUE(fs::exists("evil.zip")) << "kept for the next start";
}

TEST_F(Slot, PacksOnlyNewFilesMatchingAPattern) {
  for (const char* n : {"job.xml", "input.dat", "out0.txt"}) write_text(n, n);
  job_desc.zip_filename = "result.zip";
  EXPECT_EQ(0, record_initial_files());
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

  EXPECT_EQ(0, zip_outputs(job_desc));
  EXPECT_FALSE(fs::exists("temp.zip"));
  fs::create_directories("check");
  std::vector<std::string> to = {"check"};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_UNPACK, "result.zip", &to));
  EXPECT_EQ("new out1.txt", read_text("check/out1.txt"));
  EXPECT_EQ("new out2.txt", read_text("check/out2.txt"));
  EXPECT_FALSE(fs::exists("check/out0.txt"));
}

TEST_F(Slot, UnanchoredPatternMatchesAnywhere) {
  EXPECT_EQ(0, record_initial_files());
  for (const char* n : {"data.txt", "update.log", "other.txt"}) write_text(n, n);
  patterns({"dat"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(sorted({"data.txt", "update.log"}), sorted(picked));
}

TEST_F(Slot, AnOutputAlreadyPresentIsLeftAlone) {
  EXPECT_EQ(0, record_initial_files());
  write_text("out1.txt", "x");
  write_text("result.zip", "kept as it is");
  job_desc.zip_filename = "result.zip";
  patterns({"out"});
  EXPECT_EQ(0, zip_outputs(job_desc));
  EXPECT_EQ("kept as it is", read_text("result.zip"));
  EXPECT_FALSE(fs::exists("temp.zip"));
}

TEST_F(Slot, NoOutputNoFiles) {
  write_text("out1.txt", "x");
  patterns({"out"});
  EXPECT_EQ(0, zip_outputs(job_desc));
  EXPECT_FALSE(fs::exists("temp.zip"));
  EXPECT_FALSE(fs::exists("initial_file_list"));
}

TEST_F(Slot, NothingSelectedEndsWithTheZipError) {
  ASSERT_EQ(0, record_initial_files());
  job_desc.zip_filename = "result.zip";
  patterns({"^nothing$"});
  testing::internal::CaptureStderr();
  int status = zip_outputs(job_desc);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(12, status);
  EXPECT_EQ("\nzip error: Nothing to do! (temp.zip)\n", err) << "the engine's message alone";
  EXPECT_FALSE(fs::exists("result.zip"));
  EXPECT_FALSE(fs::exists("temp.zip"));
}

// The list cannot take its name (a directory holds it): the step fails after the rename's window.
TEST_F(Slot, InitialListThatCannotTakeItsNameEndsWithStatusOne) {
  write_text("job.xml", "j");
  fs::create_directories("initial_file_list/inside");
  testing::internal::CaptureStderr();
  int status = record_initial_files();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_EQ(0u, err.find("tarvo_rename() error: ")) << err;
  EXPECT_TRUE(ends_with(err, "\n")) << err;
  EXPECT_NE("tarvo_rename() error: 0\n", err);
  std::istringstream written(read_text("initial_file_list_temp"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode on Windows
    lines.push_back(line);
  }
  EXPECT_EQ(sorted({"initial_file_list", "job.xml"}), sorted(lines)) << "written whole";
  EXPECT_TRUE(fs::is_directory("initial_file_list/inside"));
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
  EXPECT_EQ(0, record_initial_files());
  for (const char* n : {"zi4242.tmp", "tzu77_3.tmp", "temp.zip", "out.txt", "zi.tmp"}) {
    write_text(n, n);
  }
  patterns({".*"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(sorted({"out.txt", "zi.tmp"}), sorted(picked));
}

// Whatever the patterns, the files the wrapper, the runtime and the client keep in the slot are
// never packed: a broad pattern would ship them, or fail on a file held open.
TEST_F(Slot, SelectionNeverTakesTheSlotsControlFiles) {
  job_desc.zip_filename = "result.zip";
  job_desc.unzip_filenames = {"input.zip"};
  ASSERT_EQ(0, record_initial_files());
  const char* control[] = {"job.xml", "init_data.xml", "stderr.txt", "wrapper_checkpoint.txt",
                           "wrapper_checkpoint_temp.txt", "initial_file_list_temp",
                           "tarvo_lockfile", "tarvo_finish_called", "tarvo_temporary_exit",
                           "result.zip", "input.zip", "stderr.txt.", "job.xml ", "temp.zip"};
  for (const char* n : control) write_text(n, n);
  write_text("out.txt", "new");
  patterns({".*"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(std::vector<std::string>{"out.txt"}, picked);
}

TEST(ControlFiles, ComparedAsTheFileSystemComparesNames) {
  JOB_DESC job;
  job.zip_filename = "Result.zip";
  bool folds = os_fold_case("a") == os_fold_case("A");
  struct CASE {
    const char* name;
    bool control;
  } cases[] = {
      {"job.xml", true},          {"job.xml...", true},       {"job.xml . ", true},
      {"JOB.XML", folds},         {"Stderr.Txt", folds},      {"TARVO_lockfile", folds},
      {"tarvo_anything", true},   {"Result.zip", true},       {"RESULT.ZIP", folds},
      {"job.xml.txt", false},     {"my_stderr.txt", false},   {"out.txt", false},
      {"tarvo", false},           {" job.xml", false},        {"initial_file_list2", false},
  };
  for (const CASE& c : cases) EXPECT_EQ(c.control, is_control_file(c.name, job)) << c.name;
}

// A link would pack another file's content: the one it leads to, outside the slot.
TEST_F(Slot, SelectionNeverTakesALink) {
  ASSERT_EQ(0, record_initial_files());
  write_text(dir_.parent_path() / ("outside_" + std::to_string(getpid())), "outside");
  std::error_code ec;
  fs::create_symlink(dir_.parent_path() / ("outside_" + std::to_string(getpid())),
                     "out_link.txt", ec);
  if (ec || !fs::is_symlink("out_link.txt")) GTEST_SKIP() << "no symbolic link can be made here";
  write_text("out_real.txt", "new");
  patterns({"^out_"});
  std::vector<std::string> picked;
  testing::internal::CaptureStderr();
  select_output_files(job_desc, picked);
  std::string err = testing::internal::GetCapturedStderr();
  fs::remove(dir_.parent_path() / ("outside_" + std::to_string(getpid())));
  EXPECT_EQ(std::vector<std::string>{"out_real.txt"}, picked);
  EXPECT_NE(err.find("out_link.txt"), std::string::npos) << err;
}

// A directory in the temporary list's place would take the list's name, leaving no list: the
// inputs would then be packed as outputs.
TEST_F(Slot, InitialListTempThatIsADirectoryEndsWithStatusOne) {
  write_text("job.xml", "j");
  fs::create_directories("initial_file_list_temp");
  testing::internal::CaptureStderr();
  int status = record_initial_files();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_NE(err.find("initial_file_list_temp"), std::string::npos) << err;
  EXPECT_FALSE(fs::is_directory("initial_file_list")) << "the directory took the list's name";
}

// Packing decides on the initial list and the output's name: either unusable fails the step.
TEST_F(Slot, PackingWithoutAUsableListOrOutputNameEndsWithStatusOne) {
  struct CASE {
    const char* directory;  // made where a file is expected; null: the list is missing
  } cases[] = {{"initial_file_list"}, {"result.zip"}, {nullptr}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.directory ? c.directory : "no list");
    fs::remove_all("initial_file_list");
    fs::remove_all("result.zip");
    write_text("input.dat", "shipped with the job");
    ASSERT_EQ(0, record_initial_files());
    write_text("out.dat", "new");
    fs::remove("initial_file_list");
    if (c.directory) fs::create_directories(c.directory);
    job_desc.zip_filename = "result.zip";
    if (job_desc.zip_patterns.empty()) patterns({"\\.dat$"});
    testing::internal::CaptureStderr();
    int status = zip_outputs(job_desc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, status);
    EXPECT_NE(err.find(c.directory ? c.directory : "initial_file_list"), std::string::npos)
        << err;
    EXPECT_FALSE(fs::is_regular_file("result.zip"));
    EXPECT_FALSE(fs::exists("temp.zip"));
  }
}

TEST_F(Slot, BroadPatternPacksDespiteALeftoverTempZip) {
  job_desc.zip_filename = "result.zip";
  EXPECT_EQ(0, record_initial_files());
  write_text("temp.zip", "left by a start killed before its rename");
  write_text("out.txt", "new");
  patterns({"\\.(zip|txt)$"});
  EXPECT_EQ(0, zip_outputs(job_desc));
  EXPECT_TRUE(fs::exists("result.zip"));
  EXPECT_FALSE(fs::exists("temp.zip"));
}

TEST_F(Slot, ListingAfterAKilledListWriteLeavesOutItsTemporaryFile) {
  write_text("job.xml", "j");
  write_text("initial_file_list_temp", "job.xml\n");
  EXPECT_EQ(0, record_initial_files());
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
