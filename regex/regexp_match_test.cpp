// libstdc++'s <regex> (the reference below) trips this warning inside its own headers.
#ifndef __clang__  // a GCC warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "regex/regexp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using Spans = std::vector<std::pair<int, int>>;

// EXPECT_EQ records a failure but does not stop the test, so callers check the returned pointer
// before using it. They own the expression and release it with re_free_w.
regexp* must_compile(const std::string& pattern) {
  regexp* re = nullptr;
  EXPECT_EQ(re_comp_w(&re, pattern.c_str()), 0) << pattern;
  return re;
}

// Runs one match with enough pairs for every group; spans of groups 0..n-1.
int match(const std::string& pattern, const std::string& text, Spans* spans) {
  regexp* re = must_compile(pattern);
  // No table expects this code, so a pattern that does not compile also fails the caller's
  // comparison.
  if (!re) return -1000;
  // group_count includes the whole match as group 0, as the pairs are indexed by group number.
  std::vector<RE_MATCH> m(re->group_count);
  int r = regexec(re, text.c_str(), (int)m.size(), m.data());
  spans->clear();
  for (const RE_MATCH& p : m) spans->emplace_back(p.start, p.end);
  re_free_w(re);
  return r;
}

// Covers literals, sets, anchors, word boundaries, repetitions and groups, with the spans each
// must give. Alternatives are taken in order: (a|ab)(c|bcd) on "abcd" keeps "a" for group 1 and
// lets "bcd" match the rest. A group keeps the last repetition in which it took part: (a(b)?)+ on
// "aba" gives group 1 the final 'a' at 2..3, but group 2 still the 'b' at 1..2.
TEST(Match, TableOfPatternsTextsAndSpans) {
  // Stands for an unset end of a span: a failed match, or a group that took no part in a
  // successful one.
  const int N = -1;
  struct Case { const char* pattern; const char* text; int rc; Spans spans; } cases[] = {
      {"out", "out.txt", 1, {{0, 3}}},
      {"out", "layout.dat", 1, {{3, 6}}},
      {"^out", "layout.dat", 0, {{N, N}}},
      {"^out", "out.txt", 1, {{0, 3}}},
      {"^out\\.txt$", "out.txt", 1, {{0, 7}}},
      {"^out\\.txt$", "out.txt.bak", 0, {{N, N}}},
      {"^out\\.txt$", "outxtxt", 0, {{N, N}}},
      {"^out\\.txt$", "xout.txt", 0, {{N, N}}},
      {"a*", "bbb", 1, {{0, 0}}},
      {"a*", "", 1, {{0, 0}}},
      {"a*", "baa", 1, {{0, 0}}},
      {"a+", "baa", 1, {{1, 3}}},
      {"[a-c]", "b", 1, {{0, 1}}},
      {"[a-c]", "d", 0, {{N, N}}},
      {"[]a]", "]", 1, {{0, 1}}},
      {"[]a]", "xa", 1, {{1, 2}}},
      {"[]a]", "b", 0, {{N, N}}},
      {"[a-]", "-", 1, {{0, 1}}},
      {"[a-]", "xa", 1, {{1, 2}}},
      {"[-z]", "-", 1, {{0, 1}}},
      {"[^a-c]+", "abcxyz", 1, {{3, 6}}},
      {"[^a]", "a", 0, {{N, N}}},
      {"[^a]", "", 0, {{N, N}}},
      {"[^]a]+", "]a]bc", 1, {{3, 5}}},
      {"(a|b)+c", "xxabac", 1, {{2, 6}, {4, 5}}},
      {"\\d+", "abc2024", 1, {{3, 7}}},
      {"\\w", "_", 1, {{0, 1}}},
      {"\\w+", "a-b_c", 1, {{0, 1}}},
      {"\\<w", "a w", 1, {{2, 3}}},
      {"\\<w", "aw", 0, {{N, N}}},
      {"o\\>", "foo bar", 1, {{2, 3}}},
      {"o\\>", "food", 0, {{N, N}}},
      {"o\\>", "fo", 1, {{1, 2}}},
      {"ab*c", "abbbc", 1, {{0, 5}}},
      {"abc*", "ab", 1, {{0, 2}}},
      {"abc?", "abd", 1, {{0, 2}}},
      {"abc+", "abccc", 1, {{0, 5}}},
      {"x(ab)*y", "xababy", 1, {{0, 6}, {3, 5}}},
      {"x(ab)*y", "xy", 1, {{0, 2}, {N, N}}},
      {"x(ab)+y", "xy", 0, {{N, N}, {N, N}}},
      {"(a)|(b)", "b", 1, {{0, 1}, {N, N}, {0, 1}}},
      {"a|", "b", 1, {{0, 0}}},
      {"^$", "", 1, {{0, 0}}},
      {"^$", "a", 0, {{N, N}}},
      {"a$", "aa", 1, {{1, 2}}},
      {"a^b", "ab", 0, {{N, N}}},
      {".*", "abc", 1, {{0, 3}}},
      {"a.c", "abc", 1, {{0, 3}}},
      {"a.c", "ac", 0, {{N, N}}},
      {"\\.", "a.b", 1, {{1, 2}}},
      {"\\*", "a*", 1, {{1, 2}}},
      {"\\\\", "a\\b", 1, {{1, 2}}},
      {"\\|", "a|b", 1, {{1, 2}}},
      {"(a*)b", "aab", 1, {{0, 3}, {0, 2}}},
      {"a?a?aa", "aa", 1, {{0, 2}}},
      {"(ab|a)(bc|c)", "abc", 1, {{0, 3}, {0, 2}, {2, 3}}},
      {"(a|ab)(c|bcd)", "abcd", 1, {{0, 4}, {0, 1}, {1, 4}}},
      {"((a)(b))+x", "ababx", 1, {{0, 5}, {2, 4}, {2, 3}, {3, 4}}},
      {"(a(b)?)+", "aba", 1, {{0, 3}, {2, 3}, {1, 2}}},
      {"[0-9]+\\.dat$", "run_12.dat", 1, {{4, 10}}},
      {".*_(\\d+)\\.txt", "job_7_out_42.txt", 1, {{0, 16}, {10, 12}}},
      {"\xe9+", "caf\xe9\xe9", 1, {{3, 5}}},
      {"[\x80-\xff]+", "ab\xc3\xa9", 1, {{2, 4}}},
      {"\\D+", "12abc3", 1, {{2, 5}}},
      {"\\S+", "  ab c", 1, {{2, 4}}},
      {"\\D", "123", 0, {{N, N}}},
      {"a\\D", "a", 0, {{N, N}}},
      {"a\\D*$", "a", 1, {{0, 1}}},
  };
  for (const Case& c : cases) {
    Spans got;
    EXPECT_EQ(match(c.pattern, c.text, &got), c.rc) << c.pattern << " / " << c.text;
    // Compares only as many groups as the row lists. After a failed compilation got is empty and
    // is padded with 0..0 pairs.
    got.resize(c.spans.size());
    EXPECT_EQ(got, c.spans) << c.pattern << " / " << c.text;
  }
}

// The single-character matcher and the repetition counter must agree on every class and on
// its complement.
TEST(Match, ClassesAndComplementsAgreeInSingleAndRepeatedForm) {
  // Each row gives a class letter, one character inside the class and one outside it.
  struct Case { char letter; char in; char out; } cases[] = {
      {'m', 'a', '-'}, {'a', 'z', '1'}, {'b', '\t', 'x'}, {'c', '\x01', 'a'}, {'d', '7', 'x'},
      {'g', '!', ' '}, {'l', 'q', 'Q'}, {'p', ' ', '\x01'}, {'n', ',', 'a'}, {'s', '\n', 'a'},
      {'u', 'Q', 'q'}, {'x', 'F', 'g'}, {'w', '_', '-'},
  };
  for (const Case& c : cases) {
    std::string lower = std::string("\\") + c.letter;
    // The upper-case letter names the complement, so its accepted and refused characters are the
    // same two swapped, as the tuples below pass them.
    std::string upper = std::string("\\") + (char)toupper(c.letter);
    std::string in(1, c.in), out(1, c.out);
    for (const auto& [cls, yes, no] : {std::make_tuple(lower, in, out), std::make_tuple(upper, out, in)}) {
      // Both anchors force the pattern to account for the whole text, so a partial match cannot
      // hide a wrong answer. The single form is judged by single_matches directly from run, the
      // other two through count_run and run_repeat.
      regexp* single = must_compile("^" + cls + "$");
      regexp* star = must_compile("^" + cls + "*$");
      regexp* plus = must_compile("^" + cls + "+$");
      ASSERT_TRUE(single && star && plus);
      EXPECT_EQ(regexec(single, yes.c_str()), 1) << cls;
      EXPECT_EQ(regexec(single, no.c_str()), 0) << cls;
      EXPECT_EQ(regexec(star, (yes + yes + yes).c_str()), 1) << cls;
      // The run stops after the first character. Neither that place nor the start is the end of
      // the text, so giving characters back does not help.
      EXPECT_EQ(regexec(star, (yes + no).c_str()), 0) << cls;
      EXPECT_EQ(regexec(plus, (yes + yes).c_str()), 1) << cls;
      EXPECT_EQ(regexec(plus, (no + yes).c_str()), 0) << cls;
      EXPECT_EQ(regexec(single, ""), 0) << cls;  // never the end of the text
      EXPECT_EQ(regexec(plus, ""), 0) << cls;
      re_free_w(single);
      re_free_w(star);
      re_free_w(plus);
    }
  }
}

// Eleven groups go past the nine numbers that an opcode can carry, so groups 10 and 11 are read
// from the operand byte.
TEST(Match, GroupsPastNineAndPastNmatch) {
  regexp* re = must_compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)");
  ASSERT_TRUE(re);
  RE_MATCH m[14];
  // 77 is neither a right offset here nor the unset value -1, so it shows which pairs regexec
  // wrote.
  for (RE_MATCH& p : m) p = RE_MATCH{77, 77};
  // Thirteen pairs are offered, but groups 0 to 11 are all there are. The leading 'x' shifts the
  // offsets by one: 'j', matched by group 10, stands at 10..11.
  ASSERT_EQ(regexec(re, "xabcdefghijk", 13, m), 1);
  EXPECT_EQ(m[10].start, 10);
  EXPECT_EQ(m[10].end, 11);
  EXPECT_EQ(m[11].start, 11);
  EXPECT_EQ(m[11].end, 12);
  EXPECT_EQ(m[12].start, -1);  // asked for, but no such group
  EXPECT_EQ(m[13].start, 77);  // past nmatch: untouched

  for (RE_MATCH& p : m) p = RE_MATCH{77, 77};
  // With nmatch 11 the last pair is m[10]. Group 11 still has to match, but its span is not
  // recorded.
  ASSERT_EQ(regexec(re, "abcdefghijk", 11, m), 1);
  EXPECT_EQ(m[10].end, 10);
  EXPECT_EQ(m[11].start, 77);
  // Without an array nmatch counts for nothing: the matcher works with no pairs and only reports
  // whether there is a match.
  EXPECT_EQ(regexec(re, "abcdefghijk", 5, nullptr), 1);
  re_free_w(re);
}

// Group numbers from 128 up would turn negative if the operand byte were read as signed. As each
// group matches one 'x', group g must span g - 1 to g.
TEST(Match, GroupNumbersAbove127AreRecordedCorrectly) {
  std::string pattern, text;
  for (int i = 0; i < RE_MAX_GROUPS; i++) {
    pattern += "(x)";
    text += "x";
  }
  regexp* re = must_compile(pattern);
  ASSERT_TRUE(re);
  // One pair more than there are groups, for the whole match at index 0.
  std::vector<RE_MATCH> m(RE_MAX_GROUPS + 1);
  ASSERT_EQ(regexec(re, text.c_str(), (int)m.size(), m.data()), 1);
  for (int g : {1, 9, 10, 127, 128, 200, 255}) {
    EXPECT_EQ(m[g].start, g - 1) << g;
    EXPECT_EQ(m[g].end, g) << g;
  }
  re_free_w(re);
}

// Each refused call must return the argument error and write exactly one line, in the order of the
// calls. Overwriting the first program byte breaks the magic number that intact() compares.
TEST(Match, NullAndCorruptedArguments) {
  regexp* re = must_compile("a");
  ASSERT_TRUE(re);
  RE_MATCH m[1];
  testing::internal::CaptureStderr();
  EXPECT_EQ(regexec(nullptr, "a"), -1);
  EXPECT_EQ(regexec(re, nullptr), -1);
  EXPECT_EQ(regexec(re, "a", -1, m), -1);
  re->program[0] = 0x9b;
  EXPECT_EQ(regexec(re, "a"), -1);
  // Restored before the last match and before the expression is freed. That match shows that the
  // refused calls left the expression usable.
  re->program[0] = RE_MAGIC;
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "REGEXP ERROR: NULL argument to regexec\nREGEXP ERROR: NULL argument to regexec\n"
            "REGEXP ERROR: negative match count to regexec\nREGEXP ERROR: corrupted regexp\n");
  EXPECT_EQ(regexec(re, "a"), 1);
  re_free_w(re);
}

// Programs damaged after compilation: every node kind the matcher cannot follow is reported.
TEST(Match, DamagedProgramsAreReportedNotFollowed) {
  struct Case {
    const char* pattern;
    int at;      // program byte to change
    int value;
    const char* text;
    int rc;
    const char* log;
  } cases[] = {
      // "." is magic, ALT, ANY_CHAR, END: no first_char, so every position is tried.
      {".", 4, 50, "ab", -99, "regexp corruption"},
      {".", 6, 0, "ab", -99, "corrupted pointers"},
      // "b*c": the repetition's operand turned into a node that is not single-character; it
      // counts nothing, so the rest is still tried from the same place.
      {"b*c", 7, OP_EMPTY, "bbc", 1, "internal error: bad call of regrepeat"},
      // "a." has first_char 'a': the error of the attempt at the 'a' is still returned, not
      // mistaken for "no match".
      {"a.", 9, 50, "xab", -99, "regexp corruption"},
  };
  for (const Case& c : cases) {
    regexp* re = must_compile(c.pattern);
    ASSERT_TRUE(re);
    // Offsets follow from the layout: the magic byte is 0 and each node has a three-byte header.
    // In "." the second node starts at byte 4, so byte 4 is its opcode and byte 6 the low byte of
    // its link; a link of 0 means no next node. In "a." the literal takes bytes 4 to 8 with its
    // text and terminator, so byte 9 is the next opcode.
    re->program[c.at] = (unsigned char)c.value;
    testing::internal::CaptureStderr();
    int rc = regexec(re, c.text);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, c.rc) << c.pattern << " byte " << c.at;
    // Searches for the line instead of comparing the whole log, because the bad repetition is
    // reported once per attempt. For b*c on "bbc" that is three times, from positions 0, 1 and 2.
    EXPECT_NE(log.find(std::string("REGEXP ERROR: ") + c.log + "\n"), std::string::npos)
        << c.pattern << " byte " << c.at << ": " << log;
    re_free_w(re);
  }
}

// The pre-checks only skip attempts that could not succeed.
TEST(Match, PreChecksKeepEveryMatch) {
  struct Case { const char* pattern; const char* text; int rc; int start; int end; } cases[] = {
      {"a*bc", "xxbc", 1, 2, 4},     // must_text "bc" present
      {"a*bc", "aab", 0, -1, -1},    // must_text absent: no attempt
      {"^a*bc", "aabc", 1, 0, 4},    // anchored and must_text together
      {"^a*bc", "xaabc", 0, -1, -1},
      {"ab", "aab", 1, 1, 3},        // first_char: the second 'a' starts the match
      {"ab", "", 0, -1, -1},
      {"b?c", "xc", 1, 1, 2},        // no fact: positions are tried one by one
      {"b?$", "xy", 1, 2, 2},        // including the terminator's position
  };
  for (const Case& c : cases) {
    regexp* re = must_compile(c.pattern);
    ASSERT_TRUE(re);
    RE_MATCH m[1];
    EXPECT_EQ(regexec(re, c.text, 1, m), c.rc) << c.pattern << " / " << c.text;
    EXPECT_EQ(m[0].start, c.start) << c.pattern << " / " << c.text;
    EXPECT_EQ(m[0].end, c.end) << c.pattern << " / " << c.text;
    re_free_w(re);
  }
}

// Result code of one match with everything it wrote to stderr.
struct Limited {
  int rc;
  std::string log;
};

// Capturing starts after compilation, so log holds only the matcher's own messages.
Limited run_limited(const std::string& pattern, const std::string& text, int nmatch) {
  regexp* re = must_compile(pattern);
  if (!re) return {-1000, ""};
  // At least one element, so that data() points at real storage even for nmatch 0. The matcher
  // still gets nmatch itself and records nothing then.
  std::vector<RE_MATCH> m(nmatch > 0 ? nmatch : 1);
  testing::internal::CaptureStderr();
  int rc = regexec(re, text.c_str(), nmatch, m.data());
  std::string log = testing::internal::GetCapturedStderr();
  re_free_w(re);
  return {rc, log};
}

// Long texts through patterns that nest one backtracking point per character reach the depth
// bound and fail cleanly (this also proves the bound fits the stack under Wine).
TEST(Match, LongTextsStopAtTheDepthBoundWithoutCrashing) {
  std::string longtext;
  // Gives 100000 characters. The 'c' added below makes a match possible, so it is the bound and
  // not a mismatch that ends the call.
  for (int i = 0; i < 50000; i++) longtext += "ab";
  // nmatch matters for the depth: recorded groups add nested runs of their own, while with 0 only
  // the alternatives and repetitions nest.
  struct Case { const char* pattern; int nmatch; } cases[] = {
      {"(a|b)*c", 0}, {"(a|b)*c", 2}, {"(a*b)+c", 2}, {"(ab)*c", 2}, {"((a)(b))*c", 4},
  };
  for (const Case& c : cases) {
    Limited big = run_limited(c.pattern, longtext + "c", c.nmatch);
    EXPECT_EQ(big.rc, -2) << c.pattern;
    // Exactly one line: the error ends the whole call and is not met again from the next start
    // position.
    EXPECT_EQ(big.log, "REGEXP ERROR: match nesting too deep\n") << c.pattern;
    // The same pattern on 200 pairs must match without a message, so the bound leaves room for
    // ordinary texts.
    Limited small = run_limited(c.pattern, longtext.substr(0, 400) + "c", c.nmatch);
    EXPECT_EQ(small.rc, 1) << c.pattern;
    EXPECT_EQ(small.log, "") << c.pattern;
  }
}

TEST(Match, ExponentialBacktrackingStopsAtTheWorkLimit) {
  auto t0 = std::chrono::steady_clock::now();
  // Forty 'a' can be cut into consecutive runs in 2^39 ways, and each fails at the 'c'. The 'b' at
  // the end keeps a search for required text from answering 0 before any attempt; the space before
  // it prevents a real match.
  Limited r = run_limited("(a+)+b", std::string(40, 'a') + "c b", 0);
  EXPECT_EQ(r.rc, -2);
  EXPECT_EQ(r.log, "REGEXP ERROR: match too complex\n");
  // Here the anchor allows a single attempt, so the work comes from one position alone: 60 'a'
  // split into ones and twos in about 2.5 trillion ways. Only the code is checked, and the depth
  // bound returns the same one.
  r = run_limited("^(a|aa)*$", std::string(60, 'a') + "c", 0);
  EXPECT_EQ(r.rc, -2);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(seconds, 60.0);  // a hang guard, not a performance measure
  // The same shape on a text it can match stays well inside the limit.
  r = run_limited("(a+)+b", std::string(40, 'a') + "b", 2);
  EXPECT_EQ(r.rc, 1);
}

// regexec takes the expression as const and keeps its working state in a local Matcher and the
// caller's pairs, so threads can share one expression without a lock.
TEST(Match, CompiledExpressionIsSharedAcrossThreads) {
  regexp* re = must_compile("^([a-z]+)_(\\d+)\\.out$");
  ASSERT_TRUE(re);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while the threads run. wrong may be
    // captured by reference, as the threads are joined before it goes out of scope.
    threads.emplace_back([re, t, &wrong] {
      for (int i = 0; i < 2000; i++) {
        // The length of the name part varies from 1 to 7 between rounds and threads, so spans
        // mixed up between threads would show. For t = 1 and i = 8 the name is "qqq_8.out": group
        // 1 ends at 3 and group 2 at 9 - 4 = 5.
        std::string name = std::string(1 + (i + t) % 7, 'q') + "_" + std::to_string(i) + ".out";
        RE_MATCH m[3];
        if (regexec(re, name.c_str(), 3, m) != 1 || m[1].end != 1 + (i + t) % 7 ||
            m[2].end != (int)name.size() - 4) {
          // Failures are counted here and checked once in the main thread.
          wrong++;
        }
      }
    });
  }
  // All threads must be done before the count is read and the expression freed.
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  re_free_w(re);
}

// Random patterns over the syntax shared with ECMAScript must give the same leftmost match
// (start and length) as std::regex, and a compiled program must never report corruption.
TEST(Match, AgreesWithStdRegexOnRandomPatterns) {
  const char* tokens[] = {"a", "b", "c", ".", "[ab]", "[^a]", "[b-c]", "(", ")", "|", "*", "+", "?", "^", "$"};
  // The fixed seed gives the same patterns and texts in each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  int compared = 0;
  for (int round = 0; round < 3000; round++) {
    std::string pattern;
    int len = 1 + (int)(rng() % 9);
    // Whole tokens are joined, so sets are well formed, while parentheses and quantifiers can
    // still land in invalid places.
    for (int i = 0; i < len; i++) pattern += tokens[rng() % (sizeof tokens / sizeof *tokens)];
    regexp* re = nullptr;
    testing::internal::CaptureStderr();
    int rc = re_comp_w(&re, pattern.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    if (rc != 0) {
      // Only the codes for parentheses, quantifiers and brackets are accepted, each with exactly
      // one line of output.
      EXPECT_TRUE(rc == -4 || rc == -7 || rc == -6) << pattern << " " << rc;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << pattern;
      continue;
    }
    std::regex ecma;
    try {
      ecma = std::regex(pattern, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      // A pattern that only std::regex rejects has no reference result, so it is released and
      // skipped.
      re_free_w(re);
      continue;
    }
    for (int k = 0; k < 6; k++) {
      std::string text;
      int tlen = (int)(rng() % 9);
      for (int i = 0; i < tlen; i++) text += "abc"[rng() % 3];
      RE_MATCH m[1];
      int r = regexec(re, text.c_str(), 1, m);
      std::smatch sm;
      bool found = std::regex_search(text, sm, ecma);
      // An error code from regexec fails here as well, since only 0 and 1 can equal the expected
      // value.
      ASSERT_EQ(r, found ? 1 : 0) << pattern << " / " << text;
      if (found) {
        // Only the whole match is compared; the spans of groups are left out of this test.
        EXPECT_EQ(m[0].start, (int)sm.position(0)) << pattern << " / " << text;
        EXPECT_EQ(m[0].end - m[0].start, (int)sm.length(0)) << pattern << " / " << text;
      }
      compared++;
    }
    re_free_w(re);
  }
  // Guards against a test that passes because almost nothing was compared. At six texts per
  // pattern, more than 500 patterns must have been accepted by both sides.
  EXPECT_GT(compared, 3000);
}

}  // namespace

namespace {

// Arbitrary patterns over every special character: the compiler gives a syntax code (one
// message) or a program, and every program runs to 0 or 1 with spans inside the text.
TEST(Match, RandomPatternsNeverCorruptAndSpansStayInsideTheText) {
  const char alphabet[] = "ab-^$.[]()|?+*\\<>dDwW&01";
  std::mt19937 rng(777);
  int programs = 0;
  for (int round = 0; round < 5000; round++) {
    std::string pattern;
    int len = (int)(rng() % 16);
    // The - 1 leaves out the terminator of the string, which would cut the pattern short. A length
    // of 0 is possible, so the empty pattern is tried too.
    for (int i = 0; i < len; i++) pattern += alphabet[rng() % (sizeof alphabet - 1)];
    regexp* re = nullptr;
    testing::internal::CaptureStderr();
    int rc = re_comp_w(&re, pattern.c_str());
    std::string log = testing::internal::GetCapturedStderr();
    if (rc != 0) {
      // Any of the five syntax codes may come up here, as ranges and escapes are also built at
      // random. Argument, size, memory and internal errors would fail the test.
      EXPECT_TRUE(rc == -4 || rc == -5 || rc == -6 || rc == -7 || rc == -8) << pattern << " " << rc;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << pattern;
      continue;
    }
    EXPECT_EQ(log, "") << pattern;
    programs++;
    for (int k = 0; k < 4; k++) {
      std::string text;
      int tlen = (int)(rng() % 12);
      for (int i = 0; i < tlen; i++) text += "ab-_1 ]"[rng() % 7];
      // One pair more than the expression has groups. The check below covers it too, and it must
      // stay unset.
      std::vector<RE_MATCH> m(re->group_count + 1);
      int r = regexec(re, text.c_str(), (int)m.size(), m.data());
      ASSERT_TRUE(r == 0 || r == 1) << pattern << " / " << text << " " << r;
      if (r == 0) continue;
      for (size_t g = 0; g < m.size(); g++) {
        bool unset = m[g].start == -1 && m[g].end == -1;
        bool inside = m[g].start >= 0 && m[g].start <= m[g].end && m[g].end <= tlen;
        // Group 0 must have a span after a match. Other groups may have taken no part, but then
        // both ends are -1; one end set alone is a failure.
        EXPECT_TRUE(g == 0 ? inside : unset || inside) << pattern << " / " << text << " group " << g;
      }
      char* out = nullptr;
      // regsub runs the match again by itself, so it must find one too. The template uses the
      // whole match, group 1, which may not exist, and an escaped backslash.
      EXPECT_EQ(regsub(re, text.c_str(), "<&\\1\\\\>", &out), 1) << pattern;
      free(out);
    }
    re_free_w(re);
  }
  // Makes sure that enough random patterns compiled for the checks above to mean something.
  EXPECT_GT(programs, 500);
}

}  // namespace
