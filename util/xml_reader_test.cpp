/*
 * Checks the pull reader, the character sources under it and the substring finders against small
 * documents written into the tests. Most tests run a table of cases: a document is wrapped in a
 * DOC or written out by the FileDoc fixture, the reader is moved onto an item, one reading method
 * is called, and its result, its output value and often the next item are compared. Checking the
 * next item matters because the methods share one position in the source, so a call that reads too
 * much or too little shows up there. Buffers pre-filled with 'Z' reveal writes past the length a
 * call was given.
 */
#include "util/xml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/error_codes.h"
#include "util/mfile.h"
#include "util/test_dir.h"

namespace fs = std::filesystem;

namespace {

// One in-memory document and a reader over it.
struct DOC {
  // Owns the bytes that src reads through a plain pointer, so it must outlive src and stay
  // unmodified while the reader is in use.
  std::string text;
  CHAR_SOURCE src;
  // Keeps the address of this object's src. A copied DOC would have a reader still pointing into
  // the original, so the tests build each one in place.
  XML_READER xp{&src};
  explicit DOC(std::string t) : text(std::move(t)) { src.attach_text(text.c_str()); }
  // next_tag, which must succeed, positioned on the given item
  void at(const char* item) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // statement.
    ASSERT_FALSE(xp.next_tag()) << "expected " << item;
    ASSERT_STREQ(xp.parsed_tag, item);
  }
  // in_text moves forward as characters are taken, so this is exactly what is still unread.
  std::string rest() { return std::string(src.in_text); }
};

// Items as next_tag delivers them: "<name" for tags, the text otherwise; stops at failure.
std::vector<std::string> items(const std::string& text) {
  DOC d(text);
  std::vector<std::string> out;
  while (!d.xp.next_tag()) out.push_back((d.xp.is_tag ? "<" : "") + std::string(d.xp.parsed_tag));
  return out;
}

// Gives a test one real file in its own directory. The stream belongs to the fixture: tests pass f
// on but do not close it, and a second open_with in one test would lose the first stream.
class FileDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_test_dir("xml_reader_test_");
  }
  void TearDown() override {
    // f is still null when the test opened nothing, and fclose must not be given null. The stream
    // is closed before its directory is removed.
    if (f) fclose(f);
    remove_test_dir(dir);
  }
  FILE* open_with(const std::string& content) {
    std::string p = (dir / "doc.xml").string();
    { std::ofstream(p, std::ios::binary) << content; }
    // Binary mode on both the write and the read keeps newlines and zero bytes as given. The
    // writing stream is a temporary that has been flushed and closed by now, so the content is
    // complete.
    f = fopen(p.c_str(), "rb");
    return f;
  }
  fs::path dir;
  FILE* f = nullptr;
};

using V = std::vector<std::string>;

}  // namespace

// ---- CHAR_SOURCE

TEST(CharSource, TextReadsBytesAndStopsOnlyAtNul) {
  // Bytes above 127 are the point here: a 0xFF returned as a signed char would be -1 and look like
  // the end of the input.
  std::string t = "a\xFF\x80";
  CHAR_SOURCE s;
  s.attach_text(t.c_str());
  EXPECT_EQ(s.unget_char('z'), 'z');  // nothing before the start to step back to
  EXPECT_EQ(s.get_char(), 'a');
  EXPECT_EQ(s.get_char(), 0xFF);
  s.unget_char(0xFF);
  EXPECT_EQ(s.get_char(), 0xFF);
  EXPECT_EQ(s.get_char(), 0x80);
  EXPECT_EQ(s.get_char(), -1);
  EXPECT_EQ(s.get_char(), -1);
  // With nothing attached, a source behaves like an empty one.
  CHAR_SOURCE none;
  EXPECT_EQ(none.get_char(), -1);
}

TEST(CharSource, ReadLineOverTextBehavesLikeFgets) {
  // A length of 8 leaves room for 7 characters and the terminator, so the 20 x's and their newline
  // arrive as 7, 7, and 6 plus the newline.
  std::string t = "one\n" + std::string(20, 'x') + "\nlast";
  CHAR_SOURCE s;
  s.attach_text(t.c_str());
  char buf[8];
  memset(buf, 'Z', sizeof buf);
  std::vector<std::string> lines;
  while (s.read_line(buf, 8)) lines.push_back(buf);
  EXPECT_EQ(lines, (V{"one\n", "xxxxxxx", "xxxxxxx", "xxxxxx\n", "last"}));
  // Length 0 has no room even for a terminator, so null is returned here although it does not mean
  // the end of the input.
  EXPECT_EQ(s.read_line(buf, 0), nullptr);
}

TEST(CharSource, PrintfIntoABufferIsCutAndStaysTerminated) {
  char buf[16];
  memset(buf, 'Z', sizeof buf);
  CHAR_SOURCE s;
  // Of the 10 bytes one is kept for the terminator. "abc" and "12345" use 8 of the remaining 9, so
  // only the "w" of "wxyz" fits and later output is dropped.
  s.attach_buffer(buf, 10);
  EXPECT_STREQ(buf, "");
  s.printf("%s", "abc");
  s.printf("%d", 12345);
  EXPECT_STREQ(buf, "abc12345");
  s.printf("%s", "wxyz");
  EXPECT_STREQ(buf, "abc12345w");
  s.printf("more");
  EXPECT_STREQ(buf, "abc12345w");
  for (int i = 10; i < 16; i++) EXPECT_EQ(buf[i], 'Z');
}

TEST(CharSource, PrintfPrefersTheMfile) {
  MFILE m;
  char buf[16];
  CHAR_SOURCE s;
  s.attach_buffer(buf, sizeof buf);
  // With both outputs attached the text goes to the MFILE alone. The buffer holds just the empty
  // string that attach_buffer put there.
  s.attach_mfile(&m);
  s.printf("<a>%d</a>", 5);
  EXPECT_STREQ(m.text(), "<a>5</a>");
  EXPECT_STREQ(buf, "");
}

// ---- items

TEST(XmlReader, DeliversTagsTextsAndEmptyElements) {
  struct Case { const char* doc; V want; } cases[] = {
      {"<a x=\"1\">  hello  world\n </a><b/><c />", {"<a", "hello  world", "</a", "<b/", "<c/"}},
      {"\n\t<root>\r\n<v>a > b</v></root>\n", {"<root", "<v", "a > b", "</v", "</root"}},
      {"<a href=\"http://h/p\">", {"<a///"}},
      {"<a t=\"x>y\">z</a>", {"<a", "y\">z", "</a"}},
      {"<![CDATA[ a<b>&amp; ]]>", {"a<b>&amp;"}},
      {"<![CDATA[x]]y]>z]]>", {"x]]y]>z"}},
      {"<a><!-- one -- two ---><!----><b>", {"<a", "<b"}},
      {"<a>\xFF\xFE</a>", {"<a", "\xFF\xFE", "</a"}},
      {"<>", {"<"}},
      {"", {}},
      {"   \n ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(items(c.doc), c.want) << c.doc;
}

TEST(XmlReader, AttributesKeepTheirTextAfterTheFirstBlank) {
  DOC d("<venue name=\"home\"  id=\"2\"><x a=\"0123456789\">");
  char attrs[64];
  ASSERT_FALSE(d.xp.next_tag(attrs, sizeof attrs));
  EXPECT_STREQ(d.xp.parsed_tag, "venue");
  EXPECT_STREQ(attrs, "name=\"home\"  id=\"2\"");
  char small[8];
  memset(small, 'Z', sizeof small);
  // Limit 6 means 5 characters plus the terminator: a, =, the quote, 0 and 1. The array is larger
  // than the limit so that small[6] can show a write beyond it.
  ASSERT_FALSE(d.xp.next_tag(small, 6));  // too long: cut silently, tag still read
  EXPECT_STREQ(d.xp.parsed_tag, "x");
  EXPECT_STREQ(small, "a=\"01");
  EXPECT_EQ(small[6], 'Z');
  // The first blank ends the name and the following ones count as attribute text, so five of them
  // fill the buffer and the rest are dropped.
  DOC blanks("<y" + std::string(40, ' ') + "z>");
  memset(small, 'Z', sizeof small);
  ASSERT_FALSE(blanks.xp.next_tag(small, 6));
  EXPECT_STREQ(blanks.xp.parsed_tag, "y");
  EXPECT_STREQ(small, "     ");
  EXPECT_EQ(small[6], 'Z');
}

TEST(XmlReader, UnfinishedInputEndsTheLoop) {
  // At most one item can come out, the "a" before the unfinished text. Each failure must also
  // leave the source at its end, so a caller's loop cannot start again in the middle of a broken
  // item. "-- >" does not close a comment because of the blank.
  for (const char* doc : {"<abc", "<", "<a x=\"1\"", "<!-- never closed", "<!-- -- >",
                          "<![CDATA[ open", "<a>text without end", "<![CDATA[x]]"}) {
    DOC d(doc);
    int n = 0;
    while (!d.xp.next_tag()) n++;
    EXPECT_LE(n, 1) << doc;
    EXPECT_EQ(d.xp.source->get_char(), -1) << doc;
  }
}

TEST(XmlReader, TagLengthLimits) {
  // The reader's 4096-byte buffers hold 4095 characters and a terminator, so 4095 is read and 4096
  // fails. What reaches parsed_tag is cut further: a name of 300 shows up as its first 246
  // characters.
  struct Case { size_t len; bool ok; } cases[] = {{246, true}, {300, true}, {4095, true},
                                                  {4096, false}, {20000, false}};
  for (const Case& c : cases) {
    DOC d("<" + std::string(c.len, 't') + ">");
    EXPECT_EQ(d.xp.next_tag(), !c.ok) << c.len;
    if (c.ok) {
      EXPECT_EQ(strlen(d.xp.parsed_tag), std::min<size_t>(c.len, 246)) << c.len;
    }
  }
}

TEST(XmlReader, TextLengthLimits) {
  // Text has the same 4095 limit and the same cut to 246. The cut affects only the delivered copy:
  // the whole text was consumed, so "/a" comes next.
  DOC fits("<a>" + std::string(4095, 'x') + "</a>");
  fits.at("a");
  fits.at(std::string(246, 'x').c_str());
  fits.at("/a");
  DOC over("<a>" + std::string(4096, 'x') + "</a>");
  over.at("a");
  EXPECT_TRUE(over.xp.next_tag());
}

TEST(XmlReader, CdataLongerThanItsRoomFails) {
  DOC ok("<![CDATA[" + std::string(4000, 'c') + "]]><a>");
  EXPECT_FALSE(ok.xp.next_tag());
  // CDATA counts as text, so markup inside it is not mistaken for a tag.
  EXPECT_FALSE(ok.xp.is_tag);
  ok.at("a");
  DOC over("<![CDATA[" + std::string(5000, 'c') + "]]><a>");
  EXPECT_TRUE(over.xp.next_tag());
}

TEST(XmlReader, TinyBuffersNeverOverflow) {
  for (const char* doc : {"text", "<tag>", "<![CDATA[x]]>", "<!-- c --><t>", "<a b=\"c\">"}) {
    // Tries each small length on each kind of item, so the terminator has to fit at every possible
    // cutting point. Bytes from len upward must stay 'Z'. At length 0 nothing may be written, not
    // even a terminator, which is why strlen is used only for the other lengths.
    for (int len = 0; len < 12; len++) {
      DOC d(doc);
      char buf[16], attrs[4];
      memset(buf, 'Z', sizeof buf);
      memset(attrs, 'Z', sizeof attrs);
      XML_ITEM item = d.xp.scan_item(buf, len, attrs, 2);
      for (int i = len; i < 16; i++) EXPECT_EQ(buf[i], 'Z') << doc << " len " << len;
      EXPECT_EQ(attrs[2], 'Z');
      if (len == 0) {
        EXPECT_EQ(item, XML_OVERFLOW);
      } else {
        EXPECT_LT(strlen(buf), (size_t)len) << doc << " len " << len;
      }
    }
  }
}

TEST_F(FileDoc, NulInAFileEndsTheDocument) {
  // The explicit count of 12 is needed because the std::string constructor would otherwise stop at
  // the zero byte. The reader does stop there: "ab" is not followed by a '<', so it is an
  // unfinished text and next_tag fails.
  ASSERT_NE(open_with(std::string("<a>ab\0cd</a>", 12)), nullptr);
  CHAR_SOURCE src;
  src.attach_file(f);
  XML_READER xp(&src);
  ASSERT_FALSE(xp.next_tag());
  EXPECT_STREQ(xp.parsed_tag, "a");
  EXPECT_TRUE(xp.next_tag());
}

TEST_F(FileDoc, FileSourceReadsLikeText) {
  ASSERT_NE(open_with("<?xml version=\"1.0\"?>\n<job_desc>\n<n>0x1F</n>\n</job_desc>\n"), nullptr);
  CHAR_SOURCE src;
  src.attach_file(f);
  XML_READER xp(&src);
  // Mind the opposite senses: expect_root returns true on success, next_tag returns true on
  // failure.
  ASSERT_TRUE(xp.expect_root("job_desc"));
  ASSERT_FALSE(xp.next_tag());
  int n = 0;
  EXPECT_TRUE(xp.read_int("n", n));
  EXPECT_EQ(n, 31);
  ASSERT_FALSE(xp.next_tag());
  EXPECT_TRUE(xp.tag_is("/job_desc"));
}

// ---- expect_root

TEST(XmlReader, ExpectRoot) {
  // One XML declaration may come before the root, with blanks around it. A second declaration, any
  // text, a longer name or the empty form "<job_desc/>" is refused.
  struct Case { std::string doc; bool ok; } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<job_desc>", true},
      {"<job_desc>", true},
      {"  <job_desc attr=\"1\">", true},
      {"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><job_desc>", false},
      {"<?xml version=\"1.0\"?>text<job_desc>", false},
      {"text<job_desc>", false},
      {"<job_desc_x>", false},
      {"<job_desc/>", false},
      {"", false},
      {"<" + std::string(300, 'j') + ">", false},
  };
  for (const Case& c : cases) {
    DOC d(c.doc);
    EXPECT_EQ(d.xp.expect_root("job_desc"), c.ok) << c.doc;
  }
}

// ---- typed readers

TEST(XmlReader, ReadInt) {
  // The number's prefix picks its base: 0x1F is 31 and 010 is octal 8. An empty element reads as
  // 0. Values that do not fit an int are refused, not cut: 4294967296 is 2 to the power 32 and its
  // low 32 bits would pass for 0.
  struct Case { const char* doc; bool ok; int value; } cases[] = {
      {"<x>\n   12 \n </x>", true, 12},
      {"<x>0x1F</x>", true, 31},
      {"<x>010</x>", true, 8},
      {"<x>-2147483648</x>", true, -2147483647 - 1},
      {"<x></x>", true, 0},
      {"<x>12x</x>", false, 0},
      {"<x>4294967296</x>", false, 0},
      {"<x>99999999999999999999999</x>", false, 0},
      {"<x>1 2</x>", false, 0},
      {"<x>12</y>", false, 0},
      {"<x>12<y/></x>", false, 0},
      {"<x><y></x>", false, 0},
      {"<x>12", false, 0},
      {"<x>", false, 0},
  };
  for (const Case& c : cases) {
    DOC d(c.doc);
    d.at("x");
    // A value that none of the cases produces, so a refused read that still wrote to its output
    // would be noticed.
    int v = 777;
    EXPECT_EQ(d.xp.read_int("x", v), c.ok) << c.doc;
    EXPECT_EQ(v, c.ok ? c.value : 777) << c.doc;
  }
}

TEST(XmlReader, ReadDoubleAndUint64) {
  // "inf" is accepted as written, whereas 1e999 is refused because it overflows a double.
  struct Case { const char* doc; bool ok; double value; } doubles[] = {
      {"<d> 1.5e3 </d>", true, 1500}, {"<d></d>", true, 0},  {"<d>inf</d>", true, INFINITY},
      {"<d>1e999</d>", false, 0},     {"<d>1.5.</d>", false, 0}, {"<d/>", false, 0},
  };
  for (const Case& c : doubles) {
    DOC d(c.doc);
    ASSERT_FALSE(d.xp.next_tag());
    double v = -1;
    EXPECT_EQ(d.xp.read_double("d", v), c.ok) << c.doc;
    EXPECT_EQ(v, c.ok ? c.value : -1) << c.doc;
  }
  // The largest 64-bit value is accepted and the number one above it is refused, so an overflow
  // cannot pass as the maximum.
  struct UCase { const char* doc; bool ok; uint64_t value; } u64s[] = {
      {"<u>18446744073709551615</u>", true, UINT64_MAX},
      {"<u>0x10</u>", true, 16},
      {"<u></u>", true, 0},
      {"<u>18446744073709551616</u>", false, 0},
      {"<u>5k</u>", false, 0},
  };
  for (const UCase& c : u64s) {
    DOC d(c.doc);
    d.at("u");
    uint64_t v = 3;
    EXPECT_EQ(d.xp.read_uint64("u", v), c.ok) << c.doc;
    EXPECT_EQ(v, c.ok ? c.value : 3) << c.doc;
  }
}

TEST(XmlReader, ReadBool) {
  // The empty form means true whatever its attributes say, even flag="0". With content, any
  // nonzero number is true, so 0x10 is too. Unlike read_int, an element with no content is
  // refused.
  struct Case { const char* doc; bool ok; bool value; } cases[] = {
      {"<b/>", true, true},         {"<b />", true, true},       {"<b flag=\"0\"/>", true, true},
      {"<b>1</b>", true, true},     {"<b>0</b>", true, false},   {"<b> 0x10 </b>", true, true},
      {"<b></b>", false, false},    {"<b>yes</b>", false, false}, {"<b>1</c>", false, false},
      {"<b>1", false, false},
  };
  // Runs the table from both starting values. With one alone, a refused read that set the output
  // to that same value would go unnoticed.
  for (const bool start : {false, true}) {
    for (const Case& c : cases) {
      DOC d(c.doc);
      ASSERT_FALSE(d.xp.next_tag());
      bool v = start;
      EXPECT_EQ(d.xp.read_bool("b", v), c.ok) << c.doc;
      EXPECT_EQ(v, c.ok ? c.value : start) << c.doc;
    }
  }
}

TEST(XmlReader, ReadStr) {
  // Entities are decoded once, so "&amp;lt;" becomes "&lt;" and not "<", and "&#233;" becomes the
  // single byte E9. CDATA keeps its entities as written. Both empty forms give an empty string.
  struct Case { const char* doc; bool ok; const char* value; } cases[] = {
      {"<s> &lt;b&gt; </s>", true, "<b>"},
      {"<s><![CDATA[&lt;b&gt;]]></s>", true, "&lt;b&gt;"},
      {"<s>caf&#233; &amp;lt;</s>", true, "caf\xE9 &lt;"},
      {"<s></s>", true, ""},
      {"<s/>", true, ""},
      {"<s />", true, ""},
      {"<s>abc</t>", false, nullptr},
      {"<s><t>", false, nullptr},
      {"<s>abc", false, nullptr},
  };
  for (const Case& c : cases) {
    DOC d(c.doc);
    ASSERT_FALSE(d.xp.next_tag());
    char buf[64] = "old";
    EXPECT_EQ(d.xp.read_str("s", buf, sizeof buf), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_STREQ(buf, c.value) << c.doc;
    }
  }
}

// Length 8 takes 7 characters and the terminator. An eighth character makes the read fail instead
// of returning a shortened value, and this holds for plain text and CDATA alike.
TEST(XmlReader, ReadStrRespectsTheCallersLength) {
  DOC fits("<s>1234567</s>");
  fits.at("s");
  char buf[12];
  memset(buf, 'Z', sizeof buf);
  EXPECT_TRUE(fits.xp.read_str("s", buf, 8));
  EXPECT_STREQ(buf, "1234567");
  DOC over("<s>12345678</s><next>");
  over.at("s");
  memset(buf, 'Z', sizeof buf);
  EXPECT_FALSE(over.xp.read_str("s", buf, 8));
  for (int i = 8; i < 12; i++) EXPECT_EQ(buf[i], 'Z');
  DOC cdata("<s><![CDATA[" + std::string(100, 'c') + "]]></s>");
  cdata.at("s");
  char big[128];
  memset(big, 'Z', sizeof big);
  EXPECT_FALSE(cdata.xp.read_str("s", big, 20));
  for (int i = 20; i < 128; i++) ASSERT_EQ(big[i], 'Z') << i;
}

TEST(XmlReader, ReadString) {
  // read_string has its own, much larger limit: over 200000 characters pass although parsed_tag
  // could not hold them, and 300000 are refused. On refusal the caller's string keeps its old
  // content.
  std::string value(200000, 'v');
  DOC d("<s>" + value + "&amp;</s><e/><s>" + std::string(300000, 'w') + "</s>");
  d.at("s");
  std::string out = "old";
  EXPECT_TRUE(d.xp.read_string("s", out));
  EXPECT_EQ(out, value + "&");
  d.at("e/");
  EXPECT_TRUE(d.xp.read_string("e", out));
  EXPECT_EQ(out, "");
  d.at("s");
  out = "old";
  EXPECT_FALSE(d.xp.read_string("s", out));
  EXPECT_EQ(out, "old");
}

TEST(XmlReader, ReadersConsumeNothingWhenTheTagIsNotTheirs) {
  DOC d("<x>5</x><after>");
  d.at("x");
  int i = 0;
  double dbl = 0;
  uint64_t u = 0;
  bool b = false;
  char buf[16];
  std::string s;
  EXPECT_FALSE(d.xp.read_int("y", i));
  EXPECT_FALSE(d.xp.read_double("xx", dbl));
  EXPECT_FALSE(d.xp.read_uint64("", u));
  EXPECT_FALSE(d.xp.read_bool("y", b));
  EXPECT_FALSE(d.xp.read_str("y", buf, sizeof buf));
  EXPECT_FALSE(d.xp.read_string("y", s));
  // Parse loops try one reader after another on the same tag, which works only if a mismatch
  // leaves the position and parsed_tag alone. The read_int that follows shows both are still
  // usable.
  EXPECT_EQ(d.rest(), "5</x><after>");
  EXPECT_TRUE(d.xp.read_int("x", i));
  EXPECT_EQ(i, 5);
  d.at("after");
}

TEST(XmlReader, ReadIntRefusesTheEmptyElement) {
  DOC d("<x/><y>");
  d.at("x/");
  int v = 9;
  EXPECT_FALSE(d.xp.read_int("x", v));
  EXPECT_EQ(v, 9);
  d.at("y");
}

// ---- skip_element

TEST(XmlReader, SkipElementConsumesExactlyTheElement) {
  // Inner elements of the same name are counted, so the first "</x>" does not end the outer one.
  // End tags inside comments and CDATA are ignored, and in the last case the "</x>" inside y is
  // passed over because y is still open.
  struct Case { const char* doc; const char* next; } cases[] = {
      {"<x><x>in</x><e/>t</x><after>", "after"},
      {"<x><!-- </x> --><![CDATA[</x>]]>a > b</x><after>", "after"},
      {"<x><y><z/></y></x><after>", "after"},
      {"<x><y></x></y></x><after>", "after"},
  };
  for (const Case& c : cases) {
    DOC d(c.doc);
    d.at("x");
    d.xp.skip_element(false, "test");
    d.at(c.next);
  }
}

TEST(XmlReader, SkipElementOfAnEmptyOrEndTagSkipsNothing) {
  // Neither form has content to skip. Searching for an end tag here would swallow the elements
  // that follow.
  for (const char* first : {"<x/>", "</x>"}) {
    DOC d(std::string(first) + "<after>");
    ASSERT_FALSE(d.xp.next_tag());
    d.xp.skip_element(false, "test");
    d.at("after");
  }
}

TEST(XmlReader, SkipElementReportsWhenVerbose) {
  DOC d("<odd>1</odd><after>");
  d.at("odd");
  testing::internal::CaptureStderr();
  d.xp.skip_element(true, "job.xml");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unrecognized XML tag '<odd>' in job.xml; skipping\n");
  d.at("after");
}

TEST(XmlReader, SkipElementTakesANameOfAnyLength) {
  // Longer than the 256-byte buffers, up to what next_item reads of a tag.
  for (size_t length : {255u, 300u, 4000u}) {
    const std::string name(length, 'n'), other = std::string(length, 'n') + "o";
    DOC d("<" + other + ">1</" + other + "><" + name + "/><" + name + ">2</" + name + "></" +
          name + "><after>");  // after the start tag
    d.xp.skip_element(name.c_str(), false, "test");
    d.at("after");
  }
}

TEST(XmlReader, SkipElementSurvivesHostileInput) {
  // The long inner tag has no end tag, yet the skip must finish at "</x>" and leave "after" as the
  // next item.
  std::string over_long = "<x><" + std::string(1000, 'l') + "></x><after>";
  DOC d(over_long);
  d.at("x");
  d.xp.skip_element(false, "test");
  d.at("after");

  DOC unterminated("<x><y>text");
  unterminated.at("x");
  unterminated.xp.skip_element(false, "test");
  EXPECT_TRUE(unterminated.xp.next_tag());

  // Nesting far beyond any real document: skipped without exhausting the stack, the reader
  // stays inside the document.
  const int depth = 200000;
  std::string deep;
  for (int i = 0; i < depth; i++) deep += "<a>";
  for (int i = 0; i < depth; i++) deep += "</a>";
  DOC nested(deep + "<after>");
  nested.at("a");
  nested.xp.skip_element(false, "test");
  // The next item is an end tag and not "after": at this depth the skip returns before the
  // outermost element is finished. A caller cannot count on being past the element then.
  nested.at("/a");
}

TEST(XmlReader, HugeDocumentReadsEveryElement) {
  std::string doc = "<?xml version=\"1.0\"?>\n<values>\n";
  // The sum of 0 to 199999 is 19999900000, more than 32 bits can hold.
  long long want = 0;
  for (int i = 0; i < 200000; i++) {
    doc += "  <v>" + std::to_string(i) + "</v>\n  <!-- between -->\n";
    want += i;
  }
  doc += "</values>\n";
  DOC d(doc);
  ASSERT_TRUE(d.xp.expect_root("values"));
  long long sum = 0;
  int count = 0;
  while (!d.xp.next_tag()) {
    // Has to come before read_int, which would refuse the end tag and fail the test. The check
    // after the loop tells this exit from one caused by a read failure.
    if (d.xp.tag_is("/values")) break;
    int v;
    ASSERT_TRUE(d.xp.read_int("v", v)) << d.xp.parsed_tag;
    sum += v;
    count++;
  }
  EXPECT_TRUE(d.xp.tag_is("/values"));
  EXPECT_EQ(count, 200000);
  EXPECT_EQ(sum, want);
}

TEST(XmlReader, ParseLoopOverRandomBytesStaysInBounds) {
  // The fixed seed yields the same documents on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char alphabet[] = "<>/!-[]CDATA?xml=\" \n\tab01&;#\xFF\x80";
  for (int round = 0; round < 2000; round++) {
    std::string doc;
    size_t n = rng() % 300;
    for (size_t i = 0; i < n; i++) {
      // Seven in eight bytes come from characters that matter to the reader, the others are
      // arbitrary. An arbitrary byte may be zero, which ends the document early. The subtraction
      // leaves out the alphabet's terminator.
      doc += rng() % 8 ? alphabet[rng() % (sizeof alphabet - 1)] : (char)(rng() % 256);
    }
    DOC d(doc);
    size_t items = 0;
    while (!d.xp.next_tag(nullptr, 0)) {
      // If each item uses up at least one byte, there cannot be more items than bytes. A reader
      // stuck in one place would break this bound instead of looping forever.
      ASSERT_LE(++items, doc.size() + 1) << "the loop must consume input";
      int i;
      double x;
      uint64_t u;
      bool b;
      char small[5];
      std::string s;
      // Points into the reader's own buffer, so the name handed to each reader below is whatever
      // parsed_tag holds at that moment.
      const char* t = d.xp.parsed_tag;
      if (d.xp.read_int(t, i) || d.xp.read_double(t, x) || d.xp.read_uint64(t, u) ||
          d.xp.read_bool(t, b) || d.xp.read_str(t, small, sizeof small) ||
          d.xp.read_string(t, s)) {
        continue;
      }
      // A text item has no end tag to look for, so only tags are skipped.
      if (d.xp.is_tag) d.xp.skip_element(false, "fuzz");
    }
  }
}

// ---- text-buffer finders

TEST(FindHelpers, FindIntAndDouble) {
  int i = -1;
  EXPECT_TRUE(find_tag("<a><b>", "<b>"));
  EXPECT_FALSE(find_tag("<a><b>", "<c>"));
  // More lenient than read_int: "x" is reported as found with value 0. A number too large for an
  // int still counts as not found and leaves the output alone.
  struct ICase { const char* text; bool ok; int value; } ints[] = {
      {"<q><n>12</n>", true, 12}, {"<n> 0x10</n>", true, 16}, {"<n>x</n>", true, 0},
      {"<m>12</m>", false, -1},   {"<n>99999999999</n>", false, -1},
  };
  for (const ICase& c : ints) {
    i = -1;
    EXPECT_EQ(find_int(c.text, "<n>", i), c.ok) << c.text;
    EXPECT_EQ(i, c.value) << c.text;
  }
  // Only finite values are accepted, so "inf" is refused here although read_double takes it.
  struct DCase { const char* text; bool ok; double value; } doubles[] = {
      {"<d>2.5</d>", true, 2.5}, {"<d>inf</d>", false, -1}, {"<d>nan</d>", false, -1},
      {"<d>1e999</d>", false, -1}, {"<e>1</e>", false, -1},
  };
  for (const DCase& c : doubles) {
    double d = -1;
    EXPECT_EQ(find_double(c.text, "<d>", d), c.ok) << c.text;
    EXPECT_EQ(d, c.value) << c.text;
  }
}

TEST(FindHelpers, FindBool) {
  // Content that is not a number counts as found with value false, where read_bool would refuse
  // it. The name must match as a whole, so "quitx" is not "quit".
  struct Case { const char* text; bool ok; bool value; } cases[] = {
      {"<m><quit/></m>", true, true}, {"<quit />", true, true}, {"<quit>1</quit>", true, true},
      {"<quit>0</quit>", true, false}, {"<quit>x</quit>", true, false}, {"<other/>", false, false},
      {"<quitx/>", false, false},
  };
  for (const Case& c : cases) {
    bool b = false;
    EXPECT_EQ(find_bool(c.text, "quit", b), c.ok) << c.text;
    EXPECT_EQ(b, c.value) << c.text;
  }
  bool b = false;
  // The element is present, but a name of 300 characters is more than find_bool handles, so it
  // reports not found.
  std::string long_name(300, 'n');
  std::string text = "<" + long_name + "/>";
  EXPECT_FALSE(find_bool(text.c_str(), long_name.c_str(), b));
}

TEST(FindHelpers, FindStrAndString) {
  char buf[16];
  // The tag is given without its closing bracket so that attributes may follow, and the value
  // starts after the next '>'. When there is no '>' at all, as in the bare "<s" below, the search
  // fails.
  EXPECT_TRUE(find_str("<m><s a=\"1\">  a&amp;b </s></m>", "<s", buf, sizeof buf));
  EXPECT_STREQ(buf, "a&b");
  EXPECT_FALSE(find_str("<s>no end", "<s>", buf, sizeof buf));
  EXPECT_FALSE(find_str("<s", "<s", buf, sizeof buf));
  EXPECT_FALSE(find_str("<t>x</t>", "<s>", buf, sizeof buf));
  char cut[12];
  memset(cut, 'Z', sizeof cut);
  // Unlike read_str, a value that is too long is cut to 7 characters and still reported as found.
  EXPECT_TRUE(find_str("<s>0123456789abcdef</s>", "<s>", cut, 8));
  EXPECT_STREQ(cut, "0123456");
  for (int i = 8; i < 12; i++) EXPECT_EQ(cut[i], 'Z');
  std::string s;
  std::string long_text = "<s>" + std::string(5000, 'x') + "</s>";
  EXPECT_TRUE(find_string(long_text.c_str(), "<s>", s));
  // find_string also cuts silently, keeping at most 1023 characters of the 5000.
  EXPECT_EQ(s, std::string(1023, 'x'));
  EXPECT_TRUE(find_string("<s>&lt;ok&gt;</s>", "<s>", s));
  EXPECT_EQ(s, "<ok>");
}

TEST(FindHelpers, FindAttr) {
  // There is no return value, so an empty attribute, a missing one and one with broken quotes all
  // look the same: an empty string. Length 3 leaves room for "ho".
  struct Case { const char* text; const char* name; int len; const char* value; } cases[] = {
      {"<venue name=\"home\">", "name", 64, "home"},
      {"<venue id=\"1\" name=\"home\">", "name", 64, "home"},
      {"<venue name=\"home\">", "name", 3, "ho"},
      {"<venue name=\"\">", "name", 64, ""},
      {"<venue name=home>", "name", 64, ""},
      {"<venue name=\"open>", "name", 64, ""},
      {"<venue id=\"1\">", "name", 64, ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    memset(buf, 'Z', sizeof buf);
    find_attr(c.text, c.name, buf, c.len);
    EXPECT_STREQ(buf, c.value) << c.text;
    for (int i = c.len; i < 64; i++) ASSERT_EQ(buf[i], 'Z') << c.text;
  }
}

// ---- whole-element readers

TEST_F(FileDoc, ReadWholeElement) {
  std::string long_line(600, 'L');
  ASSERT_NE(open_with("<prefs>\n<a>1</a>\n" + long_line + "\n  </prefs> trailing\nrest\n"),
            nullptr);
  char line[256];
  // read_whole_element expects the start line to be gone from the stream already and writes it
  // again from the name.
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  char* out = nullptr;
  ASSERT_EQ(read_whole_element(f, "prefs", &out), 0);
  // The 600-character line is read in several pieces and must come out joined. The last line is
  // written afresh, so its indent and the "trailing" text are lost.
  EXPECT_EQ(std::string(out), "<prefs>\n<a>1</a>\n" + long_line + "\n</prefs>\n");
  free(out);
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "rest\n");
}

TEST_F(FileDoc, ReadWholeElementWithoutEndTag) {
  ASSERT_NE(open_with("<prefs>\n<a>1</a>\n</pref>\n"), nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  char* out = nullptr;
  EXPECT_EQ(read_whole_element(f, "prefs", &out), ERR_XML_PARSE);
  // On failure no buffer is handed over, so the caller has nothing to free.
  EXPECT_EQ(out, nullptr);
}

TEST_F(FileDoc, ReadWholeElementWithTheLongestMatchableName) {
  // Its end tag just fills one 255-character line piece; the end line written must still be
  // whole, newline included.
  std::string name(252, 'n');
  ASSERT_NE(open_with("<" + name + ">\nx\n</" + name + ">\nrest\n"), nullptr);
  char line[512];
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  char* out = nullptr;
  ASSERT_EQ(read_whole_element(f, name.c_str(), &out), 0);
  EXPECT_EQ(std::string(out), "<" + name + ">\nx\n</" + name + ">\n");
  free(out);
}

TEST(CopyElementContents, CopiesLinesUpToTheEndTag) {
  std::string long_line(1000, 'p');
  DOC d("<a>1</a>\n" + long_line + "\n</project_preferences>\n<after>\n");
  std::string text = "old";
  EXPECT_EQ(copy_element_contents(d.src, "</project_preferences>", text), 0);
  // The old content is replaced, not added to. The line with the end tag is consumed but not
  // copied, so reading goes on after it.
  EXPECT_EQ(text, "<a>1</a>\n" + long_line + "\n");
  EXPECT_EQ(d.rest(), "<after>\n");

  // The end tag is found on a last line without a newline too.
  DOC last_line("x\n</e>");
  EXPECT_EQ(copy_element_contents(last_line.src, "</e>", text), 0);
  EXPECT_EQ(text, "x\n");
}

TEST(CopyElementContents, MissingEndTag) {
  DOC d("<a>1</a>\n</other>\n");
  std::string text;
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy_element_contents(d.src, "</e>", text), ERR_XML_PARSE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy_element_contents(): no end tag\n");
}

TEST_F(FileDoc, CopyElementContentsFromAFile) {
  // The 400-character line is longer than one piece, so this checks the joining over a stdio
  // stream as well.
  ASSERT_NE(open_with("l1\n" + std::string(400, 'q') + "\n</e>\n"), nullptr);
  CHAR_SOURCE src;
  src.attach_file(f);
  std::string text;
  EXPECT_EQ(copy_element_contents(src, "</e>", text), 0);
  EXPECT_EQ(text, "l1\n" + std::string(400, 'q') + "\n");
}
