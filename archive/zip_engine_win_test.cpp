// The zip engine against a file that another process holds without sharing, as a virus
// scanner does: Windows refuses every other open of it.
#include "archive/zip_engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "archive/testdata/test_files.h"

namespace {

TEST(PackHeldFile, AFileThatCannotBeOpenedFailsThePackingAndLeavesNoArchive) {
  fs::path old = fs::current_path();
  fs::path dir = scratch_dir("held");
  fs::current_path(dir);
  write_bytes("a.txt", "first");
  write_bytes("b.txt", "second, held");
  write_bytes("c.txt", "third");
  OS_FILE* hold = os_open_write("b.txt", false, false);  // shared with nobody
  ASSERT_NE(hold, nullptr);
  std::vector<std::string> args = {"zip", "-j9q", "out.zip", "a.txt", "b.txt", "c.txt"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ZIP_FAILURE f;
  int rc = zip_command(int(args.size()), argv.data(), f, 2);
  os_close(hold);
  EXPECT_EQ(ZE_OPEN, rc);
  EXPECT_EQ("b.txt", f.what);
  EXPECT_FALSE(f.reason.empty());
  EXPECT_FALSE(fs::exists("out.zip")) << "an archive without b.txt";
  EXPECT_FALSE(fs::exists("zi" + std::to_string(current_process_id()) + ".tmp"));
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
