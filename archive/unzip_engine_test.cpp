// Extraction of archives made by other tools (from testdata/make_fixtures.sh), and of damaged
// or unsafe ones.
#include "archive/unzip_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/tarvo_zip.h"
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
                      BAD_CASE{"bad_data.zip", PK_ERR, "data.txt:", false}),
    [](const ::testing::TestParamInfo<BAD_CASE>& i) {
      std::string n = i.param.archive;
      return n.substr(0, n.find('.'));
    });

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
