/*
 * Checks the dump texts at the edges of their tables, the buffer cuts, the composition of the
 * symbol search path and the number formatting. The path tests go through path_of, which copies
 * the result into a string before its local buffer is gone. The formatting tests compare own_fixed
 * with printf_fixed, so the C library's "%f" is the reference for finite values, while special
 * values are compared with literal texts.
 */
#include "diagnostics/dump_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

TEST(DumpText, NameTablesCoverTheirRangesAndFallBack) {
  EXPECT_STREQ(thread_state_text(0), "Initialized");
  EXPECT_STREQ(thread_state_text(5), "Waiting");
  EXPECT_STREQ(thread_state_text(6), "Transition");
  EXPECT_STREQ(thread_state_text(7), "Unknown");
  EXPECT_STREQ(thread_state_text(-1), "Unknown");
  // 7 and 13 are the ends of the repeated range, 14 and 19 those of the names that occur once.
  EXPECT_STREQ(wait_reason_text(7), "Executive");
  EXPECT_STREQ(wait_reason_text(13), "UserRequest");
  EXPECT_STREQ(wait_reason_text(14), "EventPairHigh");
  EXPECT_STREQ(wait_reason_text(19), "PageOut");
  EXPECT_STREQ(wait_reason_text(20), "Unknown");
  EXPECT_STREQ(thread_priority_text(-15), "Idle");
  EXPECT_STREQ(thread_priority_text(15), "Time Critical");
  EXPECT_STREQ(thread_priority_text(3), "Unknown");
}

TEST(DumpText, ExceptionReasons) {
  EXPECT_STREQ(exception_reason_text(0x80000003), "Breakpoint Encountered");
  EXPECT_STREQ(exception_reason_text(0xC0000094), "Integer Divide by Zero");
  EXPECT_STREQ(exception_reason_text(0xC00000FD), "Stack Overflow");
  EXPECT_STREQ(exception_reason_text(0xE06D7363), "Out Of Memory (C++ Exception)");
  EXPECT_STREQ(exception_reason_text(0xC0000092), "Float Stack Check");
  EXPECT_STREQ(exception_reason_text(0x12345678), "Unknown exception");
  char buf[32];
  EXPECT_STREQ(symbol_type_text(3, buf, sizeof buf), "PDB");
  // 9 is past the table, so this text is written into buf; the "PDB" above is a constant.
  EXPECT_STREQ(symbol_type_text(9, buf, sizeof buf), "symtype=9");
}

TEST(DumpText, AccessViolationDetailNeedsTwoParametersOfReadOrWrite) {
  char buf[64];
  EXPECT_STREQ(access_violation_detail(2, 0, 0, buf, sizeof buf),
               "read attempt to address 0x00000000");
  EXPECT_STREQ(access_violation_detail(2, 1, 0xdeadbeef, buf, sizeof buf),
               "write attempt to address 0xDEADBEEF");
  EXPECT_STREQ(access_violation_detail(2, 8, 0x1000, buf, sizeof buf), "");  // execution fault
  EXPECT_STREQ(access_violation_detail(1, 0, 0x1000, buf, sizeof buf), "");
  char tiny[8];
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(access_violation_detail(2, 0, 0, tiny, sizeof tiny), "read at");
}

TEST(DumpText, ExecutableDirKeepsDriveColon) {
  char buf[64];
  EXPECT_STREQ(executable_dir("C:\\x\\app.exe", buf, sizeof buf), "C:\\x");
  EXPECT_STREQ(executable_dir("C:app.exe", buf, sizeof buf), "C:");
  // The only separator is at offset 0, so nothing precedes it and the result is empty, as it is
  // for a name without a separator.
  EXPECT_STREQ(executable_dir("\\app.exe", buf, sizeof buf), "");
  EXPECT_STREQ(executable_dir("app.exe", buf, sizeof buf), "");
  EXPECT_STREQ(executable_dir("/a/b/c", buf, sizeof buf), "/a/b");
}

static std::string path_of(const SYMBOL_PATH_INPUT& in) {
  char buf[8096];
  return build_symbol_search_path(in, buf, sizeof buf);
}

TEST(DumpText, SearchPathOfClientAppWithoutStoreIsLocalOnly) {
  // The empty store together with client_app suppresses both servers; the two environment paths
  // follow the directories in order.
  SYMBOL_PATH_INPUT in{"C:\\slot", "C:\\client\\app.exe", "E:\\sym", "F:\\alt", true, ""};
  EXPECT_EQ(path_of(in), "C:\\slot;C:\\client;E:\\sym;F:\\alt");
}

TEST(DumpText, SearchPathOfClientAppWithStoreAddsBothServersUnderExeDir) {
  // Null environment paths are skipped without leaving an empty entry between semicolons.
  SYMBOL_PATH_INPUT in{"C:\\slot", "C:\\client\\app.exe", nullptr, nullptr, true,
                       "http://proj/sym"};
  EXPECT_EQ(path_of(in), std::string("C:\\slot;C:\\client;srv*C:\\client\\symbols*") +
                             public_symbol_server + ";srv*C:\\client\\symbols*http://proj/sym");
}

TEST(DumpText, SearchPathOutsideClientEndsWithPublicThenDefaultUnderCurrentDir) {
  SYMBOL_PATH_INPUT in{"C:\\work", "C:\\bin\\app.exe", nullptr, nullptr, false, ""};
  EXPECT_EQ(path_of(in), std::string("C:\\work;C:\\bin;srv*C:\\work\\symbols*") +
                             public_symbol_server + ";srv*C:\\work\\symbols*" +
                             default_symbol_store);
}

TEST(DumpText, SearchPathDoesNotRepeatAServerAlreadyNamed) {
  std::string env = std::string("srv*D:\\c*") + public_symbol_server;
  // An empty current directory and an executable name without a directory add no entries, so the
  // path starts with the environment's text. The public server is found there and only the default
  // store is appended, with "\symbols" as its cache.
  SYMBOL_PATH_INPUT in{"", "app.exe", env.c_str(), nullptr, false, ""};
  std::string path = path_of(in);
  EXPECT_EQ(path.find(public_symbol_server), path.rfind(public_symbol_server));
  EXPECT_EQ(path, env + ";srv*\\symbols*" + default_symbol_store);
}

TEST(DumpText, SearchPathIsCutAtItsBuffer) {
  SYMBOL_PATH_INPUT in{"C:\\work", "C:\\bin\\app.exe", nullptr, nullptr, false, ""};
  char buf[12];
  build_symbol_search_path(in, buf, sizeof buf);
  // "C:\work;" takes eight of the eleven usable characters, which leaves three for the next entry.
  EXPECT_STREQ(buf, "C:\\work;C:\\");
}

static std::string printf_fixed(double v) {
  char buf[400];
  snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

static std::string own_fixed(double v) {
  char buf[400];
  return fixed_point_text(v, buf, sizeof buf);
}

TEST(DumpText, FixedPointTextMatchesPrintf) {
  // The list covers ties, carries into the whole part and values past 2^53 such as 1e19, which
  // take the digit-doubling path. 4503599627370495.5 is 2^52 - 0.5, the largest double that still
  // has a fraction.
  const double values[] = {0.0, 1.0, 0.5, 0.0078125 /* tie, to even */, 0.0234375, -2.5,
                           0.9999995, 0.99999951, 1e-7, 123456789.0, 16777217.0, 1e19,
                           (double)3.4e38f, 1.7e308, 4503599627370495.5};
  for (double v : values) EXPECT_EQ(own_fixed(v), printf_fixed(v)) << v;
  // The thread times are floats: every one of them, whatever its size, is written exactly.
  unsigned seed = 12345;
  for (int i = 0; i < 20000; i++) {
    seed = seed * 1103515245u + 12345u;
    // The mask clears the sign and the lowest exponent bit, so the exponent field is at most 254
    // and neither infinity nor NaN can occur. A float's fraction has at most 24 significant bits
    // and 1e6 is 15625 * 2^6, so scaling it to millionths is exact in a double.
    uint32_t bits = seed & 0x7F7FFFFFu;  // finite, non-negative
    float f;
    memcpy(&f, &bits, sizeof f);
    ASSERT_EQ(own_fixed(f), printf_fixed(f)) << bits;
  }
}

TEST(DumpText, FixedPointTextSpecialValuesAndShortBuffer) {
  EXPECT_EQ(own_fixed(HUGE_VAL), "inf");
  EXPECT_EQ(own_fixed(-HUGE_VAL), "-inf");
  EXPECT_EQ(own_fixed(NAN), "nan");
  EXPECT_EQ(own_fixed(-0.0), "-0.000000");
  char tiny[5];
  // The full text is "12345.500000"; a short buffer cuts it from the right, without rounding.
  EXPECT_STREQ(fixed_point_text(12345.5, tiny, sizeof tiny), "1234");
}
