// What only Windows can show of the file operations: sharing modes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/file_ops.h"
#include "util/test_dir.h"

namespace {

TEST(AllocateFile, RefusedWhileAnotherHolderSharesNothing) {
  std::filesystem::path dir = make_test_dir("tarvo_fileops_win_");
  std::string big = dir.u8string() + "/big";
  ASSERT_EQ(allocate_file(big.c_str(), 100), 0);
  HANDLE held = CreateFileA(big.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(allocate_file(big.c_str(), 10), -108);
  CloseHandle(held);
  double size = 0;
  ASSERT_EQ(file_size(big.c_str(), size), 0);
  EXPECT_EQ(size, 100);
  remove_test_dir(dir);
}

}  // namespace
