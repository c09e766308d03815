// Packing: what the archive holds, the replaced archive, the errors, and identical output
// whatever the number of threads. The archives left in ARCHIVE_WRITTEN_DIR are checked by
// Info-ZIP unzip and Python afterwards (testdata/verify_written.sh).
#include "archive/zip_engine.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/tarvo_zip.h"
#include "archive/testdata/test_files.h"
#include "archive/unzip_engine.h"
#include "archive/zip_format.h"
#include "platform/process.h"

namespace {

const fs::path written = fs::u8path(ARCHIVE_WRITTEN_DIR);

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return argv;
}

int zip(std::vector<std::string> args, ZIP_FAILURE& f, unsigned threads = 0) {
  args.insert(args.begin(), "zip");
  auto argv = argv_of(args);
  return zip_command(int(args.size()), argv.data(), f, threads);
}

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 r(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(r());
  return s;
}

std::string text_bytes(size_t n) {
  std::string s;
  for (long long i = 0; s.size() < n; i++) s += "line " + std::to_string(i * 7919 % 100003) + " of text\n";
  s.resize(n);
  return s;
}

std::vector<ZIP_ENTRY> central_entries(const fs::path& archive) {
  std::string data = read_bytes(archive);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  ZIP_END end;
  std::vector<ZIP_ENTRY> out;
  if (zip_find_end(p, data.size(), 0, end) != ZIP_OK) return out;
  if (end.zip64) zip_parse_end64(p + end.end64_offset, data.size() - end.end64_offset, end);
  size_t at = size_t(end.cd_offset);
  for (uint64_t i = 0; i < end.entries; i++) {
    ZIP_ENTRY e;
    size_t used = 0;
    if (zip_parse_central(p + at, data.size() - at, e, used) != ZIP_OK) break;
    out.push_back(e);
    at += used;
  }
  return out;
}

// The working directory of the packing tests: names are given relative to it.
class Pack : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = scratch_dir("pack");
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_); }
  fs::path old_, dir_;
};

TEST_F(Pack, MixedFilesRoundTripUnderBareNames) {
  const size_t MIB = 1 << 20;
  std::map<std::string, std::string> files = {
      {"text.txt", text_bytes(3 * MIB + 12345)}, {"random.bin", random_bytes(2 * MIB + 7, 1)},
      {"exact.bin", text_bytes(2 * MIB)},         {"empty.txt", ""},
      {"small.txt", "tiny\n"},                     {"nested.txt", "from a subdirectory\n"},
      {"future.txt", "dated 2050\n"},
      // Pieces stored as incompressible, then deflated with them as dictionary, then stored.
      {"patchy.bin", random_bytes(MIB, 3) + text_bytes(2 * MIB) + random_bytes(600000, 4)}};
  std::vector<std::string> names;
  for (auto& f : files) {
    std::string path = f.first == "nested.txt" ? "sub/deeper/nested.txt" : f.first;
    write_bytes(path, f.second);
    names.push_back(path);
  }
  // Past 2038: the extended timestamp must be written unsigned for the other readers.
  const int64_t in_2050 = 2524608001;
  fs::remove("future.txt");
  OS_FILE* f = os_create_new("future.txt");
  ASSERT_TRUE(f != nullptr);
  ASSERT_TRUE(os_write(f, files["future.txt"].data(), files["future.txt"].size()));
  ASSERT_TRUE(os_set_mtime(f, in_2050));
  ASSERT_TRUE(os_close(f));
  fs::create_directories(written);
  // Each source's time, for testdata/verify_written.sh to compare the other tools' results with.
  std::string times;
  for (size_t i = 0; i < names.size(); i++) {
    OS_STAT st;
    ASSERT_TRUE(os_stat(names[i].c_str(), st));
    times += fs::u8path(names[i]).filename().u8string() + " " + std::to_string(st.mtime) + "\n";
  }
  write_bytes(written / "times.txt", times);
  std::string archive = u8(written / "ours.zip");
  write_bytes(archive, "not an archive: packing replaces it");
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, archive.c_str(), &names));

  std::vector<ZIP_ENTRY> entries = central_entries(archive);
  ASSERT_EQ(files.size(), entries.size());
  for (const ZIP_ENTRY& e : entries) {
    ASSERT_TRUE(files.count(e.name)) << e.name;
    EXPECT_EQ(e.size ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED, e.method) << e.name;
    EXPECT_EQ(zip_crc32(0, files[e.name].data(), files[e.name].size()), e.crc) << e.name;
  }
  fs::path out = written / "expect";
  fs::remove_all(out);
  std::vector<std::string> to = {u8(out)};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_UNPACK, archive.c_str(), &to));
  EXPECT_EQ(files, file_tree(out));
  for (const char* name : {"text.txt", "future.txt"}) {
    OS_STAT a, b;
    ASSERT_TRUE(os_stat(name, a) && os_stat(u8(out / name).c_str(), b));
    EXPECT_EQ(a.mtime, b.mtime) << name;
  }
  OS_STAT future;
  ASSERT_TRUE(os_stat("future.txt", future));
  EXPECT_EQ(in_2050, future.mtime);
}

TEST_F(Pack, SameBytesWithOneOrManyThreads) {
  write_bytes("a.txt", text_bytes(5 * (1 << 20) + 99));
  write_bytes("b.bin", random_bytes(1 << 20, 2));
  ZIP_FAILURE f;
  ASSERT_EQ(0, zip({"-j9q", "one.zip", "a.txt", "b.bin"}, f, 1));
  ASSERT_EQ(0, zip({"-j9q", "many.zip", "a.txt", "b.bin"}, f, 7));
  std::string one = read_bytes("one.zip");
  EXPECT_EQ(one, read_bytes("many.zip"));
  EXPECT_LT(one.size(), size_t((1 << 20) + 5 * (1 << 20) / 3));  // the text was compressed
}

TEST_F(Pack, Errors) {
  write_bytes("a.txt", "a");
  write_bytes("d/a.txt", "another a");
  ZIP_FAILURE f;
  EXPECT_EQ(ZE_PARMS, zip({"-j9q", "x.zip", "a.txt", "d/a.txt"}, f));
  EXPECT_EQ("cannot repeat names in zip file", f.what);
  EXPECT_EQ(ZE_PARMS, zip({"-j9k", "x.zip", "a.txt"}, f));
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZE_NONE, zip({"-j9q", "x.zip", "missing.txt"}, f));
  EXPECT_EQ(ZE_NONE, zip({"-j9q", "x.zip", "d"}, f));  // a directory alone: nothing to store
  EXPECT_EQ(ZE_OPEN, zip({"-j9q", "x.zip", "a.txt", "missing.txt"}, f));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("name not matched: missing.txt"));
  EXPECT_EQ("missing.txt", f.what);
  EXPECT_FALSE(fs::exists("zi" + std::to_string(current_process_id()) + ".tmp"));
}

TEST_F(Pack, LevelZeroStoresAndNoDotAddsZip) {
  write_bytes("a.txt", text_bytes(100000));
  ZIP_FAILURE f;
  ASSERT_EQ(0, zip({"-j0q", "plain", "a.txt"}, f));
  auto entries = central_entries("plain.zip");
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(ZIP_METHOD_STORED, entries[0].method);
  EXPECT_EQ(100000u, entries[0].comp_size);
}

// A file that is empty when its size is looked at and has bytes when it is read, as a file
// that grows in between does (a procfs file always reads so): the member's method must follow
// the bytes read and the level, or the archive is corrupt.
struct GROWN_CASE {
  const char* options;
  uint16_t method;
};
void PrintTo(const GROWN_CASE& c, std::ostream* os) { *os << c.options; }

class GrownFile : public Pack, public ::testing::WithParamInterface<GROWN_CASE> {};

TEST_P(GrownFile, MethodFollowsTheBytesRead) {
#ifdef _WIN32
  const std::string grown = "Z:/proc/self/cmdline";  // Wine's own Linux process
#else
  const std::string grown = "/proc/self/cmdline";
#endif
  OS_STAT st;
  ASSERT_TRUE(os_stat(grown.c_str(), st));
  ASSERT_EQ(OS_REGULAR, st.kind);
  ASSERT_EQ(0u, st.size);
  std::string bytes = read_bytes(fs::u8path(grown));
  ASSERT_FALSE(bytes.empty());

  ZIP_FAILURE f;
  ASSERT_EQ(0, zip({GetParam().options, "grown.zip", grown}, f)) << f.what;
  std::vector<ZIP_ENTRY> entries = central_entries("grown.zip");
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ(GetParam().method, entries[0].method);
  EXPECT_EQ(bytes.size(), entries[0].size);
  std::vector<std::string> to = {"out"};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_UNPACK, "grown.zip", &to));
  EXPECT_EQ(bytes, read_bytes("out/cmdline"));
}

INSTANTIATE_TEST_SUITE_P(Levels, GrownFile,
                         ::testing::Values(GROWN_CASE{"-j9q", ZIP_METHOD_DEFLATED},
                                           GROWN_CASE{"-j0q", ZIP_METHOD_STORED}),
                         [](const ::testing::TestParamInfo<GROWN_CASE>& i) {
                           return std::string("level") + i.param.options[2];
                         });

// The engine's own failures come back with the zip tool's code, its message written, and are
// told apart from tarvo_zip's own.
TEST_F(Pack, NothingToDoComesBackAsTheToolsFailure) {
  std::vector<std::string> none;
  bool reported = false;
  testing::internal::CaptureStderr();
  int rc = tarvo_zip(ARCHIVE_PACK, "nothing.zip", &none, &reported);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(12, rc);
  EXPECT_TRUE(reported);
  EXPECT_EQ("\nzip error: Nothing to do! (nothing.zip)\n", err);
  EXPECT_FALSE(fs::exists("nothing.zip"));
}

TEST_F(Pack, TextsThatDoNotFitTheArgumentBuffers) {
  std::string long_name(ARCHIVE_ARG_SIZE, 'n');
  std::vector<std::string> names = {long_name};
  bool reported = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ZE_PARMS, tarvo_zip(ARCHIVE_PACK, "x.zip", &names, &reported));
  EXPECT_FALSE(reported) << "tarvo_zip's own failure";
  reported = true;
  EXPECT_EQ(ZE_PARMS, tarvo_zip(ARCHIVE_PACK, long_name.c_str(), nullptr, &reported));
  EXPECT_FALSE(reported);
  EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "it prints nothing itself";
  EXPECT_EQ(PK_PARAM, tarvo_zip(ARCHIVE_UNPACK, long_name.c_str(), nullptr));
  std::vector<std::string> dir = {std::string(ARCHIVE_ARG_SIZE - 2, 'd')};  // "-d" + 258
  EXPECT_EQ(PK_PARAM, tarvo_zip(ARCHIVE_UNPACK, "x.zip", &dir));
  std::vector<std::string> fits = {std::string(ARCHIVE_ARG_SIZE - 3, 'd')};  // 259 in all
  EXPECT_EQ(2, tarvo_zip(ARCHIVE_UNPACK, "absent.zip", &fits));
}

TEST_F(Pack, UnpackingAMissingArchiveTouchesNothing) {
  std::vector<std::string> out = {"out"};
  EXPECT_EQ(2, tarvo_zip(ARCHIVE_UNPACK, "absent.zip", &out));
  EXPECT_EQ(2, tarvo_zip(7, "absent.zip", nullptr));  // any mode but 1 unpacks
  EXPECT_FALSE(fs::exists("out"));
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Packing again into the same path gives an archive of the new names only.
TEST_F(Pack, PackingAgainReplacesTheArchive) {
  write_bytes("a.txt", "first");
  write_bytes("b.txt", "second");
  std::vector<std::string> first = {"a.txt"}, second = {"b.txt"};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, "temp.zip", &first));
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, "temp.zip", &second));
  std::vector<ZIP_ENTRY> entries = central_entries("temp.zip");
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("b.txt", entries[0].name);
}

// Both directions print nothing on standard output; unpacking without a list extracts into
// the current directory.
TEST_F(Pack, QuietBothWaysAndUnpackIntoTheCurrentDirectory) {
  write_bytes("src/data.txt", text_bytes(5000));
  std::vector<std::string> names = {"src/data.txt"};
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, "temp.zip", &names));
  fs::create_directories("slot");
  fs::current_path("slot");
  int rc = tarvo_zip(ARCHIVE_UNPACK, "../temp.zip", nullptr);
  fs::current_path(dir_);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  ASSERT_EQ(0, rc);
  EXPECT_EQ(read_bytes("src/data.txt"), read_bytes("slot/data.txt"));
}

// The archive is compressed at the strongest level, not the engine's default one.
TEST_F(Pack, StrongestCompressionLevel) {
  write_bytes("a.txt", text_bytes(3 << 20));
  std::vector<std::string> names = {"a.txt"};
  ASSERT_EQ(0, tarvo_zip(ARCHIVE_PACK, "strong.zip", &names));
  ZIP_FAILURE f;
  ASSERT_EQ(0, zip({"-jq", "default.zip", "a.txt"}, f));
  std::vector<ZIP_ENTRY> strong = central_entries("strong.zip"), normal = central_entries("default.zip");
  ASSERT_EQ(1u, strong.size());
  ASSERT_EQ(1u, normal.size());
  EXPECT_EQ(ZIP_METHOD_DEFLATED, strong[0].method);
  EXPECT_LT(strong[0].comp_size, normal[0].comp_size);
}

// An I/O failure names the archive or file concerned alone in the parentheses; the system's
// reason comes on a line of its own.
TEST_F(Pack, FailureMessageNamesTheFileConcerned) {
  write_bytes("a.txt", "a");
  std::vector<std::string> names = {"a.txt"};
  bool reported = false;
  testing::internal::CaptureStderr();
  int rc = tarvo_zip(ARCHIVE_PACK, "no_such_dir/out.zip", &names, &reported);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(10, rc);
  EXPECT_TRUE(reported);
  // "zip I/O error: REASON\n\nzip error: Temporary file failure (no_such_dir/zi<pid>.tmp)\n"
  const std::string head = "zip I/O error: ", middle = "\n\nzip error: Temporary file failure (",
                    temp = "no_such_dir/zi", tail = ".tmp)\n";
  size_t at = err.find(middle);
  ASSERT_NE(std::string::npos, at) << err;
  EXPECT_EQ(0u, err.find(head)) << err;
  EXPECT_GT(at, head.size()) << "a reason is given";
  EXPECT_EQ(std::string::npos, err.substr(0, at).find('\n')) << "on one line";
  std::string named = err.substr(at + middle.size());
  ASSERT_GT(named.size(), temp.size() + tail.size()) << err;
  EXPECT_EQ(temp, named.substr(0, temp.size()));
  EXPECT_EQ(tail, named.substr(named.size() - tail.size()));
  std::string pid = named.substr(temp.size(), named.size() - temp.size() - tail.size());
  EXPECT_EQ(std::string::npos, pid.find_first_not_of("0123456789")) << pid;
  EXPECT_FALSE(pid.empty());
}

}  // namespace
