// The file layer's Windows-only answers: how names compare.
#include <gtest/gtest.h>

#include "platform/fs.h"

namespace {

TEST(FsWindows, FoldCaseUppersEveryScriptAndKeepsTheLength) {
  struct CASE {
    const char* in;
    const char* out;
  } cases[] = {
      {"out_a.txt", "OUT_A.TXT"},
      {"out_\xCF\x89mega.txt", "OUT_\xCE\xA9MEGA.TXT"},           // Greek omega
      {"caf\xC3\xA9/\xD0\xB4\xD0\xB0", "CAF\xC3\x89/\xD0\x94\xD0\x90"},  // Latin, Cyrillic
      {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},  // sharp s has no one-letter capital
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case at all
      {"", ""},
  };
  for (const CASE& c : cases) EXPECT_EQ(os_fold_case(c.in), c.out) << c.in;
}

}  // namespace
