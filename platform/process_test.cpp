#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EnvironmentBlock, EachEntryEndsWithANulAndTheBlockWithAnother) {
  std::vector<char> b = environment_block({"A=1", "B=2"});
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("A=1\0B=2\0\0", 9));
  EXPECT_EQ(environment_block({}).size(), 1u);
  std::vector<char> utf8 = environment_block({"N=\xce\xa9"});
  EXPECT_EQ(std::string(utf8.begin(), utf8.end()), std::string("N=\xce\xa9\0\0", 6));
}

}  // namespace
