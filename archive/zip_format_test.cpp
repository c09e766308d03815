// ZIP records: what is written reads back, ZIP64 fields appear exactly when a value needs them,
// and names that would leave the target directory are caught.
#include "archive/zip_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

ZIP_ENTRY sample(uint64_t size, uint64_t comp, uint64_t offset) {
  ZIP_ENTRY e;
  e.name = "dir/name.txt";
  e.version_made = 0x031e;
  e.method = ZIP_METHOD_DEFLATED;
  e.dos_date = 0x5a21;
  e.dos_time = 0x6b3c;
  e.crc = 0xdeadbeef;
  e.size = size;
  e.comp_size = comp;
  e.local_offset = offset;
  e.external_attr = 0100644u << 16;
  e.has_mtime = true;
  e.mtime = 1700000000;
  return e;
}

TEST(Central, WrittenEntriesReadBackWithZip64OnlyWhereNeeded) {
  struct { uint64_t size, comp, offset; size_t extra; } cases[] = {
      {10, 8, 100, 9},                        // just the time stamp
      {ZIP_MAX32, 8, 100, 9 + 12},            // 0xffffffff itself needs ZIP64
      {5ull << 32, 1ull << 32, 7, 9 + 20},    // two sizes
      {10, 8, 6ull << 32, 9 + 12},            // offset only
      {5ull << 32, 5ull << 32, 6ull << 32, 9 + 28},
  };
  for (auto& c : cases) {
    ZIP_ENTRY e = sample(c.size, c.comp, c.offset);
    std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
    size_t n = zip_write_central(buf.data(), buf.size(), e);
    ASSERT_EQ(ZIP_CENTRAL_FIXED + e.name.size() + c.extra, n) << c.size;
    ZIP_ENTRY back;
    size_t used = 0;
    ASSERT_EQ(ZIP_OK, zip_parse_central(buf.data(), n, back, used));
    EXPECT_EQ(n, used);
    EXPECT_EQ(e.name, back.name);
    EXPECT_EQ(c.size, back.size);
    EXPECT_EQ(c.comp, back.comp_size);
    EXPECT_EQ(c.offset, back.local_offset);
    EXPECT_EQ(e.crc, back.crc);
    EXPECT_EQ(e.mtime, back.mtime);
    EXPECT_EQ(c.extra > 9 ? 45 : 20, back.version_needed);
    EXPECT_EQ(ZIP_ERR_SHORT, zip_parse_central(buf.data(), n - 1, back, used));
  }
  std::vector<uint8_t> small(ZIP_CENTRAL_FIXED + 5);
  EXPECT_EQ(0u, zip_write_central(small.data(), small.size(), sample(1, 1, 1)));
}

TEST(Central, SaturatedOffsetWithoutZip64FieldIsDamage) {
  ZIP_ENTRY e = sample(10, 8, 100);
  e.has_mtime = false;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
  size_t n = zip_write_central(buf.data(), buf.size(), e);
  zip_put32(buf.data() + 42, 0xffffffffu);
  ZIP_ENTRY back;
  size_t used;
  EXPECT_EQ(ZIP_ERR_FORMAT, zip_parse_central(buf.data(), n, back, used));
  zip_put32(buf.data(), 0x12345678);
  EXPECT_EQ(ZIP_ERR_FORMAT, zip_parse_central(buf.data(), n, back, used));
}

TEST(Local, Zip64HeaderKeepsItsLengthForPatching) {
  ZIP_ENTRY e = sample(0, 0, 0);
  std::vector<uint8_t> a(ZIP_HEADER_ROOM + e.name.size()), b(a.size());
  size_t before = zip_write_local(a.data(), a.size(), e, true);
  e.size = 9ull << 32;
  e.comp_size = 3ull << 32;
  size_t after = zip_write_local(b.data(), b.size(), e, true);
  ASSERT_EQ(before, after);
  size_t len = 0;
  ASSERT_EQ(ZIP_OK, zip_local_length(b.data(), after, len));
  EXPECT_EQ(after, len);
  EXPECT_EQ(0xffffffffu, zip_get32(b.data() + 22));
  EXPECT_EQ(9ull << 32, zip_get64(b.data() + ZIP_LOCAL_FIXED + e.name.size() + 4));
}

TEST(End, ClassicAndZip64RecordsAreFoundBehindAComment) {
  struct { uint64_t entries, cd_size, cd_offset; bool zip64; } cases[] = {
      {3, 150, 1000, false}, {70000, 4000000, 1000, true}, {2, 100, 5ull << 32, true}};
  for (auto& c : cases) {
    std::vector<uint8_t> buf(200);
    size_t n = zip_write_end(buf.data(), buf.size(), c.entries, c.cd_size, c.cd_offset, 500);
    const char comment[] = "trailing comment";
    zip_put16(buf.data() + n - 2, sizeof comment - 1);
    memcpy(buf.data() + n, comment, sizeof comment - 1);
    size_t total = n + sizeof comment - 1;
    ZIP_END end;
    ASSERT_EQ(ZIP_OK, zip_find_end(buf.data(), total, 500, end));
    EXPECT_EQ(c.zip64, end.zip64);
    EXPECT_EQ("trailing comment", end.comment);
    if (end.zip64) {
      EXPECT_EQ(500u, end.end64_offset);
      ASSERT_EQ(ZIP_OK, zip_parse_end64(buf.data(), total, end));
    }
    EXPECT_EQ(c.entries, end.entries);
    EXPECT_EQ(c.cd_size, end.cd_size);
    EXPECT_EQ(c.cd_offset, end.cd_offset);
    EXPECT_EQ(ZIP_ERR_NO_END, zip_find_end(buf.data(), n - 1, 500, end));
  }
}

TEST(DosTime, RoundTripAndClamping) {
  struct tm t = {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 29;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  uint16_t d, h;
  zip_dos_from_tm(t, d, h);
  struct tm back;
  zip_tm_from_dos(d, h, back);
  EXPECT_EQ(t.tm_year, back.tm_year);
  EXPECT_EQ(t.tm_mon, back.tm_mon);
  EXPECT_EQ(29, back.tm_mday);
  EXPECT_EQ(23, back.tm_hour);
  EXPECT_EQ(59, back.tm_min);
  EXPECT_EQ(58, back.tm_sec);  // two-second steps
  t.tm_year = 70;
  zip_dos_from_tm(t, d, h);
  zip_tm_from_dos(d, h, back);
  EXPECT_EQ(80, back.tm_year);
  EXPECT_EQ(1, back.tm_mday);
}

TEST(Names, UnsafeFormsAreCaught) {
  struct { const char* name; int check; } cases[] = {
      {"a.txt", ZIP_NAME_OK}, {"sub/dir/", ZIP_NAME_OK}, {"./x/..y", ZIP_NAME_OK},
      {"a..b/c", ZIP_NAME_OK}, {"", ZIP_NAME_EMPTY}, {"/etc/passwd", ZIP_NAME_ABSOLUTE},
      {"\\windows\\x", ZIP_NAME_ABSOLUTE}, {"C:x.txt", ZIP_NAME_DRIVE},
      {"z:/x.txt", ZIP_NAME_DRIVE}, {"..", ZIP_NAME_PARENT}, {"../x", ZIP_NAME_PARENT},
      {"a/../../x", ZIP_NAME_PARENT}, {"a\\..\\x", ZIP_NAME_PARENT}, {"a/..", ZIP_NAME_PARENT}};
  for (auto& c : cases) EXPECT_EQ(c.check, zip_check_name(c.name)) << c.name;
  EXPECT_EQ(ZIP_NAME_NUL, zip_check_name(std::string("a\0/../b", 7)));
}

TEST(Names, Cp437UnlessUtf8) {
  EXPECT_EQ("caf\xc3\xa9", zip_name_utf8("caf\xc3\xa9", 0));           // valid UTF-8 stays
  EXPECT_EQ("caf\xc3\xa9", zip_name_utf8("caf\x82", 0));               // 0x82 is e-acute
  EXPECT_EQ("\xe2\x95\x94", zip_name_utf8("\xc9", 0));                 // box drawing
  EXPECT_EQ("\xc9", zip_name_utf8("\xc9", ZIP_FLAG_UTF8));             // flagged: as it is
  EXPECT_FALSE(zip_is_utf8("\xc0\xaf"));                               // overlong
  EXPECT_FALSE(zip_is_utf8("\xe2\x82"));                               // cut short
}

TEST(Crc, KnownValueAndCombination) {
  const char text[] = "123456789";
  EXPECT_EQ(0xcbf43926u, zip_crc32(0, text, 9));
  uint32_t a = zip_crc32(0, text, 4), b = zip_crc32(0, text + 4, 5);
  EXPECT_EQ(0xcbf43926u, zip_crc32_combine(a, b, 5));
}

}  // namespace
