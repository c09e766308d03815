#include "regex/regexp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A marker that is compared but not dereferenced. Finding it in place shows that a failed compile
// wrote nothing to out, which a null start could not tell from a stored null.
regexp* const UNTOUCHED = reinterpret_cast<regexp*>(0x1234);

struct Outcome {
  int rc;
  regexp* re;
  std::string log;
  std::string why;  // the text handed back, "(none)" when none was
};

// Compiles once without and once with the text asked for: both must give the same code.
Outcome compile(const char* pattern) {
  testing::internal::CaptureStderr();
  regexp* re = UNTOUCHED;
  int rc = re_comp_w(&re, pattern);
  Outcome o{rc, re, testing::internal::GetCapturedStderr(), "(none)"};
  testing::internal::CaptureStderr();
  regexp* again = UNTOUCHED;
  const char* why = nullptr;
  EXPECT_EQ(re_comp_w(&again, pattern, &why), rc) << pattern;
  testing::internal::GetCapturedStderr();
  if (why) o.why = why;
  if (again != UNTOUCHED) re_free_w(again);
  return o;
}

std::vector<int> program_bytes(const regexp* re, size_t n) {
  return std::vector<int>(re->program, re->program + n);
}

TEST(Compile, MalformedPatternsAreRefusedWithCodeAndOneMessage) {
  struct Case { const char* pattern; int code; const char* message; } cases[] = {
      {"abc\\", -8, "trailing \\"},
      {"(a", -4, "unterminated ()"},
      {"((a)", -4, "unterminated ()"},
      {"a(b|c", -4, "unterminated ()"},
      {"a)", -4, "unmatched ()"},
      {"(a))", -4, "unmatched ()"},
      {")", -4, "unmatched ()"},
      {"**", -7, "?+* follows nothing"},
      {"?", -7, "?+* follows nothing"},
      {"a|+b", -7, "?+* follows nothing"},
      {"(*a)", -7, "?+* follows nothing"},
      {"a**", -7, "nested *?+"},
      {"a+?", -7, "nested *?+"},
      {"(ab)?*", -7, "nested *?+"},
      {"(a*)*", -7, "*+ operand could be empty"},
      {"(a|)+", -7, "*+ operand could be empty"},
      {"()*", -7, "*+ operand could be empty"},
      {"^*", -7, "*+ operand could be empty"},
      {"\\<+", -7, "*+ operand could be empty"},
      {"(a?b?)+", -7, "*+ operand could be empty"},
      {"[c-a]", -5, "invalid [] range"},
      {"x[a-cz-y]", -5, "invalid [] range"},
      {"[abc", -6, "unmatched []"},
      {"[]", -6, "unmatched []"},
      {"[^]", -6, "unmatched []"},
      {"[a-", -6, "unmatched []"},
      {"(a[)", -6, "unmatched []"},
  };
  for (const Case& c : cases) {
    Outcome o = compile(c.pattern);
    EXPECT_EQ(o.rc, c.code) << c.pattern;
    EXPECT_EQ(o.re, UNTOUCHED) << c.pattern;
    EXPECT_EQ(o.log, std::string("REGEXP ERROR: ") + c.message + "\n") << c.pattern;
    EXPECT_EQ(o.why, c.message) << c.pattern;
  }
}

TEST(Compile, NullArgumentsAreRefused) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_comp_w(nullptr, "a"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "REGEXP ERROR: Invalid out regexp pointer\n");
  Outcome o = compile(nullptr);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.re, UNTOUCHED);
  EXPECT_EQ(o.log, "REGEXP ERROR: Invalid expression\n");
  EXPECT_EQ(o.why, "Invalid expression");
}

TEST(Compile, ProgramSizeLimitCountsTheMagicByte) {
  // One literal of n characters takes magic 1 + alternative 3 + literal n + 4 + end 3 bytes.
  std::string fits(RE_MAX_PROGRAM - 11, 'q');
  Outcome ok = compile(fits.c_str());
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(regexec(ok.re, fits.c_str()), 1);
  re_free_w(ok.re);

  std::string over = fits + "q";
  Outcome big = compile(over.c_str());
  EXPECT_EQ(big.rc, -2);
  EXPECT_EQ(big.re, UNTOUCHED);
  EXPECT_EQ(big.log, "REGEXP ERROR: regexp too big\n");
  EXPECT_EQ(big.why, "regexp too big");

  // A syntax error found while sizing wins over the size.
  std::string bad = over + "(";
  EXPECT_EQ(compile(bad.c_str()).rc, -4);
}

TEST(Compile, GroupCountIsBoundedByTheOperandByte) {
  std::string flat, nested;
  for (int i = 0; i < RE_MAX_GROUPS; i++) flat += "()";
  for (int i = 0; i < RE_MAX_GROUPS; i++) nested += "(";
  nested += "z";
  for (int i = 0; i < RE_MAX_GROUPS; i++) nested += ")";
  for (const std::string& p : {flat, nested}) {
    Outcome o = compile(p.c_str());
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(re_nsubexp(o.re), RE_MAX_GROUPS + 1);
    re_free_w(o.re);
  }
  Outcome over = compile((flat + "()").c_str());
  EXPECT_EQ(over.rc, -99);
  EXPECT_EQ(over.re, UNTOUCHED);
  EXPECT_EQ(over.log, "REGEXP ERROR: Too many ()\n");
  EXPECT_EQ(over.why, "Too many ()");
  Outcome deep = compile(("(" + nested + ")").c_str());
  EXPECT_EQ(deep.rc, -99);
}

TEST(Compile, NodeLayoutOfSimplePrograms) {
  // Links are distances from the node's own first byte. In "a" the alternative at offset 1 links 8
  // ahead and the literal at 4 links 5 ahead, both reaching OP_END at 9. In b*c the repeated
  // literal keeps link 0, because the chain runs through the repeat node in front of it.
  struct Case { const char* pattern; std::vector<int> bytes; } cases[] = {
      // magic, ALT -> END, LITERAL "a" -> END, END
      {"a", {156, 6, 0, 8, 8, 0, 5, 'a', 0, 0, 0, 0}},
      // ALT, OPEN1 -> ALT, ALT -> CLOSE1, LITERAL "x" -> CLOSE1, CLOSE1 -> END, END
      {"(x)", {156, 6, 0, 17, 21, 0, 3, 6, 0, 8, 8, 0, 5, 'x', 0, 31, 0, 3, 0, 0, 0}},
      // ALT, REPEAT0 over LITERAL "b" -> LITERAL "c", END
      {"b*c", {156, 6, 0, 16, 10, 0, 8, 8, 0, 0, 'b', 0, 8, 0, 5, 'c', 0, 0, 0, 0}},
      // ALT, CHAR_CLASS digit -> IN_SET "xyz" (from a range) -> END
      {"\\d[x-z]", {156, 6, 0, 14, 12, 0, 4, 4, 4, 0, 7, 'x', 'y', 'z', 0, 0, 0, 0}},
      // alternatives: ALT -> ALT, both operands end at END
      {"a|b", {156, 6, 0, 8, 8, 0, 13, 'a', 0, 6, 0, 8, 8, 0, 5, 'b', 0, 0, 0, 0}},
      // the complement of the word class has the high bit set
      {"\\W", {156, 6, 0, 7, 12, 0, 4, 12 | 0x80, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Outcome o = compile(c.pattern);
    ASSERT_EQ(o.rc, 0) << c.pattern;
    EXPECT_EQ(program_bytes(o.re, c.bytes.size()), c.bytes) << c.pattern;
    re_free_w(o.re);
  }
}

TEST(Compile, LongLinksUseTheHighByte) {
  std::string lit(300, 'k');
  Outcome o = compile(lit.c_str());
  ASSERT_EQ(o.rc, 0);
  // ALT -> END skips 3 + 300 + 4 = 307 bytes: high byte 1, low byte 51.
  EXPECT_EQ(program_bytes(o.re, 4), (std::vector<int>{156, 6, 1, 51}));
  re_free_w(o.re);

  // The long literal takes 304 bytes and must also skip the 8 of the other alternative, so its
  // link is 312; that and the 307 between the alternatives both need the high byte.
  std::string pattern = "x(" + lit + "|b)y";
  o = compile(pattern.c_str());
  ASSERT_EQ(o.rc, 0);
  RE_MATCH m[2];
  std::string text = "--x" + lit + "y";
  ASSERT_EQ(regexec(o.re, text.c_str(), 2, m), 1);
  EXPECT_EQ(m[0].start, 2);
  // Two dashes, then x, 300 letters and y: 2 + 302 = 304.
  EXPECT_EQ(m[0].end, 304);
  EXPECT_EQ(m[1].start, 3);
  EXPECT_EQ(regexec(o.re, "xby", 2, m), 1);
  EXPECT_EQ(m[1].start, 1);
  EXPECT_EQ(m[1].end, 2);
  re_free_w(o.re);
}

TEST(Compile, OptimisationFacts) {
  // A fixed start such as out\.txt leaves must null although the pattern contains literals. In
  // a*bcd*ef the run bcd is cut to bc before d*, so bc ties with ef.
  struct Case { const char* pattern; char first; char anchored; const char* must; } cases[] = {
      {"out", 'o', 0, nullptr},
      {"out\\.txt", 'o', 0, nullptr},
      {"^out", 0, 1, nullptr},
      {"ab?c", 'a', 0, nullptr},
      {"a|b", 0, 0, nullptr},
      {"^a|b", 0, 0, nullptr},
      {"x*", 0, 0, nullptr},
      {".*xyz.*ab", 0, 0, "xyz"},
      {"a*bcd*ef", 0, 0, "ef"},      // equal lengths: the later one
      {"(a|b)*cd", 0, 0, "cd"},
      {"\\d+_result", 0, 0, "_result"},
      {"(b|c)?long(xxxxxxxx)s", 0, 0, "long"},
      {"[a-z]+(abcdef|g)hi", 0, 0, "hi"},  // literals inside groups are not required
  };
  for (const Case& c : cases) {
    Outcome o = compile(c.pattern);
    ASSERT_EQ(o.rc, 0) << c.pattern;
    EXPECT_EQ(o.re->first_char, c.first) << c.pattern;
    EXPECT_EQ(o.re->anchored, c.anchored) << c.pattern;
    if (c.must) {
      ASSERT_NE(o.re->must_text, nullptr) << c.pattern;
      EXPECT_STREQ(o.re->must_text, c.must) << c.pattern;
      EXPECT_EQ(o.re->must_len, (int)strlen(c.must)) << c.pattern;
      // It points into the program, not at the pattern.
      EXPECT_GT(o.re->must_text, (const char*)o.re->program);
    } else {
      EXPECT_EQ(o.re->must_text, nullptr) << c.pattern;
    }
    re_free_w(o.re);
  }
}

TEST(Compile, GroupCountAndCorruption) {
  Outcome o = compile("(a)(b(c))|d");
  ASSERT_EQ(o.rc, 0);
  EXPECT_EQ(re_nsubexp(o.re), 4);
  // Overwrites the magic byte. Freeing still works afterwards, as re_free_w does not look at the
  // contents.
  o.re->program[0] = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(re_nsubexp(o.re), -1);
  EXPECT_EQ(re_nsubexp(nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "REGEXP ERROR: corrupted regexp\nREGEXP ERROR: NULL argument to re_nsubexp\n");
  re_free_w(o.re);
  re_free_w(nullptr);
}

TEST(Compile, EmptyPatternsAndAlternativesCompile) {
  // These patterns can match without consuming a character, so "xyz" must give 1 although it holds
  // neither a nor b; $ does so at the end of the text.
  for (const char* p : {"", "|", "a||b", "()", "(|a)", "^", "$", "\\>", "a?", "(a*)"}) {
    Outcome o = compile(p);
    EXPECT_EQ(o.rc, 0) << p;
    EXPECT_EQ(o.log, "") << p;
    if (o.rc == 0) {
      EXPECT_EQ(regexec(o.re, "xyz"), 1) << p;
      re_free_w(o.re);
    }
  }
}

}  // namespace
