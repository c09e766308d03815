/*
 * Checks the text functions against tables of inputs and expected texts, mostly at the values
 * where a unit, a carry or a buffer limit changes the result. Tests that depend on local time use
 * the LocalTime fixture, which fixes the zone before each test and restores it afterwards, so a
 * test may switch zones freely. Buffers are often filled with a marker first, which shows whether
 * a call cleared them, left them alone or wrote past the stated size. check_cut_to_every_size runs
 * one formatter through all sizes around its full length.
 */
#include "util/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "util/error_codes.h"

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// Changing TZ is not enough on its own: tzset makes the C library take up the new value before the
// next conversion.
void set_zone(const char* zone) {
#ifdef _WIN32
  _putenv_s("TZ", zone);
  _tzset();
#else
  setenv("TZ", zone, 1);
  tzset();
#endif
}

// Runs each test in a fixed time zone and puts the caller's zone back afterwards.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TZ");
    had_zone_ = old != nullptr;
    // Copied into a string because the pointer from getenv may no longer hold the old value once
    // set_zone changes the variable.
    if (had_zone_) saved_ = old;
    set_zone("UTC0");
  }
  void TearDown() override {
    if (had_zone_) {
      set_zone(saved_.c_str());
    } else {
#ifdef _WIN32
      _putenv_s("TZ", "");
      _tzset();
#else
      unsetenv("TZ");
      tzset();
#endif
    }
  }

 private:
  // Tells an unset TZ from one that was set, so that TearDown removes the variable in the first
  // case and does not leave it defined.
  bool had_zone_ = false;
  std::string saved_;
};

TEST_F(LocalTime, FormatsDayMonthNameYearAndTime) {
  struct Case { double t; const char* want; } cases[] = {
      {0, "01-Jan-1970 00:00:00"},
      {1700000000, "14-Nov-2023 22:13:20"},
      {951782400 + 45296.999, "29-Feb-2000 12:34:56"},  // fractions never round up
      {4102444799, "31-Dec-2099 23:59:59"},              // past 2038
  };
  // Each text is compared before the next call, which writes into the same static buffer.
  for (const Case& c : cases) EXPECT_STREQ(format_local_time(c.t), c.want) << c.t;
}

TEST_F(LocalTime, UsesTheLocalZoneNotUtc) {
  // In TZ notation a positive offset lies west of Greenwich, so local time is five hours behind
  // UTC and second 0 falls on the evening before.
  set_zone("EST5");
  EXPECT_STREQ(format_local_time(0), "31-Dec-1969 19:00:00");
  EXPECT_STREQ(format_local_time_precise(3600.5), "1969-12-31 20:00:00.5000");
  char digits[32];
  EXPECT_EQ(format_time_digits(86400, digits, sizeof digits), 14);
  EXPECT_STREQ(digits, "19700101190000");
}

TEST_F(LocalTime, AgreesWithTheCLibraryInTheProcessZone) {
  set_zone("CET-1CEST");  // a zone with a summer offset, if the library knows the rules
  // The times fall in both summer and winter, so the offset differs between them where the zone
  // rules are known. All are whole numbers, so the plain cast below agrees with the rounding down
  // in the tested function.
  for (double t : {0.0, 1e9, 1.2e9, 1690000000.0, 1700000000.0}) {
    time_t secs = (time_t)t;
    struct tm* tm = localtime(&secs);
    ASSERT_NE(tm, nullptr);
    char want[64];
    // The expected text is built before the tested function runs, because localtime returns a
    // pointer to storage that later time calls may overwrite.
    snprintf(want, sizeof want, "%04d%02d%02d%02d%02d%02d", tm->tm_year + 1900, tm->tm_mon + 1,
             tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
    char got[32];
    EXPECT_EQ(format_time_digits(t, got, sizeof got), 14);
    EXPECT_STREQ(got, want) << t;
  }
}

// 59.99999 leaves 0.99999 after the whole second, times 10000 is 9999.9, and the cast cuts it to
// 9999. Rounding would have needed a carry into the next minute.
TEST_F(LocalTime, PreciseFormShowsTruncatedTenThousandths) {
  struct Case { double t; const char* want; } cases[] = {
      {1700000000.12345, "2023-11-14 22:13:20.1234"},
      {0.5, "1970-01-01 00:00:00.5000"},
      {59.99999, "1970-01-01 00:00:59.9999"},
      {60, "1970-01-01 00:01:00.0000"},
      {4102444799.25, "2099-12-31 23:59:59.2500"},
  };
  for (const Case& c : cases) EXPECT_STREQ(format_local_time_precise(c.t), c.want) << c.t;
}

TEST_F(LocalTime, TimesWithoutLocalTimeGiveTheFailureText) {
  // 9.3e18 lies just above 2^63, about 9.22e18, so it tests the edge of the range check; the
  // others are far outside it or not finite. None of them reaches the C library's conversion.
  for (double t : {NaN, INF, -INF, 1e300, -1e300, 9.3e18}) {
    EXPECT_STREQ(format_local_time(t), "localtime() failed") << t;
    EXPECT_STREQ(format_local_time_precise(t), "localtime() failed") << t;
    // Filled beforehand so that the empty text expected below can only come from the call.
    char digits[32] = "junk";
    EXPECT_EQ(format_time_digits(t, digits, sizeof digits), ERR_INVALID_PARAM) << t;
    EXPECT_STREQ(digits, "") << t;
  }
}

TEST_F(LocalTime, TimeBefore1970IsTheSecondItFallsIn) {
  // -0.25 lies in the last second of 1969, not in the first of 1970.
  const char* text = format_local_time_precise(-0.25);
#ifdef _WIN32
  // The Windows C library converts no time before 1970.
  EXPECT_STREQ(text, "localtime() failed");
#else
  // The floor of -0.25 is -1, the last second of 1969, and the remainder of 0.75 gives .7500.
  EXPECT_STREQ(text, "1969-12-31 23:59:59.7500");
  EXPECT_STREQ(format_local_time(-0.25), "31-Dec-1969 23:59:59");
#endif
}

TEST_F(LocalTime, DigitsAreCutToTheBuffer) {
  char buf[16];
  memset(buf, '#', sizeof buf);
  // The return value is the full length whatever the size: 5 bytes hold four digits and the
  // terminator. Size 0 then writes nothing, so the earlier text is still there, and 15 is the
  // first size that holds all 14 digits.
  EXPECT_EQ(format_time_digits(1700000000, buf, 5), 14);
  EXPECT_STREQ(buf, "2023");
  EXPECT_EQ(buf[5], '#');
  EXPECT_EQ(format_time_digits(1700000000, buf, 0), 14);
  EXPECT_STREQ(buf, "2023");
  EXPECT_EQ(format_time_digits(1700000000, buf, 15), 14);
  EXPECT_STREQ(buf, "20231114221320");
}

// Every size from 0 to beyond the full text: the text is cut to size - 1 bytes, the overflow
// is reported exactly when it was cut, and nothing past the size is written.
template <typename FORMAT>
void check_cut_to_every_size(FORMAT format, const std::string& full) {
  // A size equal to the text length still counts as a cut because of the terminator: "1h02m03s50"
  // has 10 characters, so size 10 keeps 9 of them and size 11 is the first to succeed.
  for (size_t size = 0; size <= full.size() + 2; size++) {
    // Must be larger than full.size() + 2, since the check after the call reads buf[size].
    char buf[512];
    memset(buf, '#', sizeof buf);
    int rc = format(buf, size);
    EXPECT_EQ(rc, size > full.size() ? 0 : ERR_BUFFER_OVERFLOW) << full << " size " << size;
    if (size > 0) {
      EXPECT_EQ(std::string(buf), full.substr(0, size - 1)) << size;
    }
    // At size 0 this is the first byte, so it also proves that not even a terminator was written.
    EXPECT_EQ(buf[size], '#') << full << " size " << size;
  }
}

TEST(FormatDays, PartsDownToTheChosenUnit) {
  // 1/512 of a day is 168.75 seconds. Being exact, it lets the expected decimals be compared as
  // text without rounding doubts.
  const double half_day_plus = 0.5 + 1.0 / 512;  // 12 h 2 min 48.75 s, exact in binary
  // Unit -1 matches no part, so all five count as larger and lose their decimals. Unit 5 is above
  // them all, so nothing is printed, yet the call still succeeds.
  struct Case { double x; int unit; const char* want; } cases[] = {
      {1.5, 0, "1 days 12 hr 0.00 sec "},
      {1.5, 1, "1 days 12 hr 0.00 min "},
      {1.5, 2, "1 days 12.00 hr "},
      {1.5, 3, "1.50 days "},
      {1.5, 4, "0.004 yr "},
      {0.5, 3, "0.50 day "},
      {1.0, 0, "1 day 0.00 sec "},  // a value of exactly one is shown, not dropped
      {1.0, 3, "1.00 day "},
      {730.5, 4, "2.000 yr "},
      {730.5, 3, "2 yr 0.00 day "},
      {731.5, 2, "2 yr 1 day 12.00 hr "},
      {0.0625, 1, "1 hr 30.00 min "},
      {0.0625, 0, "1 hr 30 min 0.00 sec "},
      {half_day_plus, 0, "12 hr 2 min 48.75 sec "},
      {half_day_plus, 1, "12 hr 2.81 min "},
      {half_day_plus, -1, "12 hr 2 min 48 sec "},
      {half_day_plus, 5, ""},
      {0, 0, "0.00 sec "},
      {0, 4, "0.000 yr "},
  };
  for (const Case& c : cases) {
    char buf[128] = "junk";
    EXPECT_EQ(format_days(c.x, c.unit, buf, sizeof buf), 0) << c.x << " unit " << c.unit;
    EXPECT_STREQ(buf, c.want) << c.x << " unit " << c.unit;
  }
}

TEST(FormatDays, NegativeOrNonFiniteOrNullGivesMinus116) {
  char buf[64] = "keep";
  for (double x : {-0.001, -1e9, NaN, INF, -INF}) {
    // The number is written out instead of the constant's name, so a change of the value of
    // ERR_NULL fails here.
    EXPECT_EQ(format_days(x, 0, buf, sizeof buf), -116) << x;
  }
  // Refused input leaves the buffer as it was, unlike format_hms, which empties it.
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(format_days(1.0, 0, nullptr, 64), -116);
}

TEST(FormatDays, CutTextIsReported) {
  check_cut_to_every_size([](char* out, size_t size) { return format_days(1.5, 0, out, size); },
                          "1 days 12 hr 0.00 sec ");
}

TEST(FormatDays, HugeValuesStayWithinTheBuffer) {
  char buf[400];
  EXPECT_EQ(format_days(1e300, 4, buf, sizeof buf), 0);
  std::string text(buf);
  // 1e300 / 365.25 is about 2.7e297, which has 298 digits before the decimals.
  EXPECT_GT(text.size(), 290u);
  EXPECT_EQ(text.substr(text.size() - 8), ".000 yr ");
  char small[32];
  EXPECT_EQ(format_days(1e300, 0, small, sizeof small), ERR_BUFFER_OVERFLOW);
  // The years alone overflow 32 bytes, and the smaller parts after them must not disturb the cut
  // text.
  EXPECT_EQ(strlen(small), sizeof small - 1);
  // Whole years above the range of int are printed as such, not wrapped.
  EXPECT_EQ(format_days(365.25 * 3e9, 3, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "3000000000 yr 0.00 day ");
}

TEST(FormatHms, HoursMinutesSecondsHundredths) {
  // Hours are never turned into days: 172800 seconds read 48h. The sign follows x itself, so -0.5
  // keeps its minus although the hours, minutes and seconds are all zero.
  struct Case { double x; const char* want; } cases[] = {
      {0, "0h00m00s00"},
      {3723.5, "1h02m03s50"},
      {59.999, "0h00m59s99"},
      {172800, "48h00m00s00"},
      {1e10, "2777777h46m40s00"},
      {15461882265600.0, "4294967296h00m00s00"},  // 2^32 hours: no 32-bit wrap
      {-65.25, "-0h01m05s25"},
      {-0.5, "-0h00m00s50"},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(format_hms(c.x, buf, sizeof buf), 0) << c.x;
    EXPECT_STREQ(buf, c.want) << c.x;
  }
}

TEST(FormatHms, NonFiniteAndTinyBuffers) {
  for (double x : {NaN, INF, -INF}) {
    char buf[16] = "junk";
    EXPECT_EQ(format_hms(x, buf, sizeof buf), ERR_INVALID_PARAM) << x;
    EXPECT_STREQ(buf, "") << x;
  }
  check_cut_to_every_size([](char* out, size_t size) { return format_hms(3723.5, out, size); },
                          "1h02m03s50");
}

TEST(FormatDuration, ClockTextWithDaysAboveOneDay) {
  // The pairs 59.9 and 60, 3599 and 3600, 86399 and 86400 stand on either side of each change of
  // layout. -0.5 has no sign here, because the text shows no fraction that could be negative.
  struct Case { double x; const char* want; } cases[] = {
      {0, "00:00:00"},
      {59, "00:00:59"},
      {59.9, "00:00:59"},
      {60, "00:01:00"},
      {3599, "00:59:59"},
      {3600, "01:00:00"},
      {86399, "23:59:59"},
      {86400, "1 days 00:00:00"},
      {90061, "1 days 01:01:01"},
      {1e12, "11574074 days 01:46:40"},
      {3e14, "3472222222 days 05:20:00"},  // days above the range of int
      {-59, "-00:00:59"},
      {-90061, "-1 days 01:01:01"},
      {-0.5, "00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.x), c.want) << c.x;
}

TEST(FormatDuration, NonFiniteAndHugeValues) {
  EXPECT_EQ(format_duration(NaN), "");
  EXPECT_EQ(format_duration(INF), "");
  EXPECT_EQ(format_duration(-INF), "");
  std::string huge = format_duration(1e300);
  EXPECT_GT(huge.size(), 290u);
  EXPECT_NE(huge.find(" days "), std::string::npos);
  // 1e300 / 86400 is about 1.16e295, so the text starts with the digit 1 and not with a sign.
  EXPECT_EQ(huge[0], '1');
}

TEST(FormatBytes, UnitFollowsTheCountOrTheTotal) {
  const double KB = 1024, MB = KB * 1024, GB = MB * 1024, TB = GB * 1024;
  // The unit is chosen before rounding: MB - 1 is below one MB, and 1048575 / 1024 then rounds to
  // 1024.00 KB. Above TB there is no larger unit, and a negative count is below every scale, so it
  // stays in bytes.
  struct Case { double n, total; const char* want; } cases[] = {
      {1536, 0, "1.50 KB"},
      {512, 2048, "0.50/2.00 KB"},
      {0, 0, "0 bytes"},
      {1023, 0, "1023 bytes"},
      {1024, 0, "1.00 KB"},
      {3 * MB, 0, "3.00 MB"},
      {MB - 1, 0, "1024.00 KB"},
      {1.25 * GB, 0, "1.25 GB"},
      {2 * TB, 0, "2.00 TB"},
      {1024 * TB, 0, "1024.00 TB"},
      {100, 1000, "100/1000 bytes"},
      {0.5 * GB, GB, "0.50/1.00 GB"},
      {2 * TB, TB, "2.00/1.00 TB"},
      {5 * MB, 1000, "5242880/1000 bytes"},  // the unit follows the total, not the count
      {-2048, 0, "-2048 bytes"},
  };
  for (const Case& c : cases) {
    char buf[64];
    EXPECT_EQ(format_bytes(c.n, c.total, buf, sizeof buf), 0) << c.n << "/" << c.total;
    EXPECT_STREQ(buf, c.want) << c.n << "/" << c.total;
  }
}

TEST(FormatBytes, CutTextIsReported) {
  check_cut_to_every_size(
      [](char* out, size_t size) { return format_bytes(512, 2048, out, size); }, "0.50/2.00 KB");
  char buf[16];
  // Even in TB this count has hundreds of digits, so the text is cut to 15 characters and a
  // terminator.
  EXPECT_EQ(format_bytes(1e300, 0, buf, sizeof buf), ERR_BUFFER_OVERFLOW);
  EXPECT_EQ(strlen(buf), sizeof buf - 1);
}

TEST(SubstituteAll, ReplacesEveryOccurrence) {
  // Matching ignores word boundaries: $NTHREADSx becomes 12x. In "aaa" the scan goes from left to
  // right, so the first two letters are replaced and the third is copied.
  struct Case { const char* src; const char* old_text; const char* new_text; const char* want; } cases[] = {
      {"a$Xb$X", "$X", "yy", "ayybyy"},
      {"$NTHREADS", "$NTHREADS", "4", "4"},
      {"--nthreads $NTHREADS --x $NTHREADSx", "$NTHREADS", "12", "--nthreads 12 --x 12x"},
      {"no match here", "$X", "yy", "no match here"},
      {"aaa", "aa", "b", "ba"},  // a replaced occurrence is skipped whole
      {"remove-me-not", "-me", "", "remove-not"},
      {"ends with $", "$X", "yy", "ends with $"},
      {"", "$X", "yy", ""},
      {"unchanged", "", "zz", "unchanged"},  // an empty text to find matches nothing
  };
  for (const Case& c : cases) {
    char out[128] = "junk";
    EXPECT_EQ(substitute_all(c.src, out, sizeof out, c.old_text, c.new_text), 0) << c.src;
    EXPECT_STREQ(out, c.want) << c.src;
  }
}

TEST(SubstituteAll, OverflowStopsAtAWholeStep) {
  // With "a$Xb" and size 5, "a" and "123" fill the four usable bytes and "b" no longer fits. With
  // size 4 the replacement would need bytes 1 to 3, the last of which belongs to the terminator,
  // so only "a" remains.
  struct Case { const char* src; const char* new_text; size_t size; int rc; const char* want; } cases[] = {
      {"abc", "12345", 4, 0, "abc"},        // exactly fits with its terminator
      {"abc", "12345", 3, -118, "ab"},
      {"$X", "12345", 6, 0, "12345"},
      {"$X", "12345", 5, -118, ""},         // the replacement is never written in part
      {"a$Xb", "123", 5, -118, "a123"},
      {"a$Xb", "123", 6, 0, "a123b"},
      {"a$Xb", "123", 4, -118, "a"},
      {"abc", "", 1, -118, ""},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, '#', sizeof out);
    EXPECT_EQ(substitute_all(c.src, out, c.size, "$X", c.new_text), c.rc) << c.src << " " << c.size;
    EXPECT_STREQ(out, c.want) << c.src << " " << c.size;
    EXPECT_EQ(out[c.size], '#') << c.src << " " << c.size;
  }
  // With size 0 there is no room even for a terminator, so the buffer must stay untouched.
  char untouched[4] = "###";
  EXPECT_EQ(substitute_all("abc", untouched, 0, "$X", "y"), -118);
  EXPECT_STREQ(untouched, "###");
}

}  // namespace
