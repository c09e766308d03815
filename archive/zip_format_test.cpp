// ZIP records: what is written reads back, ZIP64 fields appear exactly when a value needs them,
// and names that would leave the target directory are caught.
#include "archive/zip_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An entry with a 12-byte name and a time that fits the timestamp field, so a written header gains
// 9 extra bytes unless a test changes it. version_needed stays 0, which makes the writer derive
// it.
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

// Each case fixes the exact extra length, so a ZIP64 value written without need fails just as a
// missing one does.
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
    // ZIP_HEADER_ROOM leaves out the name, so its length is added. The last case, with all three
    // values big, fills the buffer completely.
    std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
    size_t n = zip_write_central(buf.data(), buf.size(), e);
    // The first case comes to 46 + 12 + 9 = 67 bytes.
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
    // More than the 9 timestamp bytes means a ZIP64 field is present, which raises the version
    // from deflate's 20 to 45.
    EXPECT_EQ(c.extra > 9 ? 45 : 20, back.version_needed);
    // With one byte missing the parser asks for more data instead of reporting damage.
    EXPECT_EQ(ZIP_ERR_SHORT, zip_parse_central(buf.data(), n - 1, back, used));
  }
  // 51 bytes hold the fixed part but not the 67 needed in all, so the writer refuses.
  std::vector<uint8_t> small(ZIP_CENTRAL_FIXED + 5);
  EXPECT_EQ(0u, zip_write_central(small.data(), small.size(), sample(1, 1, 1)));
}

TEST(Central, SaturatedOffsetWithoutZip64FieldIsDamage) {
  ZIP_ENTRY e = sample(10, 8, 100);
  // Without a time stamp the entry has no extra field at all, so nothing can supply the offset
  // that is saturated below.
  e.has_mtime = false;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
  size_t n = zip_write_central(buf.data(), buf.size(), e);
  // Offset 42 is the local header offset in the fixed part.
  zip_put32(buf.data() + 42, 0xffffffffu);
  ZIP_ENTRY back;
  size_t used;
  EXPECT_EQ(ZIP_ERR_FORMAT, zip_parse_central(buf.data(), n, back, used));
  // Overwrites the signature, which is tested before any other field.
  zip_put32(buf.data(), 0x12345678);
  EXPECT_EQ(ZIP_ERR_FORMAT, zip_parse_central(buf.data(), n, back, used));
}

// Stands for a header written before the sizes are known and rewritten afterwards; a change in
// length would shift the data behind it.
TEST(Local, Zip64HeaderKeepsItsLengthForPatching) {
  ZIP_ENTRY e = sample(0, 0, 0);
  std::vector<uint8_t> a(ZIP_HEADER_ROOM + e.name.size()), b(a.size());
  size_t before = zip_write_local(a.data(), a.size(), e, true);
  e.size = 9ull << 32;
  e.comp_size = 3ull << 32;
  size_t after = zip_write_local(b.data(), b.size(), e, true);
  // Both come to 30 + 12 + 20 + 9 = 71 bytes.
  ASSERT_EQ(before, after);
  size_t len = 0;
  ASSERT_EQ(ZIP_OK, zip_local_length(b.data(), after, len));
  EXPECT_EQ(after, len);
  EXPECT_EQ(0xffffffffu, zip_get32(b.data() + 22));
  // The 4 skips the tag and length of the ZIP64 field, whose first value is the uncompressed size.
  EXPECT_EQ(9ull << 32, zip_get64(b.data() + ZIP_LOCAL_FIXED + e.name.size() + 4));
}

TEST(End, ClassicAndZip64RecordsAreFoundBehindAComment) {
  // The second case needs ZIP64 for its entry count, the third for its directory offset.
  struct { uint64_t entries, cd_size, cd_offset; bool zip64; } cases[] = {
      {3, 150, 1000, false}, {70000, 4000000, 1000, true}, {2, 100, 5ull << 32, true}};
  for (auto& c : cases) {
    std::vector<uint8_t> buf(200);
    size_t n = zip_write_end(buf.data(), buf.size(), c.entries, c.cd_size, c.cd_offset, 500);
    const char comment[] = "trailing comment";
    // The comment length is the record's last field, so it is patched at n - 2; sizeof counts the
    // terminator, hence the - 1.
    zip_put16(buf.data() + n - 2, sizeof comment - 1);
    memcpy(buf.data() + n, comment, sizeof comment - 1);
    size_t total = n + sizeof comment - 1;
    ZIP_END end;
    ASSERT_EQ(ZIP_OK, zip_find_end(buf.data(), total, 500, end));
    EXPECT_EQ(c.zip64, end.zip64);
    EXPECT_EQ("trailing comment", end.comment);
    if (end.zip64) {
      // The buffer stands for archive bytes from offset 500 on, and the ZIP64 record is its first
      // one.
      EXPECT_EQ(500u, end.end64_offset);
      // total is longer than the 56-byte record; the parser accepts the surplus.
      ASSERT_EQ(ZIP_OK, zip_parse_end64(buf.data(), total, end));
    }
    EXPECT_EQ(c.entries, end.entries);
    EXPECT_EQ(c.cd_size, end.cd_size);
    EXPECT_EQ(c.cd_offset, end.cd_offset);
    // Cutting one byte leaves fewer than 22 after the signature, so the search does not consider
    // that position.
    EXPECT_EQ(ZIP_ERR_NO_END, zip_find_end(buf.data(), n - 1, 500, end));
  }
}

// Uses a leap day and the last second of a day, so the month, day and time fields are checked near
// their upper ends.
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
  // 1970 lies before the DOS range and comes back as the first day of 1980.
  t.tm_year = 70;
  zip_dos_from_tm(t, d, h);
  zip_tm_from_dos(d, h, back);
  EXPECT_EQ(80, back.tm_year);
  EXPECT_EQ(1, back.tm_mday);
}

// Names such as "..y" and "a..b" show that just a whole component of two dots counts as the
// parent.
TEST(Names, UnsafeFormsAreCaught) {
  struct { const char* name; int check; } cases[] = {
      {"a.txt", ZIP_NAME_OK}, {"sub/dir/", ZIP_NAME_OK}, {"./x/..y", ZIP_NAME_OK},
      {"a..b/c", ZIP_NAME_OK}, {"", ZIP_NAME_EMPTY}, {"/etc/passwd", ZIP_NAME_ABSOLUTE},
      {"\\windows\\x", ZIP_NAME_ABSOLUTE}, {"C:x.txt", ZIP_NAME_DRIVE},
      {"z:/x.txt", ZIP_NAME_DRIVE}, {"..", ZIP_NAME_PARENT}, {"../x", ZIP_NAME_PARENT},
      {"a/../../x", ZIP_NAME_PARENT}, {"a\\..\\x", ZIP_NAME_PARENT}, {"a/..", ZIP_NAME_PARENT}};
  for (auto& c : cases) EXPECT_EQ(c.check, zip_check_name(c.name)) << c.name;
  // The explicit length of 7 keeps the bytes after the NUL; a plain literal would end at "a". The
  // ".." behind it does not change the result.
  EXPECT_EQ(ZIP_NAME_NUL, zip_check_name(std::string("a\0/../b", 7)));
}

// The accepted names at the end are near misses: a longer word, two digits, no digit, a zero, and
// a byte pair close to a superscript digit.
TEST(Names, WindowsSpecialForms) {
  struct { const char* name; int check; } cases[] = {
      {"a.txt:hidden", ZIP_NAME_COLON}, {"d/x:y/z", ZIP_NAME_COLON}, {"ab:", ZIP_NAME_COLON},
      {"CON", ZIP_NAME_DEVICE}, {"d/con.txt", ZIP_NAME_DEVICE}, {"nul.tar.gz/x", ZIP_NAME_DEVICE},
      {"Aux", ZIP_NAME_DEVICE}, {"PRN .txt", ZIP_NAME_DEVICE}, {"com9", ZIP_NAME_DEVICE},
      {"LPT1.log", ZIP_NAME_DEVICE}, {"COM\xc2\xb2", ZIP_NAME_DEVICE},
      {"CONIN$", ZIP_NAME_DEVICE}, {"d/conout$.x", ZIP_NAME_DEVICE},
      {"e24.", ZIP_NAME_TRAILING}, {"d./x", ZIP_NAME_TRAILING}, {"x ", ZIP_NAME_TRAILING},
      {"...", ZIP_NAME_TRAILING}, {"CON.", ZIP_NAME_TRAILING},
      {"a*b", ZIP_NAME_CHARACTER}, {"d/w?x", ZIP_NAME_CHARACTER}, {"<x>", ZIP_NAME_CHARACTER},
      {"q\"", ZIP_NAME_CHARACTER}, {"p|q", ZIP_NAME_CHARACTER}, {"tab\there", ZIP_NAME_CHARACTER},
      {"CONSOLE", ZIP_NAME_OK}, {"COM10", ZIP_NAME_OK}, {"COM", ZIP_NAME_OK},
      {"LPT0x", ZIP_NAME_OK}, {"nul_x", ZIP_NAME_OK}, {".hidden", ZIP_NAME_OK},
      {"./a/./b", ZIP_NAME_OK}, {"a//b", ZIP_NAME_OK}, {"dir/", ZIP_NAME_OK},
      {"COM\xc2\xb4", ZIP_NAME_OK},
      // ".." decides even after another finding: it is the escape.
      {"CON/../x", ZIP_NAME_PARENT}};
  for (auto& c : cases) EXPECT_EQ(c.check, zip_check_name(c.name)) << c.name;
}

// "d/." loses its slash because the name ends in a dot, while "a/./b/" keeps the one that ends it.
TEST(Names, NormalSpelling) {
  struct { const char* name; const char* normal; } cases[] = {
      {"r.txt", "r.txt"}, {"./r.txt", "r.txt"}, {"d//x.txt", "d/x.txt"},
      {"d\\x.txt", "d/x.txt"}, {"a/./b/", "a/b/"}, {"./", ""}, {"d/.", "d"}, {"a.b", "a.b"}};
  for (auto& c : cases) EXPECT_EQ(c.normal, zip_normal_name(c.name)) << c.name;
}

// A central entry carrying the given extra field, read back.
ZIP_ENTRY with_extra(const std::vector<uint8_t>& extra) {
  // Small values and no time give a header that ends right after the name, so the given bytes can
  // be appended there as the extra field.
  ZIP_ENTRY e = sample(10, 8, 100);
  e.has_mtime = false;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size() + extra.size());
  size_t n = zip_write_central(buf.data(), buf.size(), e);
  // Offset 30 is the extra field's length, which the writer had left at 0.
  zip_put16(buf.data() + 30, uint16_t(extra.size()));
  memcpy(buf.data() + n, extra.data(), extra.size());
  ZIP_ENTRY back;
  size_t used = 0;
  EXPECT_EQ(ZIP_OK, zip_parse_central(buf.data(), n + extra.size(), back, used));
  return back;
}

TEST(Times, ExtendedTimestampIsUnsignedBothWays) {
  ZIP_ENTRY e = sample(10, 8, 100);
  e.mtime = 2524608001;  // 2050-01-01 00:00:01 UTC, past INT32_MAX
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
  size_t n = zip_write_central(buf.data(), buf.size(), e);
  ASSERT_EQ(ZIP_CENTRAL_FIXED + e.name.size() + 9, n);
  ZIP_ENTRY back;
  size_t used = 0;
  ASSERT_EQ(ZIP_OK, zip_parse_central(buf.data(), n, back, used));
  EXPECT_TRUE(back.has_mtime);
  EXPECT_EQ(2524608001, back.mtime);
  // The entry still has has_mtime set; the range test alone drops the field, and the header
  // shrinks by 9 bytes.
  e.mtime = -1;  // before 1970: no field, the DOS time stands alone
  EXPECT_EQ(ZIP_CENTRAL_FIXED + e.name.size(), zip_write_central(buf.data(), buf.size(), e));
}

TEST(Times, NtfsFieldGivesHundredNanoseconds) {
  // 2021-03-04 05:06:07.1234567 UTC as a FILETIME, then access and creation times.
  uint64_t ticks = (1614834367ull + 11644473600ull) * 10000000ull + 1234567;
  // 40 bytes: the field header, the reserved bytes, then an attribute of 4 + 24. The access and
  // creation times stay zero, as the parser reads just the first one.
  std::vector<uint8_t> ntfs(4 + 4 + 32);
  zip_put16(ntfs.data(), 0x000a);
  // 36 counts the body without the 4-byte field header: 4 reserved, 4 of attribute header and 24
  // of times.
  zip_put16(ntfs.data() + 2, 36);
  zip_put16(ntfs.data() + 8, 0x0001);
  zip_put16(ntfs.data() + 10, 24);
  zip_put64(ntfs.data() + 12, ticks);
  ZIP_ENTRY e = with_extra(ntfs);
  EXPECT_TRUE(e.has_mtime);
  EXPECT_EQ(1614834367, e.mtime);
  EXPECT_EQ(123456700u, e.mtime_ns);
  // Before an extended timestamp of another second, the NTFS time still decides.
  std::vector<uint8_t> both = ntfs;
  // A complete timestamp field with the modification bit set and 0x40000000 seconds, so it would
  // be accepted if the NTFS field had not come first.
  uint8_t ut[9] = {0x55, 0x54, 5, 0, 1, 0, 0, 0, 0x40};
  both.insert(both.end(), ut, ut + 9);
  EXPECT_EQ(1614834367, with_extra(both).mtime);
  // A damaged NTFS field (attribute longer than the field) gives no time.
  zip_put16(ntfs.data() + 10, 200);
  EXPECT_FALSE(with_extra(ntfs).has_mtime);
}

// The same 0xc9 byte is converted or kept depending on the flag alone.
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
  // The pieces "1234" and "56789" are summed independently, both from 0; joining them takes the
  // second one's length, 5.
  uint32_t a = zip_crc32(0, text, 4), b = zip_crc32(0, text + 4, 5);
  EXPECT_EQ(0xcbf43926u, zip_crc32_combine(a, b, 5));
}

}  // namespace
