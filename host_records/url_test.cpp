#include "host_records/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/error_codes.h"

TEST(ParseUrl, SplitsEveryPart) {
  struct CASE {
    const char* url;
    int protocol;
    const char* user;
    const char* passwd;
    const char* host;
    int port;
    const char* file;
  } cases[] = {
      {"socks://joe:secret@proxy.example.org", 3, "joe", "secret", "proxy.example.org", 80, ""},
      {"https://www.example.org/path/x.php", 2, "", "", "www.example.org", 443, "path/x.php"},
      {"http://host:8080/a", 1, "", "", "host", 8080, "a"},
      {"example.org:99", 0, "", "", "example.org", 99, ""},
      {"http://only@h", 1, "only", "", "h", 80, ""},
  };
  for (const CASE& c : cases) {
    PARSED_URL p;
    parse_url(c.url, p);
    EXPECT_EQ(c.protocol, p.protocol) << c.url;
    EXPECT_STREQ(c.user, p.user) << c.url;
    EXPECT_STREQ(c.passwd, p.passwd) << c.url;
    EXPECT_STREQ(c.host, p.host) << c.url;
    EXPECT_EQ(c.port, p.port) << c.url;
    EXPECT_STREQ(c.file, p.file) << c.url;
  }
}

TEST(ParseUrl, OverlongUrlIsCutNotOverrun) {
  std::string url = "http://" + std::string(600, 'h');
  PARSED_URL p;
  parse_url(url.c_str(), p);
  EXPECT_EQ(255u, strlen(p.host));
}

TEST(NormalizeProjectUrl, Cases) {
  struct CASE { const char* in; const char* out; } cases[] = {
      {"example.org/proj", "http://example.org/proj/"},
      {"https://example.org//a///b/", "https://example.org/a/b/"},
      {"ftp://x.org", "http://x.org/"},
      {"HTTPS://x.org/", "https://x.org/"},  // the scheme only counts by its length
  };
  for (const CASE& c : cases) {
    char buf[256];
    strcpy(buf, c.in);
    normalize_project_url(buf, sizeof buf);
    EXPECT_STREQ(c.out, buf) << c.in;
    std::string s = c.in;
    normalize_project_url(s);
    EXPECT_EQ(c.out, s) << c.in;
  }
}

TEST(NormalizeProjectUrl, BoundedBySize) {
  char buf[12];
  strcpy(buf, "abcdefghij");
  normalize_project_url(buf, sizeof buf);
  EXPECT_STREQ("http://abcd", buf);
}

TEST(IsValidProjectUrl, Cases) {
  struct CASE { const char* url; bool valid; } cases[] = {
      {"http://example.org/p/", true}, {"https://a.b/c/", true},
      {"http://example.org/p", false},  // no trailing slash
      {"ftp://example.org/p/", false},  {"http://.org/p/", false},
      {"http://example./p/", false},    {"http://localhost/", false},
      {"example.org/p/", false},
  };
  for (const CASE& c : cases) EXPECT_EQ(c.valid, is_valid_project_url(c.url)) << c.url;
}

TEST(UrlEscape, EscapesAllButLettersAndDigits) {
  char out[64];
  url_escape("a b/\xe9Z9", out, sizeof out);
  EXPECT_STREQ("a%20b%2F%E9Z9", out);
  url_escape("", out, sizeof out);
  EXPECT_STREQ("", out);
  EXPECT_EQ("x%2Ay", url_escape(std::string("x*y")));
}

TEST(UrlEscape, StopsBeforeOverrunningOutput) {
  char out[9];
  memset(out, 'Z', sizeof out);
  url_escape("ab//////", out, 8);
  EXPECT_STREQ("ab%2F", out);  // a second escape would need positions 5..7 and the terminator
  EXPECT_EQ('Z', out[8]);
}

TEST(UrlUnescape, DecodesEitherCaseAndStaysInBounds) {
  char a[] = "a%20b%2f%2Fc";
  url_unescape(a, sizeof a);
  EXPECT_STREQ("a b//c", a);
  char b[] = "100%";  // a trailing percent sign is kept, nothing read past the end
  url_unescape(b, sizeof b);
  EXPECT_STREQ("100%", b);
  char c[] = "abcdef";
  url_unescape(c, 4);
  EXPECT_STREQ("abc", c);
  EXPECT_EQ("a&b", url_unescape(std::string("a%26b")));
}

TEST(ProjectDir, EscapesUrlAfterScheme) {
  char out[256];
  EXPECT_EQ(0, escape_project_url("http://example.org:8080/proj/", out, sizeof out));
  EXPECT_STREQ("example.org_8080_proj", out);
  EXPECT_EQ(0, escape_project_url("a-b_c.d/e?f", out, sizeof out));
  EXPECT_STREQ("a-b_c.d_e_f", out);
  char dir[256];
  EXPECT_EQ(0, url_to_project_dir("https://x.org/", dir, sizeof dir));
  EXPECT_STREQ("projects/x.org", dir);
}

TEST(ProjectDir, LongUrlIsCutToTheBuffers) {
  std::string url = "http://" + std::string(400, 'u');
  char out[16];
  EXPECT_EQ(ERR_BUFFER_OVERFLOW, escape_project_url(url.c_str(), out, sizeof out));
  EXPECT_EQ(std::string(15, 'u'), out);
  char dir[64];
  EXPECT_EQ(ERR_BUFFER_OVERFLOW, url_to_project_dir(url.c_str(), dir, sizeof dir));
  EXPECT_EQ(63u, strlen(dir));
  EXPECT_EQ(0, strncmp(dir, "projects/uuu", 12));
}
