#include "platform/win_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextConversion, NoTerminatorInTheResult) {
  std::string utf8 = wide_to_utf8(L"\u00e9t\u00e9");
  EXPECT_EQ(utf8, "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(utf8.size(), 5u);
  EXPECT_EQ(wide_to_utf8(L""), "");
  std::wstring wide = utf8_to_wide("abc 123");
  EXPECT_EQ(wide, L"abc 123");
  EXPECT_EQ(wide.size(), 7u);
}

TEST(TextConversion, RoundTripOutsideEveryCodePage) {
  const std::string utf8 = "out_\xce\xa9mega_\xe6\x97\xa5\xf0\x9f\x98\x80.txt";
  std::wstring wide = utf8_to_wide(utf8);
  EXPECT_EQ(wide, L"out_\u03a9mega_\u65e5\U0001F600.txt");
  EXPECT_EQ(wide_to_utf8(wide), utf8);
  EXPECT_EQ(wide_to_utf8(wide.data(), 4), "out_");
}

// Command-line text comes in the ANSI code page; what it cannot hold goes out as its best fit.
TEST(TextConversion, AnsiCodePageBothWays) {
  ASSERT_EQ(GetACP(), 1252u) << "the cases are those of code page 1252";
  EXPECT_EQ(ansi_to_wide("caf\xe9 \x80"), L"caf\u00e9 \u20ac");
  EXPECT_EQ(wide_to_ansi(L"caf\u00e9 \u20ac"), "caf\xe9 \x80");
  EXPECT_EQ(wide_to_ansi(L"out_\u03a9mega"), "out_Omega");
  EXPECT_EQ(ansi_to_wide(""), L"");
  EXPECT_EQ(wide_to_ansi(L""), "");
}

TEST(FileTimes, TicksAndUnixSeconds) {
  EXPECT_EQ(filetime_ticks(0x89abcdefu, 0x01234567u), 0x0123456789abcdefull);
  EXPECT_DOUBLE_EQ(ticks_to_unix_seconds(116444736000000000ull), 0.0);
  EXPECT_DOUBLE_EQ(ticks_to_unix_seconds(116444736000000000ull + 15000000ull), 1.5);
}

}  // namespace
