/*
 * Checks sample table messages exactly, the numbered fallback for codes without an entry, and the
 * separation of fallback buffers between threads.
 */
#include "util/error_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(ErrorText, KnownCodesGiveTheirFixedMessages) {
  struct Case { int code; const char* text; } cases[] = {
      {0, "Success"},
      {-112, "unexpected XML tag or syntax"},
      {-101, "malloc() failed"},
      {-100, "select() failed"},
      {-235, "a /proc entry was not parsed correctly"},
      {-139, "gets()/fgets() failedj"},
      {-225, "file name is empty or has '..'"},
      {404, "HTTP file not found"},
      {504, "HTTP gateway timeout"},
  };
  for (const Case& c : cases) EXPECT_STREQ(error_text(c.code), c.text) << c.code;
}

TEST(ErrorText, UnassignedAndForeignCodesFallBack) {
  // Holds gaps in the table, neighbours of its entries and both int limits. The lowest is written
  // as a subtraction because 2147483648 does not fit an int.
  for (int code : {-126, -135, -164, -188, -234, -236, -99, 1, 405, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(std::string(error_text(code)), "Error " + std::to_string(code));
  }
}

TEST(ErrorText, FallbackBufferIsPerThread) {
  const char* mine = error_text(7);
  std::thread other([] { EXPECT_STREQ(error_text(9), "Error 9"); });
  // Joining first guarantees that the other thread's lookup has happened before mine is read
  // again.
  other.join();
  EXPECT_STREQ(mine, "Error 7");
}
