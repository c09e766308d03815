/*
 * Exercises the file helpers against the real Windows file system, checking both the effect on
 * disk and the exact return code. Each FileOps test gets its own empty directory from SetUp,
 * builds its input with the fixture's write and mkdir, calls the helper and then looks at the
 * result through read and exists, which use the C runtime and Windows directly. Output variables
 * are preset to odd values so that a test can tell whether a call wrote to them. The volume query
 * needs no directory and runs outside the fixture.
 */
#include "util/file_ops.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/dir_scan.h"

namespace {

// Counts from system start, so setting the clock does not disturb it; only differences between two
// calls mean anything.
double steady_seconds() { return GetTickCount64() / 1000.0; }

// Removes a tree with plain Windows calls, so the cleanup never depends on the code under test.
void remove_tree(const std::string& dir) {
  // Works depth first, because Windows removes only empty directories. A missing directory makes
  // every call here fail harmlessly, which lets SetUp run this before anything exists.
  WIN32_FIND_DATAA e;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = e.cFileName;
      // In a do-while loop, continue still evaluates the condition, so the search moves on to the
      // next entry.
      if (name == "." || name == "..") continue;
      std::string p = dir + "\\" + name;
      // A junction or directory link carries the directory attribute too. Descending into it would
      // delete the contents of its target, so only the link itself is removed.
      if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(e.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        remove_tree(p);
      } else {
        // A link may be of the file or the directory kind. The call that does not fit simply
        // fails, and the other one removes the entry.
        DeleteFileA(p.c_str());
        RemoveDirectoryA(p.c_str());
      }
    } while (FindNextFileA(h, &e));
    // The search handle is closed before the directory is removed, since an open handle can keep
    // it from disappearing.
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A fresh directory per test, named after the process and the test.
class FileOps : public ::testing::Test {
 protected:
  // The process id separates test runs going on at once. Ids are reused, however, so a leftover
  // directory of the same name is removed first. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // GetTempPathA returns a path that ends in a backslash, so no separator is added.
    dir = std::string(temp) + "tarvo_fileops_" + std::to_string(GetCurrentProcessId()) + "_" + test;
    remove_tree(dir);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
  }
  void TearDown() override { remove_tree(dir); }
  std::string at(const std::string& rel) const { return dir + "/" + rel; }
  // Binary mode keeps newlines untranslated, so the size on disk equals content.size(). The
  // assertion leaves only this helper when it fails, not the calling test.
  void write(const std::string& rel, const std::string& content) {
    FILE* f = fopen(at(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr) << rel;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
  }
  std::string read(const std::string& rel) {
    FILE* f = fopen(at(rel).c_str(), "rb");
    // A marker instead of an empty string, so that a missing file cannot pass for an empty one.
    if (!f) return "<missing>";
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  }
  // Creates one level only; a test must make the parent first.
  void mkdir(const std::string& rel) { ASSERT_TRUE(CreateDirectoryA(at(rel).c_str(), nullptr)); }
  bool exists(const std::string& rel) {
    return GetFileAttributesA(at(rel).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  std::string dir;
};

TEST_F(FileOps, DeletingAMissingFileSucceedsAtOnce) {
  double t0 = steady_seconds();
  EXPECT_EQ(tarvo_delete_file(at("nothing.txt").c_str()), 0);
  // The limit of half a second turns any noticeable wait over a missing file into a failure.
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
  // The old name must be gone as well, which tells a move from a copy.
  EXPECT_FALSE(exists("old.txt"));
}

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

// The preset values show who wrote last: -1 must be replaced on success, while 77 must survive the
// failed call.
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

// The target starts with 14 bytes and the source has 5, so a copy that failed to cut the target
// would leave a visible tail. Failures come back as the positive system code.
TEST_F(FileOps, CopyOverwritesAndReportsTheSystemError) {
  write("a", "first");
  write("b", "second, longer");
  EXPECT_EQ(copy_file(at("a").c_str(), at("b").c_str()), 0);
  EXPECT_EQ(read("b"), "first");
  EXPECT_EQ(read("a"), "first");
  EXPECT_EQ(copy_file(at("none").c_str(), at("c").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(exists("c"));
}

TEST_F(FileOps, MakeDirResults) {
  EXPECT_EQ(make_dir(at("new").c_str()), 0);
  EXPECT_TRUE(is_dir(at("new").c_str()));
  // Repeating the call on a directory counts as success, but a plain file of that name, tested
  // next, is an error.
  EXPECT_EQ(make_dir(at("new").c_str()), 0);
  write("plain", "x");
  EXPECT_EQ(make_dir(at("plain").c_str()), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(make_dir(at("no/such/parent").c_str()), ERROR_PATH_NOT_FOUND);
}

// The last component is taken as a file name and is not created: "a/b/c.txt" yields a and a/b. A
// doubled slash adds no level, and a bare name creates nothing at all.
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

TEST_F(FileOps, MakeDirsStopsAtAFileInTheWay) {
  write("blocker", "x");
  EXPECT_EQ(make_dirs(dir.c_str(), "blocker/inner/f.txt"), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(exists("blocker/inner"));
}

TEST_F(FileOps, MakeDirsRefusesOverlongPathsAndCreatesNothing) {
  // Sized so that both parts together make 4096 characters: with a directory of 60, "q/" is
  // followed by 4034 letters. The separator between the two parts is not counted.
  std::string relative = "q/" + std::string(4096 - dir.size() - 2, 'r');
  ASSERT_EQ(dir.size() + relative.size(), 4096u);
  EXPECT_EQ(make_dirs(dir.c_str(), relative.c_str()), -118);
  // The length must be checked before the first directory is made, otherwise q would be left
  // behind.
  EXPECT_FALSE(exists("q"));
  relative.pop_back();  // 4095: allowed, so the result is whatever the system says
  // The long name is the file part, which is never created, so only the short q has to be accepted
  // by the system.
  EXPECT_EQ(make_dirs(dir.c_str(), relative.c_str()), 0);
  EXPECT_TRUE(is_dir(at("q").c_str()));
}

TEST_F(FileOps, RemoveDirResults) {
  mkdir("empty");
  EXPECT_EQ(remove_dir(at("empty").c_str()), 0);
  EXPECT_FALSE(exists("empty"));
  mkdir("full");
  write("full/f", "x");
  // A directory with contents and a missing one give the same code, so callers cannot tell the two
  // apart by it.
  EXPECT_EQ(remove_dir(at("full").c_str()), -227);
  EXPECT_TRUE(exists("full/f"));
  EXPECT_EQ(remove_dir(at("none").c_str()), -227);
}

// The tree mixes files, a dot name, nested directories and an empty one. The sibling file shows
// that nothing outside slot is touched, and a missing directory counts as already empty.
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

TEST_F(FileOps, TouchCreatesButNeverChanges) {
  EXPECT_EQ(touch_file(at("new").c_str()), 0);
  EXPECT_EQ(read("new"), "");
  write("old", "content");
  EXPECT_EQ(touch_file(at("old").c_str()), 0);
  EXPECT_EQ(read("old"), "content");
  // The parent directory is not created on the way.
  EXPECT_EQ(touch_file(at("no/dir/f").c_str()), -1);
}

TEST_F(FileOps, TruncateShortensAndExtends) {
  write("f", "0123456789abcdef");
  EXPECT_EQ(truncate_file(at("f").c_str(), 10), 0);
  EXPECT_EQ(read("f"), "0123456789");
  EXPECT_EQ(truncate_file(at("f").c_str(), 12), 0);
  // The explicit length is needed because the literal contains zero bytes. Growing from 10 to 12
  // must append zeros, not bring back the "ab" that was cut off before.
  EXPECT_EQ(read("f"), std::string("0123456789\0\0", 12));
  EXPECT_EQ(truncate_file(at("none").c_str(), 1), -218);
  EXPECT_FALSE(exists("none"));
  EXPECT_EQ(truncate_file(at("f").c_str(), -1), -218);
}

TEST_F(FileOps, AllocateSetsTheLength) {
  double size = 0;
  EXPECT_EQ(allocate_file(at("new").c_str(), 65536), 0);
  ASSERT_EQ(file_size(at("new").c_str(), size), 0);
  EXPECT_EQ(size, 65536);
  write("big", std::string(1000, 'b'));
  // Allocation also shortens: of 1000 bytes the first 100 stay.
  EXPECT_EQ(allocate_file(at("big").c_str(), 100), 0);
  EXPECT_EQ(read("big"), std::string(100, 'b'));
  EXPECT_EQ(allocate_file(at("no/dir/f").c_str(), 10), -108);
  EXPECT_EQ(allocate_file(at("big").c_str(), -5), -108);

  // Share mode 0 denies every other open, so the call below meets a locked file.
  HANDLE held = CreateFileA(at("big").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(allocate_file(at("big").c_str(), 10), -108);
  // Released before TearDown, which could not delete the file while this handle denies sharing.
  CloseHandle(held);
}

// The flat sum is 10 + 20 = 30; the recursive one adds 30 and 40 from the two lower levels and
// gives 100. Unlike file_size, a failed call sets the size to 0.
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
  // A remainder of zero proves that the values are bytes in whole multiples of 1,048,576.
  EXPECT_EQ(std::fmod(total, 1048576.0), 0.0);
  EXPECT_EQ(std::fmod(free_bytes, 1048576.0), 0.0);
  ULARGE_INTEGER available, all, all_free;
  ASSERT_TRUE(GetDiskFreeSpaceExA(nullptr, &available, &all, &all_free));
  // Rounding to whole mebibytes moves the total by no more than one of them, hence the tolerance.
  EXPECT_NEAR(total, (double)all.QuadPart, 1048576.0);
}

// A max_len of 0 means no limit, and a limit beyond the file's size returns everything. With a
// limit of 4, the head is "0123" and the tail "6789". The caller frees each returned text.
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
  // Compared by length, since a string comparison would stop at the zero after the first letter.
  // The terminator comes after the five data bytes.
  EXPECT_EQ(std::string(text, 5), binary);
  EXPECT_EQ(text[5], '\0');
  free(text);

  text = nullptr;
  EXPECT_EQ(read_whole_file(at("none").c_str(), text, 0, false), -161);
  // The pointer stays null on failure, so there is nothing to free.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(read_whole_file(dir.c_str(), text, 0, false), -108);
  EXPECT_EQ(text, nullptr);
}

}  // namespace
