// ZIP64 in both directions (native build only; label slow): more than 65,535 members, and a
// member over 4 GiB made from a sparse file. The reference tools check what we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "archive/testdata/test_files.h"
#include "archive/unzip_engine.h"
#include "archive/zip_engine.h"

namespace {

// Runs the engine in this process, so 70,000 names meet no command-line length limit. The program
// name goes in first because the engine reads options from index 1, and before any pointer is
// taken, since inserting moves the strings.
int run_zip(std::vector<std::string> args) {
  args.insert(args.begin(), "zip");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ZIP_FAILURE f;
  return zip_command(int(args.size()), argv.data(), f);
}

int run_unzip(std::vector<std::string> args) {
  args.insert(args.begin(), "unzip");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return unzip_command(int(args.size()), argv.data());
}

class Zip64 : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = scratch_dir("zip64");
    fs::current_path(dir_);
  }
  // Leaves the directory before deleting it. This also runs after a failed ASSERT, so the huge
  // files don't stay behind.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

TEST_F(Zip64, ManyMembersBothWays) {
  const int N = 70000;
  ASSERT_EQ(0, system("python3 -c \"import zipfile\n"
                      "with zipfile.ZipFile('py.zip', 'w') as z:\n"
                      "    [z.writestr('m/%d.txt' % i, str(i)) for i in range(70000)]\""));
  ASSERT_EQ(0, run_unzip({"-oq", "py.zip", "-dpy"}));
  EXPECT_EQ("69999", read_bytes("py/m/69999.txt"));
  size_t count = 0;
  for (auto& e : fs::directory_iterator("py/m")) count += e.is_regular_file();
  EXPECT_EQ(size_t(N), count);

  // With -j the members lose "py/m/", hence the bare '12345.txt' read back below.
  std::vector<std::string> names = {"-j9q", "ours.zip"};
  for (int i = 0; i < N; i++) names.push_back("py/m/" + std::to_string(i) + ".txt");
  ASSERT_EQ(0, run_zip(names));
  // testzip() gives None when each CRC matches; a true condition makes sys.exit return 1, so
  // system() is nonzero.
  EXPECT_EQ(0, system("python3 -c \"import zipfile, sys\n"
                      "z = zipfile.ZipFile('ours.zip')\n"
                      "sys.exit(z.testzip() is not None or len(z.infolist()) != 70000 or "
                      "z.read('12345.txt') != b'12345')\""));
  EXPECT_EQ(0, system("unzip -tqq ours.zip"));
}

TEST_F(Zip64, MemberOverFourGiB) {
  // 4,295,090,753 bytes: a size cut to 32 bits would read as 123,457 and fail the checks.
  const uint64_t size = (4ull << 30) + 123457;
  {
    std::ofstream f("big.bin", std::ios::binary);
    f << "start";
    // Seeking past the end leaves a hole that reads as zeros; "end" then fills exactly the last
    // three bytes.
    f.seekp(std::streamoff(size - 3));
    f << "end";
  }
  ASSERT_EQ(size, fs::file_size("big.bin"));
  ASSERT_EQ(0, run_zip({"-j9q", "big.zip", "big.bin"}));
  // Deflate shrinks zeros about a thousandfold, to some 4 MB here, so only the uncompressed size
  // passes 32 bits.
  EXPECT_LT(fs::file_size("big.zip"), 20u << 20);
  EXPECT_EQ(0, system("unzip -tqq big.zip"));
  std::string check = "python3 -c \"import zipfile, sys\n"
                      "i = zipfile.ZipFile('big.zip').getinfo('big.bin')\n"
                      "sys.exit(i.file_size != " + std::to_string(size) + ")\"";
  EXPECT_EQ(0, system(check.c_str()));
  fs::remove("big.bin");
  ASSERT_EQ(0, run_unzip({"-oq", "big.zip", "-dout"}));  // checks size and CRC itself
  ASSERT_EQ(size, fs::file_size("out/big.bin"));
  std::ifstream f("out/big.bin", std::ios::binary);
  // One byte longer than each read and zeroed, so both stay terminated strings even after a short
  // read.
  char head[6] = {}, tail[4] = {};
  f.read(head, 5);
  f.seekg(std::streamoff(size - 3));
  f.read(tail, 3);
  EXPECT_STREQ("start", head);
  EXPECT_STREQ("end", tail);
}

}  // namespace
