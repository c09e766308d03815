// Extraction of archives made by other tools (from testdata/make_fixtures.sh), and of damaged
// or unsafe ones.
#include "archive/unzip_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "archive/tarvo_zip.h"
#include "archive/unzip_directory.h"
#include "archive/zip_format.h"
#include "archive/testdata/test_files.h"

namespace {

const fs::path fixtures = fs::u8path(ARCHIVE_FIXTURE_DIR);

int unzip(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"unzip"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return unzip_command(int(all.size()), argv.data());
}

std::string arc(const char* group, const char* name) { return u8(fixtures / group / name); }

class Interop : public ::testing::TestWithParam<const char*> {};

TEST_P(Interop, ExtractsTheSameBytesAndDirectories) {
  fs::path out = scratch_dir(std::string("interop_") + GetParam());
  ASSERT_EQ(0, unzip({"-oq", arc("good", GetParam()), "-d" + u8(out)}));
  EXPECT_EQ(file_tree(fixtures / "src"), file_tree(out));
  EXPECT_TRUE(fs::is_directory(out / "emptydir"));
  EXPECT_TRUE(fs::is_directory(out / "sub" / "deeper"));
}

INSTANTIATE_TEST_SUITE_P(Tools, Interop,
                         ::testing::Values("infozip.zip", "infozip_pipe.zip", "infozip_stored.zip",
                                           "7zip.zip", "bsdtar.zip", "python.zip",
                                           "python_stored.zip", "python_wide.zip"));

TEST(Unzip, StreamedZip64MembersWithDescriptors) {
  fs::path out = scratch_dir("stream");
  ASSERT_EQ(0, unzip({"-oq", arc("good", "python_stream.zip"), "-d", u8(out)}));
  EXPECT_EQ(read_bytes(fixtures / "src" / "text.txt"), read_bytes(out / "text.txt"));
  EXPECT_EQ(read_bytes(fixtures / "src" / "pattern.bin"), read_bytes(out / "pattern.bin"));
}

TEST(Unzip, RestoresModificationTimes) {
  fs::path out = scratch_dir("mtime");
  ASSERT_EQ(0, unzip({"-oq", arc("good", "python.zip"), "-d" + u8(out)}));  // DOS time only
  ASSERT_EQ(0, unzip({"-oq", arc("good", "infozip.zip"), "-d" + u8(out / "ut")}));
  OS_STAT src, dos, ut;
  ASSERT_TRUE(os_stat(u8(fixtures / "src" / "text.txt").c_str(), src));
  ASSERT_TRUE(os_stat(u8(out / "text.txt").c_str(), dos));
  ASSERT_TRUE(os_stat(u8(out / "ut" / "text.txt").c_str(), ut));
  EXPECT_NEAR(double(src.mtime), double(dos.mtime), 2.0);
  EXPECT_EQ(src.mtime, ut.mtime);
}

struct BAD_CASE {
  const char* archive;
  int code;
  const char* message;  // part of what the engine prints
  bool fine_extracted;  // the other, sound member still comes out
};

class Damaged : public ::testing::TestWithParam<BAD_CASE> {};

TEST_P(Damaged, RefusedWithCodeAndNothingOutside) {
  const BAD_CASE& c = GetParam();
  fs::path top = scratch_dir(std::string("bad_") + c.archive);
  fs::path out = top / "a" / "b";
  fs::create_directories(out);
  testing::internal::CaptureStderr();
  int rc = unzip({"-oq", arc("bad", c.archive), "-d" + u8(out)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.code, rc);
  EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  EXPECT_EQ(c.fine_extracted, fs::exists(out / "fine.txt"));
  // Only fine.txt may appear anywhere: no escaped file, no leftover temporary.
  for (auto& e : fs::recursive_directory_iterator(top)) {
    if (e.is_regular_file()) {
      EXPECT_EQ("fine.txt", e.path().filename().u8string());
    }
  }
  EXPECT_FALSE(fs::exists(fs::u8path("/tmp/tarvo_absolute_escape.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Damaged,
    ::testing::Values(BAD_CASE{"parent.zip", PK_WARN, "../escaped.txt", true},
                      BAD_CASE{"parent_deep.zip", PK_WARN, "a/../../escaped.txt", true},
                      BAD_CASE{"parent_backslash.zip", PK_WARN, "escaped.txt\": \"..\"", true},
                      BAD_CASE{"absolute.zip", PK_WARN, "absolute path", true},
                      BAD_CASE{"drive.zip", PK_WARN, "C:escaped.txt\": drive letter", true},
                      BAD_CASE{"bzip2.zip", PK_UNSUPP, "unsupported compression method 12", false},
                      BAD_CASE{"encrypted.zip", PK_UNSUPP, "encrypted", false},
                      BAD_CASE{"truncated.zip", PK_NOZIP, "cannot find zipfile directory", false},
                      BAD_CASE{"truncated_tail.zip", PK_NOZIP, "no end record", false},
                      BAD_CASE{"bad_crc.zip", PK_ERR, "data.txt: bad CRC", false},
                      BAD_CASE{"bad_data.zip", PK_ERR, "data.txt:", false},
                      // Overlapping members: the whole archive is refused before any write.
                      BAD_CASE{"shared.zip", PK_BOMB, "overlapping members", false},
                      BAD_CASE{"shared_many.zip", PK_BOMB, "does not fit in the archive", false},
                      BAD_CASE{"partial.zip", PK_BOMB, "\"a.txt\" overlaps \"b.txt\"", false},
                      BAD_CASE{"local_extra.zip", PK_BOMB, "\"outer.txt\" overlaps \"inner.txt\"",
                               false},
                      BAD_CASE{"into_cd.zip", PK_BOMB, "overlaps the central directory", false},
                      // Refused from the end record alone, with the engine's own code.
                      BAD_CASE{"huge_cd.zip", PK_MEM, "too large to unpack", false},
                      BAD_CASE{"deep.zip", PK_WARN, "name too long for this system", true},
                      BAD_CASE{"huge_declared.zip", PK_DISK, "not enough disk space", false}),
    [](const ::testing::TestParamInfo<BAD_CASE>& i) {
      std::string n = i.param.archive;
      return n.substr(0, n.find('.'));
    });

// Through the wrapper's entry point a directory too large to hold comes back as the engine's
// code, with its message, instead of ending the process.
TEST(Unzip, TooLargeADirectoryReturnsTheEnginesCode) {
  fs::path out = scratch_dir("huge_cd_entry");
  std::vector<std::string> to = {u8(out)};
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_MEM, tarvo_zip(ARCHIVE_UNPACK, arc("bad", "huge_cd.zip").c_str(), &to));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("1900000 entries is too large"));
  EXPECT_TRUE(fs::is_empty(out));
}

// Each of the ten deep members and the over-long component is refused by its own name.
TEST(Unzip, OverLongNamesAreRefusedOneByOne) {
  fs::path out = scratch_dir("deep_names");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_WARN, unzip({"-oq", arc("bad", "deep.zip"), "-d" + u8(out)}));
  std::string err = testing::internal::GetCapturedStderr();
  size_t refusals = 0;
  for (size_t at = err.find("refusing member"); at != std::string::npos;
       at = err.find("refusing member", at + 1)) {
    refusals++;
  }
  EXPECT_EQ(11u, refusals) << err;
  EXPECT_NE(std::string::npos, err.find("d/d/d/x9.txt\": name too long"));
  EXPECT_NE(std::string::npos, err.find("nnnn.txt\": name too long"));
  EXPECT_FALSE(fs::exists(out / "d"));
  EXPECT_TRUE(fs::exists(out / "fine.txt"));
}

// Names Windows would turn into a data stream, a device or another name are refused by name;
// names that only look like them, and the other members, are unpacked.
TEST(Unzip, WindowsSpecialNamesAreRefusedByName) {
  fs::path out = scratch_dir("windows_names");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_WARN, unzip({"-oq", arc("bad", "windows_names.zip"), "-d" + u8(out)}));
  std::string err = testing::internal::GetCapturedStderr();
  std::istringstream expect(read_bytes(fixtures / "bad" / "windows_names.txt"));
  std::string line;
  size_t refused = 0, fine = 0;
  while (std::getline(expect, line)) {
    size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    std::string kind = line.substr(0, tab1), name = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string why = line.substr(tab2 + 1);
    size_t at = err.find("refusing member \"" + os_utf8_to_display(name) + "\": ");
    if (kind == "refused") {
      refused++;
      ASSERT_NE(std::string::npos, at) << name << "\n" << err;
      EXPECT_NE(std::string::npos, err.find(why, at)) << name;
    } else {
      fine++;
      EXPECT_EQ(std::string::npos, at) << name;
      EXPECT_EQ(name, read_bytes(out / fs::u8path(zip_normal_name(name)))) << name;
    }
  }
  EXPECT_EQ(22u, refused);
  EXPECT_EQ(9u, fine);
  EXPECT_EQ("fine\n", read_bytes(out / "fine.txt"));
  // Nothing else came out: the refused names left no file, stream or directory behind.
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
  EXPECT_EQ(fine + 1, files);
}

// "r.txt" then "./r.txt", "d/x.txt" then "d//x.txt", "e/t.txt", "e//t.txt" then "./e/t.txt",
// and on Windows "c.txt" then "C.TXT": the last member is the one left, however the threads run.
TEST(Unzip, TheLaterOfTwoSpellingsWins) {
  for (int run = 0; run < 3; run++) {
    fs::path out = scratch_dir("same_target");
    ASSERT_EQ(0, unzip({"-oq", arc("bad", "same_target.zip"), "-d" + u8(out)}));
    ASSERT_EQ(0, unzip({"-oq", arc("bad", "same_target_case.zip"), "-d" + u8(out)}));
    EXPECT_EQ("second\n", read_bytes(out / "r.txt").substr(0, 7)) << run;
    EXPECT_EQ("second\n", read_bytes(out / "d" / "x.txt").substr(0, 7)) << run;
    EXPECT_EQ("second\n", read_bytes(out / "e" / "t.txt").substr(0, 7)) << run;
#ifdef _WIN32
    EXPECT_EQ("second\n", read_bytes(out / "c.txt").substr(0, 7)) << run;
#else
    EXPECT_EQ("first\n", read_bytes(out / "c.txt").substr(0, 6)) << run;
    EXPECT_EQ("second\n", read_bytes(out / "C.TXT")) << run;
#endif
    for (auto& e : fs::recursive_directory_iterator(out)) {
      EXPECT_EQ(std::string::npos, e.path().filename().u8string().find(".tmp")) << e.path();
    }
  }
}

// The extended timestamp read unsigned (Info-ZIP's, dated 2050) and 7-Zip's NTFS field (an odd
// second and 100 ns, which a DOS time cannot hold) give the source's exact times.
TEST(Unzip, ExactTimesFromTimestampAndNtfsFields) {
  struct { const char* archive; const char* file; bool ns; } cases[] = {
      {"future.zip", "future.txt", false}, {"ntfs.zip", "ntfs.txt", true}};
  for (auto& c : cases) {
    fs::path out = scratch_dir(std::string("times_") + c.file);
    ASSERT_EQ(0, unzip({"-oq", u8(fixtures / "times" / c.archive), "-d" + u8(out)}));
    OS_STAT src, got;
    ASSERT_TRUE(os_stat(u8(fixtures / "times" / c.file).c_str(), src));
    ASSERT_TRUE(os_stat(u8(out / c.file).c_str(), got));
    EXPECT_EQ(src.mtime, got.mtime) << c.archive;
    if (c.ns) {
      EXPECT_EQ(src.mtime_ns / 100, got.mtime_ns / 100) << c.archive;
    }
  }
}

// Entries that are directories by their attributes alone are made as directories, whether
// listed before or after what they hold; the attribute on a member with data, or on a Unix
// file, leaves it a file.
TEST(Unzip, DirectoriesByAttribute) {
  fs::path out = scratch_dir("dir_attribute");
  testing::internal::CaptureStderr();
  int rc = unzip({"-oq", arc("bad", "dir_attribute.zip"), "-d" + u8(out)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(PK_OK, rc) << err;
  for (const char* d : {"def", "jkl", "unixdir"}) EXPECT_TRUE(fs::is_directory(out / d)) << d;
  std::map<std::string, std::string> files = {{"fine.txt", "fine\n"}, {"def/foo", "foo\n"},
                                              {"jkl/bar", "bar\n"}, {"withdata", "data\n"},
                                              {"unixfile", ""}};
  EXPECT_EQ(files, file_tree(out));
}

TEST(Unzip, DirectoryAttributeByHostSystem) {
  struct { uint16_t made; uint32_t attr; bool dir; } cases[] = {
      {0x0014, 0x10, true},  {0x0014, 0x20, false}, {0x0a14, 0x10, true},
      {0x0e14, 0x30, true},  {0x0614, 0x10, true},  {0x0314, 0x10, true},
      {0x0314, (040755u << 16) | 0x10, true},        {0x0314, (0100644u << 16) | 0x10, false},
      {0x0314, 040755u << 16, true},                 {0x1314, 040700u << 16, true},
      {0x0714, 0x10, false},  // a Macintosh entry's low byte means nothing
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.dir, unzip_directory_attribute(c.made, c.attr)) << std::hex << c.made << " "
                                                                << c.attr;
  }
}

// A file whose name another member needs as a directory is refused before anything is written,
// with its own code and line; the members below the directory unpack.
TEST(Unzip, NameClashesAmongMembers) {
  fs::path out = scratch_dir("clash");
  testing::internal::CaptureStderr();
  int rc = unzip({"-oq", arc("bad", "clash.zip"), "-d" + u8(out)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(PK_CLASH, rc) << err;
  EXPECT_NE(std::string::npos, err.find("\"a\": name clash: a file of this name cannot be "
                                        "unpacked where \"a/b.txt\" needs a directory")) << err;
  EXPECT_NE(std::string::npos, err.find("\"d/e\": name clash")) << err;
  EXPECT_EQ(std::string::npos, err.find("cannot replace")) << err;
  EXPECT_EQ("b\n", read_bytes(out / "a" / "b.txt"));
  EXPECT_TRUE(fs::is_directory(out / "d" / "e" / "f"));
  EXPECT_EQ("fine\n", read_bytes(out / "fine.txt"));
#ifdef _WIN32
  EXPECT_NE(std::string::npos, err.find("\"c\": name clash")) << err;
  EXPECT_TRUE(fs::is_directory(out / "c"));
#else
  EXPECT_EQ("file c\n", read_bytes(out / "c"));
  EXPECT_TRUE(fs::is_directory(out / "C"));
#endif
}

// What is already on the disk clashes too: a file where a directory must go, a directory where
// a file must go. Each member says so with the clash code, never the full-disk one.
TEST(Unzip, NameClashesWithTheDisk) {
  fs::path out = scratch_dir("clash_disk");
  write_bytes(out / "sub", "a file, not a directory");
  fs::create_directories(out / "text.txt");
  testing::internal::CaptureStderr();
  int rc = unzip({"-oq", arc("good", "python.zip"), "-d" + u8(out)});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(PK_CLASH, rc) << err;
  std::string in_way = (out / "sub").generic_u8string();  // the engine's separators
  EXPECT_NE(std::string::npos,
            err.find("nested.txt\": name clash: \"" + in_way + "\" is a file, not a directory"))
      << err;
  EXPECT_NE(std::string::npos,
            err.find("text.txt: name clash: a directory of this name is in the way")) << err;
  EXPECT_EQ(read_bytes(fixtures / "src" / "pattern.bin"), read_bytes(out / "pattern.bin"));
  EXPECT_EQ("a file, not a directory", read_bytes(out / "sub"));
}

int unzip_with(const std::string& archive, const fs::path& out, const UNZIP_RULES& rules,
               std::string& err) {
  std::vector<std::string> to = {u8(out)};
  testing::internal::CaptureStderr();
  int rc = tarvo_unzip(archive.c_str(), &to, rules);
  err = testing::internal::GetCapturedStderr();
  return rc;
}

uint64_t tree_bytes(const fs::path& root) {
  uint64_t n = 0;
  for (auto& f : file_tree(root)) n += f.second.size();
  return n;
}

// The members' declared sizes together are held to the bound before anything is written; the
// caller learns what was unpacked, and a free-space margin is kept beside it.
TEST(Unzip, DeclaredSizesHeldToTheBound) {
  uint64_t total = tree_bytes(fixtures / "src");
  struct { uint64_t bound, margin; int code; const std::string message; } cases[] = {
      {total - 1, 0, PK_BOMB, "more than the job's disk bound of " + std::to_string(total - 1) +
                                  " bytes; nothing unpacked"},
      {total, 0, PK_OK, ""},
      {0, 0, PK_BOMB, "disk bound of 0 bytes"},
      {UINT64_MAX, 0, PK_OK, ""},
      {UINT64_MAX, uint64_t(1) << 62, PK_DISK, "must stay free"},
  };
  for (auto& c : cases) {
    fs::path out = scratch_dir("bound");
    UNZIP_RULES rules;
    rules.size_bound = c.bound;
    rules.free_margin = c.margin;
    uint64_t declared = 12345;
    rules.declared = &declared;
    std::string err;
    EXPECT_EQ(c.code, unzip_with(arc("good", "python.zip"), out, rules, err)) << c.bound;
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
    if (c.code == PK_OK) {
      EXPECT_EQ(total, declared);
      EXPECT_EQ(file_tree(fixtures / "src"), file_tree(out));
    } else {
      EXPECT_TRUE(file_tree(out).empty()) << c.bound;
    }
  }
}

// Data longer than its declared size cannot get around the bound: the member fails once it
// passes its size, and nothing of it stays.
TEST(Unzip, DataBeyondItsDeclaredSizeIsNotWritten) {
  fs::path out = scratch_dir("understated");
  UNZIP_RULES rules;
  rules.size_bound = 100;
  std::string err;
  EXPECT_EQ(PK_ERR, unzip_with(arc("bad", "understated.zip"), out, rules, err));
  EXPECT_NE(std::string::npos, err.find("stored.bin: data longer than its recorded size")) << err;
  EXPECT_NE(std::string::npos, err.find("deflated.bin: data longer than its recorded size"))
      << err;
  std::map<std::string, std::string> only_fine = {{"fine.txt", "fine\n"}};
  EXPECT_EQ(only_fine, file_tree(out));
}

// Paths the caller refuses are refused by name (a directory's asked with its '/'); the other
// members unpack.
TEST(Unzip, CallersRefusedNamesAreRefusedByName) {
  fs::path out = scratch_dir("refused");
  std::vector<std::string> asked;
  UNZIP_RULES rules;
  rules.refused = [&](const std::string& path) {
    asked.push_back(path);
    return path == "text.txt" || path == "sub/";
  };
  std::string err;
  EXPECT_EQ(PK_WARN, unzip_with(arc("good", "infozip.zip"), out, rules, err));
  EXPECT_NE(std::string::npos,
            err.find("refusing member \"text.txt\": the name of a file the job relies on"))
      << err;
  EXPECT_NE(std::string::npos, err.find("refusing member \"sub/\"")) << err;
  EXPECT_FALSE(fs::exists(out / "text.txt"));
  EXPECT_TRUE(fs::is_directory(out / "emptydir"));
  EXPECT_EQ(read_bytes(fixtures / "src" / "random.bin"), read_bytes(out / "random.bin"));
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "emptydir/"));
  EXPECT_NE(asked.end(), std::find(asked.begin(), asked.end(), "sub/deeper/nested.txt"));
}

TEST(Unzip, OverwritesOnlyWithO) {
  fs::path out = scratch_dir("overwrite");
  write_bytes(out / "text.txt", "old");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_WARN, unzip({"-q", arc("good", "python.zip"), "-d" + u8(out)}));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not overwritten"));
  EXPECT_EQ("old", read_bytes(out / "text.txt"));
  EXPECT_EQ(0, unzip({"-oq", arc("good", "python.zip"), "-d" + u8(out)}));
  EXPECT_EQ(read_bytes(fixtures / "src" / "text.txt"), read_bytes(out / "text.txt"));
}

TEST(Unzip, NamedMembersOnly) {
  fs::path out = scratch_dir("named");
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_FIND, unzip({"-oq", arc("good", "python.zip"), "text.txt", "nope", "-d" + u8(out)}));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("nope"));
  auto tree = file_tree(out);
  ASSERT_EQ(1u, tree.size());
  EXPECT_EQ("text.txt", tree.begin()->first);
}

TEST(Unzip, BadOptionsAndMissingArchive) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(PK_PARAM, unzip({"-x", "a.zip"}));
  EXPECT_EQ(PK_PARAM, unzip({"-oq"}));
  EXPECT_EQ(PK_NOZIP, unzip({"-oq", "no_such_archive.zip"}));
  testing::internal::GetCapturedStderr();
}

}  // namespace
