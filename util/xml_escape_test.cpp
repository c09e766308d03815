/*
 * Checks escaping and decoding of XML text against exact strings. The helpers run a conversion and
 * measure the result up to its terminator; the buffer tests fill the output with a marker byte, so
 * a write past the given length shows.
 */
#include "util/xml_escape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The 0x7f fill leaves no NUL that could hide a missing terminator.
std::string escaped(const std::string& in, int out_len = 1024) {
  std::string out(out_len, '\x7f');
  escape_xml_text(in.c_str(), &out[0], out_len);
  return std::string(out.c_str());
}

// Takes a copy because decoding rewrites the text in place.
std::string unescaped(std::string text) {
  unescape_xml_text(&text[0]);
  return std::string(text.c_str());
}

}  // namespace

TEST(EscapeXmlText, EscapesWhatTheReaderNeeds) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"a<b&c>d", "a&lt;b&amp;c>d"},
      {"caf\xE9", "caf&#233;"},
      {"\xFF\x80", "&#255;&#128;"},
      {"\t\n\x01\r", "&#9;&#10;&#13;"},
      {"\"quoted\" 'x' \x7F~", "\"quoted\" 'x' \x7F~"},
      {"\x02\x08\x0B\x0C\x0E\x1F", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped(c.in), c.out) << c.in;
}

// With 16 bytes, writing stops once more than 8 are used: after nine plain letters, or after 8
// letters and a six-character reference, which makes 14 the longest result.
TEST(EscapeXmlText, CutsNearTheEndWithoutSplittingAnEntity) {
  struct Case { std::string in; std::string out; } cases[] = {
      {std::string(20, 'a'), std::string(9, 'a')},
      {std::string(8, 'a') + "\xE9" + "bbb", std::string(8, 'a') + "&#233;"},
      {"<<<<<<", "&lt;&lt;&lt;"},
      {"&&&", "&amp;&amp;"},
  };
  for (const Case& c : cases) {
    char out[32];
    memset(out, 'Z', sizeof out);
    escape_xml_text(c.in.c_str(), out, 16);
    EXPECT_EQ(std::string(out), c.out) << c.in;
    EXPECT_LE(strlen(out), 14u);
    for (int i = 16; i < 32; i++) EXPECT_EQ(out[i], 'Z') << "byte " << i << " written";
  }
}

// Below 8 the stop limit is negative, so at most one item is written: length 7 just holds the
// six-character reference and its terminator, length 6 stays empty.
TEST(EscapeXmlText, BuffersBelowEightBytesAreNeverOverrun) {
  for (int len = 1; len < 8; len++) {
    char out[16];
    memset(out, 'Z', sizeof out);
    escape_xml_text("\xE9\xE9<<abc", out, len);
    EXPECT_LT(strlen(out), (size_t)len);
    for (int i = len; i < 16; i++) EXPECT_EQ(out[i], 'Z') << "len " << len << " byte " << i;
  }
}

// Only the low 8 bits of a number count: 321 - 256 and 256 - 191 are both 65.
TEST(UnescapeXmlText, DecodesTheKnownEntities) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
      {"&amp;lt;", "&lt;"},
      {"&#65;", "A"},
      {"&#321;", "A"},
      {"&#-191;", "A"},
      {"&#233;", "\xE9"},
      {"&#65 and on;z", "Az"},
      {"&#65", "A"},
      {"x&#66y", "xBy"},
      {"& b", "& b"},
      {"&quox;", "&quox;"},
      {"&lt", "&lt"},
      {"&LT;", "&LT;"},
      {"a&", "a&"},
      {"&#99999999999999999999;", "\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescaped(c.in), c.out) << c.in;
}

TEST(UnescapeXmlText, ZeroByteReferencesDoNotCutTheText) {
  // 256 has a zero low byte, and a reference without digits reads as 0.
  EXPECT_EQ(unescaped("a&#0;b&#256;c"), "abc");
  EXPECT_EQ(unescaped("a&#;b"), "ab");
  EXPECT_EQ(unescaped("tail&#"), "tail");
}

TEST(EscapeXmlText, RoundTripsEveryByteTheWriterKeeps) {
  std::string all, kept;
  for (int c = 1; c < 256; c++) {
    all += (char)c;
    bool dropped = c < 32 && c != '\t' && c != '\n' && c != '\r';
    if (!dropped) kept += (char)c;
  }
  // The escaped form of the 255 bytes takes 885, well under 4096, so nothing is cut.
  std::string out(4096, 0);
  escape_xml_text(all.c_str(), &out[0], (int)out.size());
  EXPECT_EQ(unescaped(out.c_str()), kept);
}
