#include "util/mfile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "util/error_codes.h"
#include "util/test_dir.h"

namespace fs = std::filesystem;

namespace {

class MfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_test_dir("mfile_test_");
  }
  void TearDown() override {
    remove_test_dir(dir);
  }
  std::string path(const char* name) { return (dir / name).string(); }
  // Reads in binary mode, so zero bytes and newlines are compared exactly as stored.
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

}  // namespace

TEST(Mfile, SeventyThousandBytesGrowTheBufferOnce) {
  MFILE m;
  EXPECT_EQ(m.capacity(), 65536u);
  std::string big(70000, 'q');
  EXPECT_EQ(m.printf("%s", big.c_str()), 70000);
  // The need is 70,000 bytes plus a terminator, and growth doubles the need rather than the old
  // capacity: 2 * 70,001 = 140,002.
  EXPECT_EQ(m.capacity(), 140002u);
  EXPECT_EQ(m.length(), 70000);
  EXPECT_EQ(strlen(m.text()), 70000u);
  EXPECT_EQ(m.puts("tail"), 4);
  EXPECT_EQ(m.capacity(), 140002u);
  EXPECT_EQ(std::string(m.text()), big + "tail");
}

TEST(Mfile, EveryWriterFollowsTheGrowthRule) {
  // 65,535 bytes and the terminator fill the first buffer exactly; one more byte doubles it.
  std::string fill(65535, 'f');
  MFILE a, b, c, d;
  a.puts(fill.c_str());
  // 5 * 13,107 = 65,535, the same length as the other three reach.
  b.write(fill.data(), 5, 13107);
  c.printf("%s", fill.c_str());
  for (int i = 0; i < 65535; i++) d._putchar('f');
  for (MFILE* m : {&a, &b, &c, &d}) {
    EXPECT_EQ(m->capacity(), 65536u);
    EXPECT_EQ(m->length(), 65535);
  }
  a.puts("x");
  EXPECT_EQ(b.write("xy", 1, 1), 1u);
  c.printf("%c", 'x');
  EXPECT_EQ(d._putchar('x'), 'x');
  for (MFILE* m : {&a, &b, &c, &d}) {
    // One more byte needs 65,537 with the terminator, and twice that is 131,074.
    EXPECT_EQ(m->capacity(), 131074u);
    EXPECT_EQ(std::string(m->text()), fill + "x");
  }
}

TEST(Mfile, OverlongFormattedItemIsRefusedWithThreeErrorLines) {
  MFILE m;
  m.puts("kept");
  std::string item(100000, 'z');
  testing::internal::CaptureStderr();
  // 99,998 letters and the two brackets make 100,000, the first length refused. The text collected
  // before must survive, and 99,999 is still accepted below.
  EXPECT_EQ(m.printf("<%s>", item.c_str() + 2), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "ERROR: buffer too small in MFILE::vprintf()\n"
            "ERROR: format: <%s>\n"
            "ERROR: k=100000, BUFSIZE=100000\n");
  EXPECT_EQ(std::string(m.text()), "kept");
  EXPECT_EQ(m.printf("%s", item.c_str() + 1), 99999);
  EXPECT_EQ(m.length(), 4 + 99999);
}

TEST(Mfile, TakenBufferBelongsToTheCallerAndAFreshOneFollows) {
  MFILE m;
  m.printf("%d-%s", 42, "x");
  char* taken;
  int taken_len;
  m.take_buffer(taken, taken_len);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken_len, 4);
  EXPECT_STREQ(taken, "42-x");
  EXPECT_EQ(m.length(), 0);
  EXPECT_EQ(m.text(), nullptr);
  // Taking the buffer left none behind, so this write has to allocate a new one.
  m._putchar('n');
  EXPECT_GE(m.capacity(), 65536u);
  EXPECT_STREQ(m.text(), "n");
  EXPECT_STREQ(taken, "42-x");
  free(taken);
}

// A size the buffer can never hold is refused with its message; the text collected so far
// stays, and the buffer goes on taking what fits.
TEST(Mfile, ImpossibleSizeIsRefusedWithItsMessage) {
  MFILE m;
  m.puts("kept");
  struct CASE {
    size_t size, nitems;
  } cases[] = {{SIZE_MAX, 2}, {1, (size_t)INT_MAX - 4}};
  for (const CASE& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.write("x", c.size, c.nitems), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: realloc() failed in MFILE::write(); len 4 size " +
                       std::to_string((unsigned long)c.size) + " nitems " +
                       std::to_string((unsigned long)c.nitems) + "\n");
    EXPECT_STREQ(m.text(), "kept");
    EXPECT_EQ(m.length(), 4);
  }
  EXPECT_EQ(m.write("xy", 1, 2), 2u);
  EXPECT_STREQ(m.text(), "keptxy");
}

TEST_F(MfileFiles, FlushWritesTheTextOnceAndEmptiesTheBuffer) {
  MFILE m;
  ASSERT_EQ(m.open(path("out.xml").c_str(), "wb"), 0);
  m.printf("<a>%d</a>\n", 7);
  m.write("\0z", 1, 2);
  EXPECT_EQ(m.flush(), 0);
  EXPECT_EQ(m.length(), 0);
  // Readable while the stream is still open, because flush also empties the stream's own buffer.
  // The text has 9 bytes and the counted write adds 2, zero byte included.
  EXPECT_EQ(contents(path("out.xml")), std::string("<a>7</a>\n\0z", 11));
  EXPECT_EQ(m.flush(), 0);  // nothing collected: nothing written
  m.puts("more");
  EXPECT_EQ(m.close(), 0);
  EXPECT_EQ(contents(path("out.xml")), std::string("<a>7</a>\n\0zmore", 15));
}

TEST_F(MfileFiles, FailedWritesAreReported) {
  { std::ofstream(path("ro.txt")) << "old"; }
  MFILE m;
  ASSERT_EQ(m.open(path("ro.txt").c_str(), "r"), 0);  // a stream that refuses writes
  m.puts("lost");
  EXPECT_EQ(m.flush(), ERR_FWRITE);
  // Text handed to a stream is dropped even when the write fails, so a second flush does not
  // repeat it.
  EXPECT_EQ(m.length(), 0);
  m.puts("again");
  EXPECT_EQ(m.close(), ERR_FWRITE);
  EXPECT_EQ(contents(path("ro.txt")), "old");
}

TEST_F(MfileFiles, OpenFailureAndMissingStream) {
  MFILE m;
  EXPECT_EQ(m.open(path("missing.txt").c_str(), "r"), ERR_FOPEN);
  m.puts("keep");
  EXPECT_EQ(m.flush(), ERR_FWRITE);  // no stream: the text stays
  EXPECT_STREQ(m.text(), "keep");
  EXPECT_EQ(m.length(), 4);
  // With no stream there is nothing to report: close frees the kept text and returns 0.
  EXPECT_EQ(m.close(), 0);
}
