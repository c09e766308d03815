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
#include "archive/zip_format.h"
#include "platform/fs.h"
#include "regex/regexp.h"
#include "wrapper/job_desc.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so tests that care about presence ask fs::exists as well.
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
  // Each file holds its own name, so a test can tell after unpacking that the right bytes reached
  // the right file.
  for (auto& n : names) write_text(n, "content of " + n);
  // A failed ASSERT leaves only this helper, not the test that called it. The originals are then
  // kept, since the removal below is skipped.
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, archive.c_str(), &names));
  for (auto& n : names) fs::remove(n);
}

// An archive written record by record, with any names: each member stored, its declared size
// the given one (its data's length when UINT64_MAX). A name ending in '/' is a directory.
struct MEMBER_SPEC {
  std::string name, data;
  uint64_t declared = UINT64_MAX;
};
void write_zip(const std::string& path, const std::vector<MEMBER_SPEC>& members) {
  std::string body, cd;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + 65536);
  auto add = [&](std::string& to, size_t n) {
    ASSERT_GT(n, 0u);
    to.append(reinterpret_cast<const char*>(buf.data()), n);
  };
  std::vector<ZIP_ENTRY> entries;
  for (const MEMBER_SPEC& m : members) {
    ZIP_ENTRY e;
    e.name = m.name;
    e.version_made = 0x0314;
    e.dos_date = 0x5a21;
    e.crc = zip_crc32(0, m.data.data(), m.data.size());
    e.comp_size = m.data.size();
    e.size = m.declared == UINT64_MAX ? m.data.size() : m.declared;
    e.local_offset = body.size();
    e.external_attr = m.name.back() == '/' ? (040755u << 16) | 0x10 : 0100644u << 16;
    add(body, zip_write_local(buf.data(), buf.size(), e, false));
    body += m.data;
    entries.push_back(e);
  }
  for (const ZIP_ENTRY& e : entries) add(cd, zip_write_central(buf.data(), buf.size(), e));
  std::string end;
  add(end, zip_write_end(buf.data(), buf.size(), entries.size(), cd.size(), body.size(),
                         body.size() + cd.size()));
  write_text(path, body + cd + end);
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Works on its own copy. Listing order depends on the file system, so both sides of a comparison
// are sorted first.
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

// A member never takes the name of a file the slot relies on, in any spelling Windows would
// still find it under, nor a directory in its place; the others unpack, and the step fails as
// for any refused name.
TEST_F(Slot, MembersNeverTakeTheSlotsOwnFiles) {
  TASK_DESC task;
  task.application = "solver.exe";
  task.fraction_done_filename = "progress.txt";
  job_desc.tasks.push_back(task);
  TASK_DESC daemon;
  daemon.application = "helper.exe";  // a soft-link file to a program inside the slot
  job_desc.daemons.push_back(daemon);
  write_text("helper.exe", "<soft_link>bin/real_helper.exe</soft_link>\n");
  job_desc.zip_filename = "results.zip";
  job_desc.unzip_filenames = {"in.zip"};
  UNPACK_LIMITS limits;
  limits.wrapper_program = "C:\\projects\\wrapper_7.2.exe";
  const char* originals[] = {"job.xml", "solver.exe", "init_data.xml", "stderr.txt"};
  for (const char* n : originals) write_text(n, "original");
  const char* planted[] = {
      "job.xml", "SOLVER.EXE", "init_data.xml", "Wrapper_Checkpoint.txt",
      "wrapper_checkpoint_temp.txt", "initial_file_list", "results.zip", "temp.zip",
      "tarvo_finish_called", "TARVO_TEMPORARY_EXIT", "tarvo_lockfile/", "stderr.txt/x",
      "initial_file_list_temp/", "in.zip", "progress.txt", "WRAPPER_7.2.EXE", "dbghelp.dll",
      "WRAPPE~1.TXT", "tzu5_6.tmp", "sub/zi77.tmp", "./init_data.xml", "HELPER.EXE",
      "bin/Real_Helper.exe"};
  for (const char* n : planted) {
    SCOPED_TRACE(n);
    write_zip("in.zip", {{n, "planted"}, {"data/job.xml", "fine"}, {"ok.txt", "fine"}});
    std::string archive = read_text("in.zip");
    testing::internal::CaptureStderr();
    int status = unzip_inputs(job_desc, limits);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, err.find(std::string("refusing member \"") + n +
                                          "\": the name of a file the job relies on")) << err;
    EXPECT_TRUE(ends_with(err, "tarvo_unzip() error: 1\n")) << err;
    EXPECT_EQ("fine", read_text("ok.txt"));
    EXPECT_EQ("fine", read_text("data/job.xml"));
    EXPECT_EQ(archive, read_text("in.zip"));
    fs::remove("ok.txt");
  }
  for (const char* n : originals) EXPECT_EQ("original", read_text(n)) << n;
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(".")) left.push_back(e.path().filename().u8string());
  EXPECT_EQ(sorted({"data", "helper.exe", "in.zip", "init_data.xml", "job.xml", "solver.exe",
                   "stderr.txt"}),
            sorted(left));
}

TEST_F(Slot, DiskBoundFromTheInitData) {
  struct { const char* text; double bound; } cases[] = {
      {nullptr, 0},
      {"<app_init_data>\n<rsc_disk_bound>1000.5</rsc_disk_bound>\n</app_init_data>\n", 1000.5},
      {"<app_init_data>\n<rsc_disk_bound>1e9</rsc_disk_bound>\n</app_init_data>\n", 1e9},
      {"<app_init_data>\n<rsc_disk_bound>nan</rsc_disk_bound>\n</app_init_data>\n", 0},
      {"<app_init_data>\n<rsc_disk_bound>inf</rsc_disk_bound>\n</app_init_data>\n", 0},
      {"<app_init_data>\n<rsc_disk_bound>-5</rsc_disk_bound>\n</app_init_data>\n", 0},
      {"<app_init_data>\n<slot>3</slot>\n</app_init_data>\n", 0},
  };
  for (auto& c : cases) {
    fs::remove("init_data.xml");
    if (c.text) write_text("init_data.xml", c.text);
    EXPECT_EQ(c.bound, early_disk_bound()) << (c.text ? c.text : "no file");
  }
}

// The declared sizes of every input together are held to the bound, before anything of the
// archive that would pass it is written; a member's real data cannot outgrow what it declares.
TEST_F(Slot, InputsTogetherHeldToTheDiskBound) {
  write_zip("a.zip", {{"a.bin", std::string(600, 'a')}});
  write_zip("b.zip", {{"b.bin", std::string(600, 'b')}});
  job_desc.unzip_filenames = {"a.zip", "b.zip"};
  UNPACK_LIMITS limits;
  limits.disk_bound = 1000;
  testing::internal::CaptureStderr();
  int status = unzip_inputs(job_desc, limits);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, err.find("b.zip: the members need 600 bytes, more than the job's "
                                        "disk bound of 1000 bytes, of which 600 are taken by "
                                        "earlier archives; nothing unpacked")) << err;
  EXPECT_TRUE(ends_with(err, "tarvo_unzip() error: 12\n")) << err;
  EXPECT_EQ(std::string(600, 'a'), read_text("a.bin"));
  EXPECT_FALSE(fs::exists("b.bin"));
  EXPECT_TRUE(fs::exists("b.zip"));

  write_zip("c.zip", {{"c.bin", std::string(1 << 20, 'c'), 10}});
  job_desc.unzip_filenames = {"c.zip"};
  testing::internal::CaptureStderr();
  status = unzip_inputs(job_desc, limits);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, err.find("c.bin: data longer than its recorded size")) << err;
  EXPECT_FALSE(fs::exists("c.bin"));
}

// A name in the list is the name as it was listed: " result.txt" is not result.txt.
TEST_F(Slot, InitialListNamesAreExact) {
  write_text("initial_file_list", " result.txt\nresult.dat \nplain\r\n");
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  EXPECT_EQ((std::vector<std::string>{" result.txt", "result.dat ", "plain"}), initial);
  write_text("result.txt", "the task's own");
  patterns({"^result"});
  std::vector<std::string> picked;
  select_output_files(job_desc, picked);
  EXPECT_EQ(std::vector<std::string>{"result.txt"}, picked);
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
  // One line, with the wrapper's prefix before the text.
  size_t at = err.find("): tarvo_rename() error: ");
  EXPECT_NE(std::string::npos, at) << err;
  EXPECT_LT(at, err.find('\n')) << "on the first line: " << err;
  EXPECT_TRUE(ends_with(err, "\n")) << err;
  EXPECT_EQ(std::string::npos, err.find("tarvo_rename() error: 0\n")) << err;
  std::istringstream written(read_text("initial_file_list_temp"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode on Windows
    lines.push_back(line);
  }
  EXPECT_EQ(sorted({"initial_file_list", "job.xml"}), sorted(lines)) << "written whole";
  EXPECT_TRUE(fs::is_directory("initial_file_list/inside"));
}

// The accepted forms are "zi", digits, ".tmp" and "tzu", digits, "_", digits, ".tmp". The second
// list breaks one part at a time: digits missing, other characters before or after, a different
// case, no underscore.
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

TEST(ControlFiles, ComparedAsWindowsComparesNames) {
  JOB_DESC job;
  job.zip_filename = "Result.zip";
  struct CASE {
    const char* name;
    bool control;
  } cases[] = {
      {"job.xml", true},          {"job.xml...", true},       {"job.xml . ", true},
      {"JOB.XML", true},         {"Stderr.Txt", true},      {"TARVO_lockfile", true},
      {"tarvo_anything", true},   {"Result.zip", true},       {"RESULT.ZIP", true},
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

// Packing decides on the initial list and the output's name: a directory in either place fails
// the step.
TEST_F(Slot, PackingWithoutAUsableListOrOutputNameEndsWithStatusOne) {
  struct CASE {
    const char* directory;  // made where a file is expected
  } cases[] = {{"initial_file_list"}, {"result.zip"}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.directory);
    fs::remove_all("initial_file_list");
    fs::remove_all("result.zip");
    write_text("input.dat", "shipped with the job");
    ASSERT_EQ(0, record_initial_files());
    write_text("out.dat", "new");
    if (std::string(c.directory) == "initial_file_list") fs::remove("initial_file_list");
    fs::create_directories(c.directory);
    job_desc.zip_filename = "result.zip";
    if (job_desc.zip_patterns.empty()) patterns({"\\.dat$"});
    testing::internal::CaptureStderr();
    int status = zip_outputs(job_desc);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, status);
    EXPECT_NE(err.find(c.directory), std::string::npos) << err;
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

// A different case, a shorter name and an empty list all give false.
TEST(InList, ExactBytes) {
  std::vector<std::string> list = {"out.txt", "Data"};
  EXPECT_TRUE(in_list("out.txt", list));
  EXPECT_FALSE(in_list("OUT.TXT", list));
  EXPECT_FALSE(in_list("out.tx", list));
  EXPECT_FALSE(in_list("data", list));
  EXPECT_FALSE(in_list("out.txt", {}));
}

}  // namespace
