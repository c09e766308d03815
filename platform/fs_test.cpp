// The file-system calls beyond what the archive engines' tests exercise: streams, listing,
// names, the current directory. Every name used carries a character outside the ANSI code page.
#include "platform/fs.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// os_error_code() hands out the platform's own number, so the test needs one name for two values.
const int FILE_NOT_FOUND = ERROR_FILE_NOT_FOUND;
#else
const int FILE_NOT_FOUND = ENOENT;
#endif

// These two bytes are U+03A9 in UTF-8. Were they taken as ANSI text, the file would get another
// name, and the checks through u8path would not find it.
const std::string OMEGA = "\xce\xa9";

// Each test works in a directory of its own. The helpers go through the standard library, not the
// os_ calls, so a wrong path conversion there cannot hide itself by being wrong both ways.
class Fs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name and the process id keep tests that run at the same time out of each other's
    // files.
    root = fs::temp_directory_path() /
           fs::u8path("tarvo_fs_" + OMEGA + "_" + test + "_" + std::to_string(current_process_id()));
    std::error_code ec;
    // create_directories returns true only when it made something, so a leftover directory of the
    // same name has to go first.
    fs::remove_all(root, ec);
    ASSERT_TRUE(fs::create_directories(root));
    dir = root.u8string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(fs::u8path(at(name)), std::ios::binary) << text;
  }
  std::string read(const std::string& name) {
    std::ifstream f(fs::u8path(at(name)), std::ios::binary);
    // Tells a missing file from an empty one, which reads as "".
    if (!f) return "<missing>";
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& name) {
    std::error_code ec;
    return fs::exists(fs::u8path(at(name)), ec);
  }
  fs::path root;
  std::string dir;
};

TEST_F(Fs, StreamsOpenUtf8NamesAndSeekAndCommit) {
  const std::string name = "s_" + OMEGA + ".txt";
  FILE* f = os_fopen(at(name).c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("0123456789", f);
  EXPECT_TRUE(os_fcommit(f));
  fclose(f);
  EXPECT_EQ(read(name), "0123456789");

  f = os_fopen_shared(at(name).c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Ten bytes less three puts the position at 7, so "789" is left and the read of up to 7 bytes
  // stops at 3.
  ASSERT_TRUE(os_fseek(f, -3, SEEK_END));
  char tail[8] = {0};
  EXPECT_EQ(fread(tail, 1, sizeof tail - 1, f), 3u);
  EXPECT_STREQ(tail, "789");
  // A position before the start of the file must be refused.
  EXPECT_FALSE(os_fseek(f, -100, SEEK_SET));
  fclose(f);

  EXPECT_EQ(os_fopen(at("none_" + OMEGA).c_str(), "rb"), nullptr);
}

TEST_F(Fs, OpenForWritingKeepsTheContentsAndSetsTheSize) {
  const std::string name = "w_" + OMEGA;
  EXPECT_EQ(os_open_write(at(name).c_str(), false, true), nullptr) << "missing, not created";
  EXPECT_FALSE(exists(name));
  OS_FILE* f = os_open_write(at(name).c_str(), true, false);
  ASSERT_NE(f, nullptr);
  // Growing the new, empty file to 4 must give four zero bytes.
  EXPECT_TRUE(os_set_size(f, 4));
  EXPECT_TRUE(os_close(f));
  EXPECT_EQ(read(name), std::string(4, '\0'));

  write(name, "abcdef");
  f = os_open_write(at(name).c_str(), false, true);
  ASSERT_NE(f, nullptr);
  // An open that emptied the file would leave three zero bytes here instead of "abc".
  EXPECT_TRUE(os_set_size(f, 3));
  EXPECT_TRUE(os_close(f));
  EXPECT_EQ(read(name), "abc");
}

TEST_F(Fs, ListingGivesNamesKindsAndSizes) {
  write("a_" + OMEGA, "12345");
  write(".dot", "");
  fs::create_directory(fs::u8path(at("sub_" + OMEGA)));
  // A listing that went into subdirectories would show this as a fourth entry.
  write("sub_" + OMEGA + "/inner", "x");
  OS_DIR* d = os_dir_open(dir.c_str());
  ASSERT_NE(d, nullptr);
  std::map<std::string, OS_DIR_ENTRY> seen;
  OS_DIR_ENTRY e;
  while (os_dir_next(d, e)) seen[e.name] = e;
  EXPECT_FALSE(os_dir_next(d, e)) << "stays at the end";
  os_dir_close(d);
  // The file, the dot file and the subdirectory: "." and ".." must have been left out, while
  // ".dot" must not be mistaken for them.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["a_" + OMEGA].kind, OS_REGULAR);
  EXPECT_EQ(seen["a_" + OMEGA].size, 5u);
  EXPECT_EQ(seen[".dot"].kind, OS_REGULAR);
  EXPECT_EQ(seen["sub_" + OMEGA].kind, OS_DIRECTORY);

  EXPECT_EQ(os_dir_open(at("a_" + OMEGA).c_str()), nullptr) << "a file";
  EXPECT_EQ(os_dir_open(at("none").c_str()), nullptr);
  os_dir_close(nullptr);
}

TEST_F(Fs, NamesReplacedCopiedAndRemoved) {
  const std::string a = "a_" + OMEGA, b = "b_" + OMEGA, c = "c_" + OMEGA;
  write(a, "first");
  write(b, "second");
  // The target exists, so this covers replacing and not just renaming.
  EXPECT_TRUE(os_replace(at(a).c_str(), at(b).c_str(), true));
  EXPECT_EQ(read(b), "first");
  EXPECT_FALSE(exists(a));
  EXPECT_TRUE(os_copy(at(b).c_str(), at(c).c_str()));
  write(b, "changed");
  EXPECT_TRUE(os_copy(at(b).c_str(), at(c).c_str())) << "replacing";
  EXPECT_EQ(read(c), "changed");
  EXPECT_FALSE(os_copy(at("none").c_str(), at(a).c_str()));
  // Asked before any other os_ call, since a later failure would put its own code here.
  EXPECT_EQ(os_error_code(), FILE_NOT_FOUND);
  EXPECT_FALSE(os_error_text().empty());
  EXPECT_FALSE(exists(a));

  EXPECT_FALSE(os_is_link(at(b).c_str()));
  EXPECT_FALSE(os_is_link(at("none").c_str()));
  EXPECT_TRUE(os_remove(at(b).c_str()));
  // Removing a name that is already gone counts as a failure.
  EXPECT_FALSE(os_remove(at(b).c_str()));

  const std::string d = "d_" + OMEGA;
  EXPECT_TRUE(os_make_new_dir(at(d).c_str()));
  EXPECT_FALSE(os_make_new_dir(at(d).c_str())) << "already there";
  EXPECT_TRUE(os_make_dir(at(d).c_str())) << "already there, and a directory";
  EXPECT_FALSE(os_make_new_dir(at(c).c_str())) << "a file there";
  EXPECT_FALSE(os_make_dir(at(c).c_str())) << "a file there";
  write(d + "/f", "x");
  EXPECT_FALSE(os_remove_dir(at(d).c_str())) << "not empty";
  EXPECT_TRUE(os_remove(at(d + "/f").c_str()));
  EXPECT_TRUE(os_remove_dir(at(d).c_str()));
  EXPECT_FALSE(exists(d));
}

TEST_F(Fs, CurrentDirectoryAndFullPaths) {
  std::string old;
  ASSERT_TRUE(os_current_dir(old));
  EXPECT_EQ(fs::u8path(old), fs::current_path());
  ASSERT_TRUE(os_set_current_dir(dir.c_str()));
  std::string now, full;
  // Results are kept and checked after the old directory is back: a failed ASSERT returns at once
  // and would leave the whole process, later tests included, in this test's directory.
  bool got = os_current_dir(now);
  bool made = os_full_path("x/../b/./c", full);
  // Neither x nor b exists, so the path must be resolved by its text alone. The expected value has
  // to be taken while the directory is still changed.
  fs::path expected = fs::current_path() / "b" / "c";
  ASSERT_TRUE(os_set_current_dir(old.c_str()));
  ASSERT_TRUE(got);
  EXPECT_EQ(fs::u8path(now), root);
  ASSERT_TRUE(made);
  EXPECT_EQ(full, expected.u8string());
  // A refused change must leave the current directory as it was.
  EXPECT_FALSE(os_set_current_dir(at("none").c_str()));
  EXPECT_TRUE(os_current_dir(now));
  EXPECT_EQ(now, old);
}

TEST_F(Fs, VolumeSpace) {
  uint64_t total = 0, available = 0, free_bytes = 0;
  ASSERT_TRUE(os_volume_space(dir.c_str(), total, available));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  ASSERT_TRUE(os_free_space(dir.c_str(), free_bytes));
  EXPECT_LE(free_bytes, total);
  // The volume is there but the directory is not, and that must fail.
  EXPECT_FALSE(os_volume_space(at("none/deeper").c_str(), total, available));
}

}  // namespace
