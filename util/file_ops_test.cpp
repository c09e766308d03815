/*
 * Checks results, error codes and side effects of the file operations against real files. The
 * FileOps fixture gives a test its own directory; helpers taking a relative name prepare and
 * inspect files there through std::filesystem and streams, so a fault in an operation cannot hide
 * itself in the check. A test typically writes its inputs, calls one operation on at(name), then
 * compares the return code and what is left on the disk. FileSystemInfo alone needs no fixture,
 * since it only queries the current volume.
 */
#include "util/file_ops.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "util/dir_scan.h"
#include "util/test_dir.h"

namespace {

namespace fs = std::filesystem;

// The system's own codes the operations pass on.
#ifdef _WIN32
const int FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND, PATH_NOT_FOUND = ERROR_PATH_NOT_FOUND,
          ALREADY_EXISTS = ERROR_ALREADY_EXISTS;
#else
// errno has one code for a missing file and a missing parent directory, where Windows has two, so
// both names map to ENOENT.
const int FILE_NOT_FOUND = ENOENT, PATH_NOT_FOUND = ENOENT, ALREADY_EXISTS = EEXIST;
#endif

// Seconds on a clock that never runs backwards. Only the difference between two calls means
// anything.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A fresh directory per test, named after the process and the test. Set up and checked through
// std::filesystem (wide-character calls on Windows), never through the code under test.
class FileOps : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a directory
  // that was not created.
  void SetUp() override {
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::path p = make_test_dir(std::string("tarvo_fileops_") + test + "_");
    // Assigning u8string() to a std::string holds for C++17; from C++20 on it returns another type
    // and this line would not compile.
    dir = p.u8string();
    ASSERT_TRUE(fs::is_directory(p)) << dir;
  }
  void TearDown() override { remove_test_dir(fs::u8path(dir)); }
  std::string at(const std::string& rel) const { return dir + "/" + rel; }
  static fs::path native(const std::string& path) { return fs::u8path(path); }
  // Creates or overwrites rel with exactly these bytes: binary mode keeps line ends as they are,
  // and zeros inside content are written too. The stream closes on return, so the operation under
  // test finds the file complete and not held open. The ASSERT only leaves this helper; the
  // calling test goes on, marked as failed.
  void write(const std::string& rel, const std::string& content) {
    std::ofstream f(native(at(rel)), std::ios::binary);
    ASSERT_TRUE(f.good()) << rel;
    f << content;
  }
  // A file that cannot be opened reads as "<missing>", which keeps it apart from an empty file,
  // read as "".
  std::string read(const std::string& rel) {
    std::ifstream f(native(at(rel)), std::ios::binary);
    if (!f) return "<missing>";
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return s;
  }
  // Fails the test when the directory already exists or its parent does not, so parents have to be
  // made first.
  void mkdir(const std::string& rel) { ASSERT_TRUE(fs::create_directory(native(at(rel)))); }
  // The error_code form reports an error as false instead of throwing out of the test.
  bool exists(const std::string& rel) {
    std::error_code ec;
    return fs::exists(native(at(rel)), ec);
  }
  std::string dir;
};

// The half-second limit shows that a missing file is answered without entering the retry window.
TEST_F(FileOps, DeletingAMissingFileSucceedsAtOnce) {
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_delete_file(at("nothing.txt").c_str()), 0);
  EXPECT_LT(steady_seconds() - t0, 0.5);
  write("f.txt", "x");
  EXPECT_EQ(tarvo_delete_file(at("f.txt").c_str()), 0);
  EXPECT_FALSE(exists("f.txt"));
}

TEST_F(FileOps, RenameReplacesAnExistingTarget) {
  write("old.txt", "new content");
  write("target.txt", "to be replaced");
  EXPECT_EQ(tarvo_rename(at("old.txt").c_str(), at("target.txt").c_str()), 0);
  EXPECT_EQ(read("target.txt"), "new content");
  EXPECT_FALSE(exists("old.txt"));
}

// The "none" row matters as much as the others: a path with nothing there must be false for all
// three queries.
TEST_F(FileOps, KindsOfPath) {
  write("file", "abc");
  mkdir("sub");
  struct CASE {
    const char* rel;
    bool exists, file, directory;
  } cases[] = {{"file", true, true, false}, {"sub", true, false, true}, {"none", false, false, false}};
  for (const CASE& c : cases) {
    std::string p = at(c.rel);
    EXPECT_EQ(file_exists(p.c_str()), c.exists) << c.rel;
    EXPECT_EQ(is_file(p.c_str()), c.file) << c.rel;
    EXPECT_EQ(is_dir(p.c_str()), c.directory) << c.rel;
  }
}

// The sentinels -1 and 77 tell a stored result from an untouched one: success must overwrite size,
// while a missing file must leave the caller's 77 alone.
TEST_F(FileOps, FileSizes) {
  write("f", std::string(1234, 'z'));
  double size = -1;
  EXPECT_EQ(file_size(at("f").c_str(), size), 0);
  EXPECT_EQ(size, 1234);
  size = -1;
  EXPECT_EQ(file_size(dir.c_str(), size), 0);  // whatever the status query says for a directory
  EXPECT_GE(size, 0);
  size = 77;
  EXPECT_EQ(file_size(at("none").c_str(), size), -161);
  EXPECT_EQ(size, 77);
}

// The old target is longer than the source, so leftover bytes would show up if the copy wrote over
// it without cutting it to the new length.
TEST_F(FileOps, CopyOverwritesAndReportsTheSystemError) {
  write("a", "first");
  write("b", "second, longer");
  EXPECT_EQ(copy_file(at("a").c_str(), at("b").c_str()), 0);
  EXPECT_EQ(read("b"), "first");
  EXPECT_EQ(read("a"), "first");
  EXPECT_EQ(copy_file(at("none").c_str(), at("c").c_str()), FILE_NOT_FOUND);
  EXPECT_FALSE(exists("c"));
}

TEST_F(FileOps, MakeDirResults) {
  EXPECT_EQ(make_dir(at("new").c_str()), 0);
  EXPECT_TRUE(is_dir(at("new").c_str()));
  EXPECT_EQ(make_dir(at("new").c_str()), 0);
  write("plain", "x");
  // A plain file under the wanted name is an error, unlike an existing directory, which counts as
  // success.
  EXPECT_EQ(make_dir(at("plain").c_str()), ALREADY_EXISTS);
  // make_dir creates one level only; missing parents are the business of make_dirs.
  EXPECT_EQ(make_dir(at("no/such/parent").c_str()), PATH_NOT_FOUND);
}

// Covers a fresh chain, a chain that is partly there, a doubled separator ("x//y/f" gives x and
// x/y) and a bare file name, for which nothing is created.
TEST_F(FileOps, MakeDirsCreatesParentsButNotTheFile) {
  EXPECT_EQ(make_dirs(dir.c_str(), "a/b/c.txt"), 0);
  EXPECT_TRUE(is_dir(at("a").c_str()));
  EXPECT_TRUE(is_dir(at("a/b").c_str()));
  EXPECT_FALSE(exists("a/b/c.txt"));
  EXPECT_EQ(make_dirs(dir.c_str(), "a/b/d/e.txt"), 0);  // partly there already
  EXPECT_TRUE(is_dir(at("a/b/d").c_str()));
  EXPECT_EQ(make_dirs(dir.c_str(), "x//y/f"), 0);
  EXPECT_TRUE(is_dir(at("x/y").c_str()));
  EXPECT_EQ(make_dirs(dir.c_str(), "plain_name"), 0);
  EXPECT_FALSE(exists("plain_name"));
}

// "blocker" is the first part to be created and already exists as a file, so the walk ends there
// with that code and never tries blocker/inner.
TEST_F(FileOps, MakeDirsStopsAtAFileInTheWay) {
  write("blocker", "x");
  EXPECT_EQ(make_dirs(dir.c_str(), "blocker/inner/f.txt"), ALREADY_EXISTS);
  EXPECT_FALSE(exists("blocker/inner"));
}

// The limit applies to the sum of both lengths. With a dir of 60 bytes, relative is "q/" plus 4034
// letters, 4036 in all, and the sum is 4096, one too many. The check has to come before the first
// creation, or "q" would be left behind.
TEST_F(FileOps, MakeDirsRefusesOverlongPathsAndCreatesNothing) {
  std::string relative = "q/" + std::string(4096 - dir.size() - 2, 'r');
  ASSERT_EQ(dir.size() + relative.size(), 4096u);
  EXPECT_EQ(make_dirs(dir.c_str(), relative.c_str()), -118);
  EXPECT_FALSE(exists("q"));
  relative.pop_back();  // 4095: allowed, so the result is whatever the system says
  // Only "q" is created: the overlong last part is a file name and is never handed to the system,
  // so the call succeeds.
  EXPECT_EQ(make_dirs(dir.c_str(), relative.c_str()), 0);
  EXPECT_TRUE(is_dir(at("q").c_str()));
}

// A directory with content is refused and keeps its file; a missing one gives the same -227, so
// the code alone does not tell the two cases apart.
TEST_F(FileOps, RemoveDirResults) {
  mkdir("empty");
  EXPECT_EQ(remove_dir(at("empty").c_str()), 0);
  EXPECT_FALSE(exists("empty"));
  mkdir("full");
  write("full/f", "x");
  EXPECT_EQ(remove_dir(at("full").c_str()), -227);
  EXPECT_TRUE(exists("full/f"));
  EXPECT_EQ(remove_dir(at("none").c_str()), -227);
}

// The tree has a dot file, an empty directory and two nested levels, so the recursion and the
// removal of emptied directories are both exercised. beside.txt lies next to slot and shows that
// nothing outside it is touched.
TEST_F(FileOps, CleanOutDirEmptiesATreeAndKeepsTheDirectory) {
  mkdir("slot");
  write("slot/a.txt", "a");
  write("slot/.hidden", "h");
  mkdir("slot/sub");
  write("slot/sub/b.txt", "b");
  mkdir("slot/sub/deeper");
  write("slot/sub/deeper/c.txt", "c");
  mkdir("slot/empty");
  write("beside.txt", "stays");
  EXPECT_EQ(clean_out_dir(at("slot").c_str()), 0);
  EXPECT_TRUE(is_dir(at("slot").c_str()));
  EXPECT_TRUE(is_dir_empty(at("slot").c_str()));
  EXPECT_EQ(read("beside.txt"), "stays");
  EXPECT_EQ(clean_out_dir(at("none").c_str()), 0);
}

// The second half guards against opening an existing file with mode "w", which would empty it.
TEST_F(FileOps, TouchCreatesButNeverChanges) {
  EXPECT_EQ(touch_file(at("new").c_str()), 0);
  EXPECT_EQ(read("new"), "");
  write("old", "content");
  EXPECT_EQ(touch_file(at("old").c_str()), 0);
  EXPECT_EQ(read("old"), "content");
  EXPECT_EQ(touch_file(at("no/dir/f").c_str()), -1);
}

TEST_F(FileOps, TruncateShortensAndExtends) {
  write("f", "0123456789abcdef");
  EXPECT_EQ(truncate_file(at("f").c_str(), 10), 0);
  EXPECT_EQ(read("f"), "0123456789");
  EXPECT_EQ(truncate_file(at("f").c_str(), 12), 0);
  // The explicit length 12 is needed: built from the literal alone, the string would end at the
  // first zero. The two added bytes must read as zeros.
  EXPECT_EQ(read("f"), std::string("0123456789\0\0", 12));
  EXPECT_EQ(truncate_file(at("none").c_str(), 1), -218);
  // Truncating must not create the file it fails to find.
  EXPECT_FALSE(exists("none"));
  EXPECT_EQ(truncate_file(at("f").c_str(), -1), -218);
}

// Unlike truncate_file, a missing file is created here. Shrinking the 1000-byte file to 100 must
// keep its first 100 bytes, so opening may not erase it.
TEST_F(FileOps, AllocateSetsTheLength) {
  double size = 0;
  EXPECT_EQ(allocate_file(at("new").c_str(), 65536), 0);
  ASSERT_EQ(file_size(at("new").c_str(), size), 0);
  EXPECT_EQ(size, 65536);
  write("big", std::string(1000, 'b'));
  EXPECT_EQ(allocate_file(at("big").c_str(), 100), 0);
  EXPECT_EQ(read("big"), std::string(100, 'b'));
  EXPECT_EQ(allocate_file(at("no/dir/f").c_str(), 10), -108);
  EXPECT_EQ(allocate_file(at("big").c_str(), -5), -108);
}

// Flat counts only the files directly in dir, 10 + 20 = 30; recursive adds 30 from sub and 40 from
// sub/deeper, giving 100.
TEST_F(FileOps, DirSizeFlatAndRecursive) {
  write("ten", std::string(10, 'x'));
  write("twenty", std::string(20, 'x'));
  mkdir("sub");
  write("sub/thirty", std::string(30, 'x'));
  mkdir("sub/deeper");
  write("sub/deeper/forty", std::string(40, 'x'));
  double size = -1;
  EXPECT_EQ(dir_size(dir.c_str(), size, false), 0);
  EXPECT_EQ(size, 30);
  EXPECT_EQ(dir_size(dir.c_str(), size, true), 0);
  EXPECT_EQ(size, 100);
  // A failed dir_size still resets size to 0, whereas file_size leaves it as it was.
  size = 5;
  EXPECT_EQ(dir_size(at("none").c_str(), size, true), -111);
  EXPECT_EQ(size, 0);
}

TEST(FileSystemInfo, WholeMebibytesOfTheCurrentVolume) {
  double total = -1, free_bytes = -1;
  EXPECT_EQ(get_filesystem_info(total, free_bytes), 0);
  EXPECT_GT(total, 0);
  EXPECT_GE(free_bytes, 0);
  EXPECT_LE(free_bytes, total);
  EXPECT_EQ(std::fmod(total, 1048576.0), 0.0);
  EXPECT_EQ(std::fmod(free_bytes, 1048576.0), 0.0);
  fs::space_info volume = fs::space(fs::current_path());
  // Rounding down loses less than one MiB, so the exact capacity lies within 1048576 bytes of the
  // result.
  EXPECT_NEAR(total, (double)volume.capacity, 1048576.0);
}

// max_len 0 means no limit, with or without tail. A limit equal to the size (10) or above it (20)
// must also give the whole file, so only the smaller limits tell head from tail.
TEST_F(FileOps, ReadWholeFileHeadAndTail) {
  write("digits", "0123456789");
  struct CASE {
    size_t max_len;
    bool tail;
    const char* want;
  } cases[] = {{0, false, "0123456789"}, {0, true, "0123456789"},  {4, false, "0123"},
               {4, true, "6789"},        {10, true, "0123456789"}, {20, false, "0123456789"},
               {1, true, "9"}};
  for (const CASE& c : cases) {
    char* text = nullptr;
    ASSERT_EQ(read_whole_file(at("digits").c_str(), text, c.max_len, c.tail), 0);
    EXPECT_STREQ(text, c.want) << c.max_len << (c.tail ? " tail" : " head");
    free(text);
  }
}

// Every successful read allocates, even for an empty file, and has to be freed. After a failure
// text must still be null, so there is nothing to free.
TEST_F(FileOps, ReadWholeFileEdgesAndErrors) {
  write("empty", "");
  char* text = nullptr;
  ASSERT_EQ(read_whole_file(at("empty").c_str(), text, 0, false), 0);
  EXPECT_STREQ(text, "");
  free(text);

  const std::string binary("a\0b\0c", 5);
  write("binary", binary);
  text = nullptr;
  ASSERT_EQ(read_whole_file(at("binary").c_str(), text, 0, false), 0);
  // Compared by length, since the content has zeros inside; the terminator comes after the fifth
  // byte.
  EXPECT_EQ(std::string(text, 5), binary);
  EXPECT_EQ(text[5], '\0');
  free(text);

  text = nullptr;
  EXPECT_EQ(read_whole_file(at("none").c_str(), text, 0, false), -161);
  EXPECT_EQ(text, nullptr);
  // A directory passes the existence check but cannot be opened, hence -108 rather than -161.
  EXPECT_EQ(read_whole_file(dir.c_str(), text, 0, false), -108);
  EXPECT_EQ(text, nullptr);
}

// A name outside the ANSI code page, made and checked through std::filesystem, must come
// through every operation under its own UTF-8 spelling.
TEST_F(FileOps, NameOutsideTheAnsiCodePageSurvivesEveryOperation) {
  // The two escaped bytes are the UTF-8 form of a capital omega. A hex escape takes in every hex
  // digit that follows, so the letter after it must not be one of a to f; "m" ends it.
  const std::string name = "out_\xce\xa9mega.txt", renamed = "ren_\xce\xa9mega.txt";
  write(name, "omega");
  ASSERT_TRUE(exists(name));

  std::vector<std::string> listed;
  DIR_HANDLE* h = dir_open(dir.c_str());
  ASSERT_NE(h, nullptr);
  char entry[256];
  while (dir_next(entry, h, sizeof entry) == 0) listed.push_back(entry);
  dir_close(h);
  // The listing must hold this one name, byte for byte, and no "." or ".." entries.
  EXPECT_EQ(listed, std::vector<std::string>{name});

  EXPECT_TRUE(is_file(at(name).c_str()));
  double size = 0;
  EXPECT_EQ(file_size(at(name).c_str(), size), 0);
  EXPECT_EQ(size, 5);
  FILE* f = fopen_retry(at(name).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Zero-filled and read up to 15 bytes, so the text is terminated whatever fread returns.
  char text[16] = {0};
  EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 5u);
  fclose(f);
  EXPECT_STREQ(text, "omega");

  EXPECT_EQ(tarvo_rename(at(name).c_str(), at(renamed).c_str()), 0);
  EXPECT_FALSE(exists(name));
  EXPECT_EQ(read(renamed), "omega");
  EXPECT_EQ(tarvo_delete_file(at(renamed).c_str()), 0);
  EXPECT_FALSE(exists(renamed));
}

// Runs once over an existing file and once where none exists yet; in the first case the temporary
// name must be gone afterwards.
TEST_F(FileOps, WriteViaTempReplacesTheFileWhole) {
  write("state.txt", "old");
  auto writer = [](const char* text) {
    return [text](FILE* f) { return fputs(text, f) >= 0; };
  };
  EXPECT_EQ(write_file_via_temp(at("state.txt").c_str(), at("state.tmp").c_str(), writer("new\n")),
            0);
  // Only three characters are compared because the temporary file is opened in text mode, where
  // Windows writes "\n" as two bytes.
  EXPECT_EQ(read("state.txt").substr(0, 3), "new");
  EXPECT_FALSE(exists("state.tmp"));
  EXPECT_EQ(write_file_via_temp(at("fresh.txt").c_str(), at("fresh.tmp").c_str(), writer("f")), 0);
  EXPECT_EQ(read("fresh.txt"), "f");
}

// Two failures at different points: the writer returning false (-105, the temporary file is
// deleted) and the temporary file not opening (-108, the writer is never called). The old content
// must survive both.
TEST_F(FileOps, WriteViaTempKeepsTheOldFileWhenTheNewOneFails) {
  write("state.txt", "old");
  // The writer itself reports a failure: what it wrote is dropped.
  EXPECT_EQ(write_file_via_temp(at("state.txt").c_str(), at("state.tmp").c_str(),
                                [](FILE* f) {
                                  fputs("partial", f);
                                  return false;
                                }),
            -105);
  EXPECT_EQ(read("state.txt"), "old");
  EXPECT_FALSE(exists("state.tmp"));
  // A directory where the temporary file would go: nothing is written, nothing renamed.
  mkdir("state.tmp");
  bool called = false;
  EXPECT_EQ(write_file_via_temp(at("state.txt").c_str(), at("state.tmp").c_str(),
                                [&](FILE*) { return called = true; }),
            -108);
  EXPECT_FALSE(called);
  EXPECT_EQ(read("state.txt"), "old");
  EXPECT_TRUE(fs::is_directory(native(at("state.tmp"))));
}

// The link sits in the directory being emptied and points to a sibling. Afterwards the link must
// be gone while victim/keep.txt is still there.
TEST_F(FileOps, LinksAreToldAndNeverFollowedByTheCleanOut) {
  mkdir("victim");
  write("victim/keep.txt", "keep");
  mkdir("slot");
  std::error_code ec;
  fs::create_directory_symlink(native(at("victim")), native(at("slot/link")), ec);
  // Creating links can need a privilege on Windows or be unsupported by the file system, so the
  // test is skipped then instead of failing.
  if (ec || !fs::is_symlink(native(at("slot/link")))) {
    GTEST_SKIP() << "no links can be made here: " << ec.message();
  }
  EXPECT_TRUE(is_link(at("slot/link").c_str()));
  EXPECT_FALSE(is_link(at("victim").c_str()));
  EXPECT_FALSE(is_link(at("victim/keep.txt").c_str()));
  EXPECT_FALSE(is_link(at("none").c_str()));
  EXPECT_EQ(clean_out_dir(at("slot").c_str()), 0);
  EXPECT_EQ(read("victim/keep.txt"), "keep");
  // is_symlink looks at the link itself, so it would also notice a link whose target had vanished.
  EXPECT_FALSE(fs::is_symlink(native(at("slot/link"))));
}

}  // namespace
