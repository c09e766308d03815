/*
 * Checks the text functions at their size limits and the name tables value by value. Most tests
 * run a table of cases through one loop and print the case on failure. Writes outside the
 * permitted range are caught by filling buffers with guard bytes, or argument tables with a known
 * pointer, before the call and looking at them afterwards. Functions that edit in place get a
 * fresh writable copy for each case, since string literals must not be changed.
 */
#include "util/str_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A buffer with guard bytes behind the part handed out, to catch writes past the size.
struct GUARDED {
  char bytes[64];
  // Fills everything with guards first, then lays the text and its terminator over the front. The
  // text may have at most 63 characters.
  explicit GUARDED(const char* initial = "") {
    memset(bytes, '#', sizeof bytes);
    memcpy(bytes, initial, strlen(initial) + 1);
  }
  // Includes the byte at from itself. With from at 64 or more there is nothing to look at and the
  // result is true.
  bool untouched_from(size_t from) const {
    for (size_t i = from; i < sizeof bytes; i++) {
      if (bytes[i] != '#') return false;
    }
    return true;
  }
};

TEST(Strlcpy, CopiesWithinSizeAndReturnsSourceLength) {
  // Sizes 6 and 7 lie on both sides of the exact fit: six letters need seven bytes with the
  // terminator. Size 1 leaves room for the terminator alone.
  struct Case { const char* src; size_t size; const char* want; } cases[] = {
      {"abcdef", 4, "abc"}, {"abcdef", 6, "abcde"}, {"abcdef", 7, "abcdef"},
      {"abcdef", 20, "abcdef"}, {"abcdef", 1, ""}, {"", 5, ""},
  };
  for (const Case& c : cases) {
    GUARDED buf;
    // The source length is expected even where the copy is cut; callers detect a cut by comparing
    // it with the size.
    EXPECT_EQ(strlcpy(buf.bytes, c.src, c.size), strlen(c.src)) << c.src << " " << c.size;
    EXPECT_STREQ(buf.bytes, c.want) << c.size;
    EXPECT_TRUE(buf.untouched_from(c.size)) << c.size;
  }
}

TEST(Strlcpy, SizeZeroWritesNothing) {
  GUARDED buf;
  // The constructor put a terminator in byte 0; it is turned back into a guard so that the whole
  // buffer can be checked.
  buf.bytes[0] = '#';
  EXPECT_EQ(strlcpy(buf.bytes, "abc", 0), 3u);
  EXPECT_TRUE(buf.untouched_from(0));
}

TEST(Strlcat, AppendsWithinSizeAndReturnsBothLengths) {
  // Size 4 is already full with "abc" and its terminator, so nothing is added, yet 6 is still
  // returned. Size 7 is the exact fit for both texts.
  struct Case { const char* dst; const char* src; size_t size; const char* want; size_t ret; } cases[] = {
      {"abc", "def", 5, "abcd", 6},   {"abc", "def", 7, "abcdef", 6},
      {"abc", "def", 4, "abc", 6},    {"", "def", 3, "de", 3},
      {"abc", "", 4, "abc", 3},       {"abc", "def", 30, "abcdef", 6},
  };
  for (const Case& c : cases) {
    GUARDED buf(c.dst);
    EXPECT_EQ(strlcat(buf.bytes, c.src, c.size), c.ret) << c.dst << "+" << c.src << " " << c.size;
    EXPECT_STREQ(buf.bytes, c.want) << c.size;
    // The guards begin behind the larger of the size given and the initial text with its
    // terminator, as the constructor has written the latter itself.
    EXPECT_TRUE(buf.untouched_from(c.size > strlen(c.dst) + 1 ? c.size : strlen(c.dst) + 1));
  }
}

TEST(Strlcat, DestinationThatFillsTheSizeIsLeftUnchanged) {
  // No terminator within the first 4 bytes: nothing may be appended or terminated.
  char buf[8] = {'a', 'b', 'c', 'd', 'e', 0, '#', '#'};
  // The length scan stops at 4, so the result is 4 + 3 and not the 5 + 3 that the real text length
  // would give.
  EXPECT_EQ(strlcat(buf, "xyz", 4), 4u + 3u);
  // Compared by explicit length, so that the embedded terminator and the two bytes behind it take
  // part.
  EXPECT_EQ(std::string(buf, 8), std::string("abcde\0##", 8));
  // With size 0 the destination counts as length 0, which leaves just the source's 3.
  EXPECT_EQ(strlcat(buf, "xyz", 0), 3u);
  EXPECT_STREQ(buf, "abcde");
}

TEST(TrimWhitespace, RemovesTheSixWhiteBytesAtBothEnds) {
  // The all-blank text must shrink to an empty one without the backward scan passing its start.
  // Inner blanks stay.
  struct Case { const char* in; const char* want; } cases[] = {
      {"  a b  ", "a b"},
      {"     ", ""},
      {"", ""},
      {"\t\n\v\f\r x y\r\n", "x y"},
      {"plain", "plain"},
      {"\xa0x\xa0", "\xa0x\xa0"},  // bytes above 127 are never white space
      {"\x85 z", "\x85 z"},
      {" \x1fq", "\x1fq"},  // control bytes other than the six stay
  };
  for (const Case& c : cases) {
    char buf[32];
    // The longest case is far shorter than 32 bytes, so this copy never cuts and the result
    // depends on trimming alone.
    strlcpy(buf, c.in, sizeof buf);
    trim_whitespace(buf);
    EXPECT_STREQ(buf, c.want) << '"' << c.in << '"';
  }
}

TEST(IsWhiteByte, OnlyTheSixBytes) {
  int count = 0;
  // Counting over all byte values catches an extra white byte as well as a missing one, whichever
  // it is.
  for (int c = 0; c < 256; c++) count += is_white_byte(c) ? 1 : 0;
  EXPECT_EQ(count, 6);
  EXPECT_FALSE(is_white_byte(0xa0));
  EXPECT_FALSE(is_white_byte(0x85));
}

TEST(FindNocase, FindsRegardlessOfCaseAndPointsIntoTheText) {
  const char* text = "the quick brown Fox";
  // Pointers are compared, not texts: the hit must lie in the caller's string, not in the lowered
  // copy. "the " takes 4 bytes, so the match is at offset 4.
  EXPECT_EQ(find_nocase(text, "QUICK"), text + 4);
  EXPECT_EQ(find_nocase(text, "fOX"), text + 16);
  EXPECT_EQ(find_nocase(text, "the"), text);
  EXPECT_EQ(find_nocase(text, ""), text);
  EXPECT_EQ(find_nocase(text, "foxes"), nullptr);
  // White space is matched literally: two blanks in the pattern do not match the single one in the
  // text.
  EXPECT_EQ(find_nocase(text, "quick  brown"), nullptr);
  EXPECT_EQ(find_nocase("", "a"), nullptr);
}

TEST(FindNocase, SearchesOnlyTheFirst1023Bytes) {
  // 1020 + 3 = 1023 bytes, the most that the search copy holds beside its terminator.
  std::string fits(1020, 'a');
  fits += "XYZ";  // ends at byte 1023
  EXPECT_EQ(find_nocase(fits.c_str(), "xyz"), fits.c_str() + 1020);
  // One byte more and the final Z is cut from the copy, so only "xy" is left at its end.
  std::string beyond(1021, 'a');
  beyond += "XYZ";  // needs byte 1024
  EXPECT_EQ(find_nocase(beyond.c_str(), "xyz"), nullptr);
  // A match inside the prefix is still found in a text that is longer than the limit.
  EXPECT_EQ(find_nocase(beyond.c_str(), "AAA"), beyond.c_str());
}

TEST(MoveTextDown, CopiesForwardOverTheOverlap) {
  char buf[] = "..abcdefgh";
  move_text_down(buf, buf + 2);
  EXPECT_STREQ(buf, "abcdefgh");
  // Nine bytes move down by two. The last two of the eleven keep their old content, an h and the
  // original terminator, which shows that the copy stopped at the first terminator.
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("abcdefgh\0h\0", sizeof buf));

  char one[] = "xhello";
  move_text_down(one, one + 1);
  EXPECT_STREQ(one, "hello");

  char empty[] = "ab";
  // The source points at the terminator, so a single byte is copied and the text becomes empty.
  move_text_down(empty, empty + 2);
  EXPECT_STREQ(empty, "");
}

// Splits a private copy and returns the arguments as strings, taken before the local buffer goes
// away. max_args must stay within the 128 slots. The closing null is checked here, so each caller
// tests it too.
std::vector<std::string> split(const char* line, int max_args = 100, int* count = nullptr) {
  char buf[2048];
  strlcpy(buf, line, sizeof buf);
  char* argv[128];
  for (char*& p : argv) p = buf;  // anything but null, so a missing terminator shows
  int n = split_command_line(buf, argv, max_args);
  if (count) *count = n;
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.push_back(argv[i]);
  EXPECT_EQ(argv[n], nullptr) << line;
  return out;
}

using ARGS = std::vector<std::string>;

TEST(SplitCommandLine, CutsWordsAndQuotedTexts) {
  struct Case { const char* line; ARGS want; } cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"prog 'a b' \"it's\" last", {"prog", "a b", "it's", "last"}},
      {"a \"\" b", {"a", "", "b"}},
      {"''", {""}},
      {"'say \"hi\" now' x", {"say \"hi\" now", "x"}},
      {"'unterminated quote  ", {"unterminated quote  "}},
      {"\"open 'inner' rest", {"open 'inner' rest"}},
      {"abc\"def ghi\"", {"abc\"def", "ghi\""}},
      {"'x'\"y\"z", {"x", "y", "z"}},
      {"a\tb\nc\r\nd\ve\ff", {"a", "b", "c", "d", "e", "f"}},
      {"  lead trail   ", {"lead", "trail"}},
      {"C:\\dir\\prog.exe \"C:\\with space\\\" next", {"C:\\dir\\prog.exe", "C:\\with space\\", "next"}},
      {"x\\\"y z", {"x\\\"y", "z"}},
      {"\xe9t\xe9 \xa0", {"\xe9t\xe9", "\xa0"}},
  };
  for (const Case& c : cases) {
    // -1 is no possible count, so a count that was not set would show.
    int n = -1;
    EXPECT_EQ(split(c.line, 100, &n), c.want) << c.line;
    EXPECT_EQ(n, (int)c.want.size()) << c.line;
  }
}

TEST(SplitCommandLine, NeverWritesPastTheTable) {
  // Four words need max_args 5, one slot more for the null; with 4 the last word is dropped. With
  // 1 the only slot holds the null and no argument is stored.
  struct Case { const char* line; int max_args; ARGS want; } cases[] = {
      {"a b c d", 3, {"a", "b"}},
      {"a b c d", 5, {"a", "b", "c", "d"}},
      {"a b c d", 4, {"a", "b", "c"}},
      {"ab 'c d' e", 3, {"ab", "c d"}},
      {"one two", 2, {"one"}},
      {"one two", 1, {}},
  };
  for (const Case& c : cases) {
    char buf[64];
    strlcpy(buf, c.line, sizeof buf);
    char sentinel = 0;
    char* argv[8];
    // The address of a local outside buf can come neither from an argument nor from the closing
    // null, so an overwritten slot is recognised.
    for (char*& p : argv) p = &sentinel;
    int n = split_command_line(buf, argv, c.max_args);
    // An assertion, because the loop below indexes the expected list by n.
    ASSERT_EQ(n, (int)c.want.size()) << c.line << " " << c.max_args;
    for (int i = 0; i < n; i++) EXPECT_EQ(argv[i], c.want[i]) << c.line;
    EXPECT_EQ(argv[n], nullptr);
    // Slots from max_args on lie outside the table the function was told about and must keep the
    // sentinel.
    for (int i = c.max_args; i < 8; i++) EXPECT_EQ(argv[i], &sentinel) << c.line << " slot " << i;
  }
}

TEST(SplitCommandLine, EmptyTableIsNotTouched) {
  char line[] = "a b";
  char sentinel = 0;
  char* argv[2] = {&sentinel, &sentinel};
  // There is no slot even for the closing null, so neither the table nor the line may change.
  EXPECT_EQ(split_command_line(line, argv, 0), 0);
  EXPECT_EQ(split_command_line(line, argv, -5), 0);
  EXPECT_EQ(argv[0], &sentinel);
  EXPECT_STREQ(line, "a b");
}

TEST(SplitCommandLine, HundredSlotTableTakesNinetyNineArguments) {
  std::string line;
  // The line takes 30 + 360 + 250 = 640 bytes, well within the helper's 2048, so the table is what
  // limits the result.
  for (int i = 0; i < 150; i++) line += "w" + std::to_string(i) + " ";
  int n = 0;
  ARGS args = split(line.c_str(), 100, &n);
  ASSERT_EQ(n, 99);
  EXPECT_EQ(args.front(), "w0");
  // Arguments w0 to w98 fill slots 0 to 98; slot 99 takes the null.
  EXPECT_EQ(args.back(), "w98");
}

// Holding the function as a pointer lets one loop run the cases of all the name functions.
struct NAME_CASE {
  const char* (*fn)(int);
  int value;
  const char* want;
};

TEST(StateNames, EveryKnownValueAndFallbacks) {
  // Besides the known values, numbers just outside a table and inside its gaps, such as 64 between
  // 32 and 128, must give the fallback. Its wording and capital letter differ between functions
  // and are compared exactly.
  const NAME_CASE cases[] = {
      {network_status_name, 0, "online"},
      {network_status_name, 1, "need connection"},
      {network_status_name, 2, "don't need connection"},
      {network_status_name, 3, "reference site lookup pending"},
      {network_status_name, 4, "unknown"},
      {network_status_name, -1, "unknown"},
      {rpc_reason_name, 0, "Unknown reason"},
      {rpc_reason_name, 1, "Requested by user"},
      {rpc_reason_name, 2, "To report completed tasks"},
      {rpc_reason_name, 3, "To fetch work"},
      {rpc_reason_name, 4, "To send trickle-up message"},
      {rpc_reason_name, 5, "Requested by account manager"},
      {rpc_reason_name, 6, "Project initialization"},
      {rpc_reason_name, 7, "Requested by project"},
      {rpc_reason_name, 8, "Unknown reason"},
      {suspend_reason_name, 1, "on batteries"},
      {suspend_reason_name, 2, "computer is in use"},
      {suspend_reason_name, 4, "user request"},
      {suspend_reason_name, 8, "time of day"},
      {suspend_reason_name, 16, "CPU benchmarks in progress"},
      {suspend_reason_name, 32, "need disk space - check preferences"},
      {suspend_reason_name, 128, "no recent user activity"},
      {suspend_reason_name, 256, "initial delay"},
      {suspend_reason_name, 512, "an exclusive app is running"},
      {suspend_reason_name, 1024, "CPU is busy"},
      {suspend_reason_name, 2048, "network transfer limit exceeded"},
      {suspend_reason_name, 4096, "requested by operating system"},
      {suspend_reason_name, 4097, "not connected to WiFi network"},
      {suspend_reason_name, 4098, "battery low"},
      {suspend_reason_name, 4099, "battery thermal protection"},
      {suspend_reason_name, 4100, "GUI not active"},
      {suspend_reason_name, 0, "unknown reason"},
      {suspend_reason_name, 3, "unknown reason"},  // two bits together are not decomposed
      {suspend_reason_name, 64, "unknown reason"},
      {suspend_reason_name, 4101, "unknown reason"},
      {run_mode_name, 0, "unknown"},
      {run_mode_name, 1, "always"},
      {run_mode_name, 2, "according to prefs"},
      {run_mode_name, 3, "never"},
      {run_mode_name, 4, "unknown"},
      {battery_state_name, 0, "unknown"},
      {battery_state_name, 1, "discharging"},
      {battery_state_name, 2, "charging"},
      {battery_state_name, 3, "full"},
      {battery_state_name, 4, "overheated"},
      {battery_state_name, 5, "unknown"},
      {result_state_name, -1, "unknown"},
      {result_state_name, 0, "new"},
      {result_state_name, 1, "downloading"},
      {result_state_name, 2, "downloaded"},
      {result_state_name, 3, "compute error"},
      {result_state_name, 4, "uploading"},
      {result_state_name, 5, "uploaded"},
      {result_state_name, 6, "aborted"},
      {result_state_name, 7, "upload failed"},
      {result_state_name, 8, "unknown"},
      {task_scheduler_state_name, 0, "uninitialized"},
      {task_scheduler_state_name, 1, "preempted"},
      {task_scheduler_state_name, 2, "scheduled"},
      {task_scheduler_state_name, 3, "unknown"},
      {task_process_state_name, -1, "Unknown"},
      {task_process_state_name, 0, "UNINITIALIZED"},
      {task_process_state_name, 1, "EXECUTING"},
      {task_process_state_name, 2, "EXITED"},
      {task_process_state_name, 3, "WAS_SIGNALED"},
      {task_process_state_name, 4, "EXIT_UNKNOWN"},
      {task_process_state_name, 5, "ABORT_PENDING"},
      {task_process_state_name, 6, "ABORTED"},
      {task_process_state_name, 7, "COULDNT_START"},
      {task_process_state_name, 8, "QUIT_PENDING"},
      {task_process_state_name, 9, "SUSPENDED"},
      {task_process_state_name, 10, "COPY_PENDING"},
      {task_process_state_name, 11, "Unknown"},
  };
  for (const NAME_CASE& c : cases) EXPECT_STREQ(c.fn(c.value), c.want) << c.want << " " << c.value;
}

}  // namespace
