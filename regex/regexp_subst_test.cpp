/*
 * Checks template substitution and the error texts against fixed expected strings. Substitution is
 * tested both in one call with regsub, whose block the test frees, and in two steps, where
 * regsub_size fills the spans and regsub_into then writes from them. Failing calls are checked for
 * their code, for their message on stderr and for what they leave in the output. Tests that spoil
 * the magic byte of an expression put it back before freeing it.
 */
#include "regex/regexp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A failed compilation is recorded but does not end the test, so callers assert the pointer
// themselves.
regexp* must_compile(const char* pattern) {
  regexp* re = nullptr;
  EXPECT_EQ(re_comp_w(&re, pattern), 0) << pattern;
  return re;
}

TEST(Substitute, TemplatesOverMatches) {
  struct Case { const char* pattern; const char* text; const char* templ; const char* result; } cases[] = {
      {"(b+)", "abbbc", "&\\1", "bbbbbb"},
      {"(b+)", "abbbc", "[&]", "[bbb]"},
      {"(a)(b)?", "a", "x\\2y\\1", "xya"},           // a group that took no part adds nothing
      {"b", "abc", "\\&\\\\", "&\\"},               // escaped & and backslash
      {"b", "abc", "\\x\\", "\\x\\"},               // other backslashes stay
      {"b*", "abc", "<&>", "<>"},                   // an empty match adds nothing
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "\\9\\0", "iabcdefghij"},
      {"(x*)y", "y", "[\\1]", "[]"},
      {"o", "foo", "", ""},
      {"(\\d+)\\.dat$", "run_17.dat", "result_\\1.out", "result_17.out"},
  };
  // Each row goes through both routes, which must give the same text. For "&\1" on "abbbc" the
  // match and group 1 are both "bbb", so the result has six letters and the size is 7.
  for (const Case& c : cases) {
    regexp* re = must_compile(c.pattern);
    ASSERT_TRUE(re);
    char* out = nullptr;
    ASSERT_EQ(regsub(re, c.text, c.templ, &out), 1) << c.pattern << " " << c.templ;
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.result) << c.pattern << " " << c.templ;
    free(out);

    RE_MATCH m[RE_SUB_PAIRS];
    int size = regsub_size(re, c.text, c.templ, m);
    EXPECT_EQ(size, (int)strlen(c.result) + 1) << c.pattern << " " << c.templ;
    // Exactly the size reported and no spare byte, so a size that came out too small would make
    // regsub_into refuse.
    std::string dest(size, 'Z');
    EXPECT_EQ(regsub_into(c.text, c.templ, m, &dest[0], dest.size()), 1);
    EXPECT_STREQ(dest.c_str(), c.result);
    re_free_w(re);
  }
}

TEST(Substitute, NoMatchGivesZeroAndNoBlock) {
  regexp* re = must_compile("z+");
  ASSERT_TRUE(re);
  // A pointer that is not null and is never followed, to show that regsub itself sets it to null
  // when there is no match.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(regsub(re, "abc", "&", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(regsub_size(re, "abc", "&", nullptr), 0);
  re_free_w(re);
}

TEST(Substitute, DestinationTooSmallIsRefusedNotOverrun) {
  regexp* re = must_compile("(b+)");
  ASSERT_TRUE(re);
  RE_MATCH m[RE_SUB_PAIRS];
  ASSERT_EQ(regsub_size(re, "abbbc", "<\\1>", m), 6);
  char dest[8];
  memset(dest, 'Z', sizeof dest);
  testing::internal::CaptureStderr();
  // "<bbb>" has five characters, so five bytes leave no room for the terminator. The buffer is
  // really larger, so the 'Z' in dest[5] shows whether anything was written past the size given.
  EXPECT_EQ(regsub_into("abbbc", "<\\1>", m, dest, 5), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: substitute destination too small\n");
  EXPECT_EQ(dest[0], 0);
  EXPECT_EQ(dest[5], 'Z');
  EXPECT_EQ(regsub_into("abbbc", "<\\1>", m, dest, 6), 1);
  EXPECT_STREQ(dest, "<bbb>");
  re_free_w(re);
}

TEST(Substitute, GroupPastTheTextIsRefused) {
  RE_MATCH m[RE_SUB_PAIRS];
  for (RE_MATCH& p : m) p = RE_MATCH{-1, -1};
  // The spans are made by hand, since regsub_into takes them as they come and compares them with
  // the text. Here the end, 9, lies past the three characters of "abc".
  m[1] = RE_MATCH{2, 9};
  char dest[32];
  testing::internal::CaptureStderr();
  EXPECT_EQ(regsub_into("abc", "x\\1", m, dest, sizeof dest), -99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: damaged match string\n");
  m[1] = RE_MATCH{1, 3};  // up to the terminator, not past it
  EXPECT_EQ(regsub_into("abc", "x\\1", m, dest, sizeof dest), 1);
  EXPECT_STREQ(dest, "xbc");
  m[1] = RE_MATCH{3, 1};  // end not after start: nothing
  EXPECT_EQ(regsub_into("abc", "x\\1", m, dest, sizeof dest), 1);
  EXPECT_STREQ(dest, "x");
}

// Six calls with a null argument and two with a spoiled expression must give eight lines, one
// each. This also shows that regsub does not report a second time for an error found in its own
// argument check.
TEST(Substitute, NullAndDamagedArguments) {
  regexp* re = must_compile("a");
  ASSERT_TRUE(re);
  char* out = reinterpret_cast<char*>(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(regsub(re, "a", "x", nullptr), -1);
  EXPECT_EQ(regsub(nullptr, "a", "x", &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(regsub(re, nullptr, "x", &out), -1);
  EXPECT_EQ(regsub(re, "a", nullptr, &out), -1);
  EXPECT_EQ(regsub_size(nullptr, "a", "x", nullptr), -1);
  EXPECT_EQ(regsub_into(nullptr, "x", nullptr, nullptr, 0), -1);
  // Any value but the magic number makes intact() fail.
  re->program[0] = 1;
  EXPECT_EQ(regsub(re, "a", "x", &out), -1);
  EXPECT_EQ(regsub_size(re, "a", "x", nullptr), -1);
  re->program[0] = RE_MAGIC;
  const char* expected =
      "REGEXP ERROR: NULL parameter to regsub\nREGEXP ERROR: NULL parameter to regsub\n"
      "REGEXP ERROR: NULL parameter to regsub\nREGEXP ERROR: NULL parameter to regsub\n"
      "REGEXP ERROR: NULL parameter to regsub\nREGEXP ERROR: NULL parameter to regsub\n"
      "REGEXP ERROR: damaged regexp\nREGEXP ERROR: damaged regexp\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  re_free_w(re);
}

// Zero and positive codes share one text, and unlisted negative codes are shown as their
// hexadecimal magnitude, down to INT_MIN.
TEST(ErrorText, CodesAndTruncation) {
  struct Case { int code; const char* text; } cases[] = {
      {0, "no errors detected"},
      {3, "no errors detected"},
      {-1, "invalid argument"},
      {-2, "regular expression too big"},
      {-3, "out of memory"},
      {-4, "parenteses () not balanced"},
      {-5, "invalid character range"},
      {-6, "brackets [] not balanced"},
      {-7, "quantifier operator invalid"},
      {-8, "invalid escape \\ sequence"},
      {-99, "internal error!"},
      {-50, "unknown error code (0x32)!"},
      {-9, "unknown error code (0x9)!"},
      {-100, "unknown error code (0x64)!"},
      {INT_MIN, "unknown error code (0x80000000)!"},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(re_error_text(c.code, buf, sizeof buf), (int)strlen(c.text));
    EXPECT_STREQ(buf, c.text) << c.code;
  }
  char small[5] = "ZZZZ";
  // The return value is the full length, 16, though only four characters and the terminator fit.
  EXPECT_EQ(re_error_text(-1, small, sizeof small), 16);
  EXPECT_STREQ(small, "inva");
  char one[1] = {'Z'};
  re_error_text(-6, one, 1);
  EXPECT_EQ(one[0], 0);
  char none[1] = {'Z'};
  // With length 0 not even a terminator is written, but the length of the text is still returned,
  // as it is for a null buffer.
  EXPECT_EQ(re_error_text(-6, none, 0), 24);
  EXPECT_EQ(none[0], 'Z');
  EXPECT_EQ(re_error_text(-6, nullptr, 10), 24);
}

}  // namespace
