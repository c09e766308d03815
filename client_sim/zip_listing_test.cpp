/*
 * Checks list_zip_members on one real archive held as bytes and on small archives assembled in
 * memory. The helpers build central-directory records and an end record as strings, which the
 * tests join in file order: optional data, directory, end record. Offsets and sizes are passed in
 * by the test, so a damaged archive is made by giving a wrong number or cutting the string.
 */
#include "client_sim/zip_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Written by Info-ZIP 3.0 with -fz (forced ZIP64): one member "a.txt" of 12 bytes, its size in
// the ZIP64 extra field and the directory located through the ZIP64 end records.
const unsigned char infozip_zip64[] = {
  0x50, 0x4b, 0x03, 0x04, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc5, 0x28,
  0x96, 0x5d, 0x2d, 0x3b, 0x08, 0xaf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
  0xff, 0xff, 0x05, 0x00, 0x14, 0x00, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x01,
  0x00, 0x10, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x68, 0x65, 0x6c, 0x6c, 0x6f,
  0x20, 0x77, 0x6f, 0x72, 0x6c, 0x64, 0x0a, 0x50, 0x4b, 0x01, 0x02, 0x1e,
  0x03, 0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc5, 0x28, 0x96, 0x5d, 0x2d,
  0x3b, 0x08, 0xaf, 0x0c, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x05,
  0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4,
  0x81, 0x00, 0x00, 0x00, 0x00, 0x61, 0x2e, 0x74, 0x78, 0x74, 0x01, 0x00,
  0x08, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b,
  0x06, 0x06, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x03,
  0x2d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x43, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x4b, 0x06, 0x07, 0x00, 0x00,
  0x00, 0x00, 0x82, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
  0x00, 0x00, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
  0x01, 0x00, 0x3f, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00
};

// Central-directory pieces built field by field.
void put16(std::string& s, uint32_t v) {
  // The low byte goes first, as zip stores its numbers, and bits above the lower 16 are dropped.
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, uint32_t v) {
  // The low half goes first: 0x02014b50 becomes the bytes 50 4b 01 02.
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
// One directory record: 46 fixed bytes, then name, extra field and comment, whose lengths are
// taken from the strings. The compressed size comes before the real size, both here and in the
// parameters. The local header offset stays 0, since the listing reads only the directory.
std::string central(const std::string& name, uint32_t csize, uint32_t size, const std::string& extra = "",
                    const std::string& comment = "") {
  std::string s;
  put32(s, 0x02014b50);
  put16(s, 20); put16(s, 20); put16(s, 0); put16(s, 8); put16(s, 0); put16(s, 0);
  put32(s, 0);  // crc
  put32(s, csize);
  put32(s, size);
  put16(s, static_cast<uint32_t>(name.size()));
  put16(s, static_cast<uint32_t>(extra.size()));
  put16(s, static_cast<uint32_t>(comment.size()));
  put16(s, 0); put16(s, 0); put32(s, 0); put32(s, 0);
  return s + name + extra + comment;
}
// The count is written twice, for this disk and for the whole archive. dir_offset is counted from
// the first byte of the archive, so it must equal the length of whatever the test puts before the
// directory.
std::string eocd(uint32_t count, uint32_t dir_size, uint32_t dir_offset, const std::string& comment = "") {
  std::string s;
  put32(s, 0x06054b50);
  put16(s, 0); put16(s, 0); put16(s, count); put16(s, count);
  put32(s, dir_size);
  put32(s, dir_offset);
  put16(s, static_cast<uint32_t>(comment.size()));
  return s + comment;
}
int list(const std::string& bytes, std::vector<ZIP_MEMBER>& out) {
  return list_zip_members(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
}

TEST(ZipListing, InfoZipZip64ArchiveGivesTheRealSize) {
  std::vector<ZIP_MEMBER> m;
  ASSERT_EQ(0, list_zip_members(infozip_zip64, sizeof(infozip_zip64), m));
  ASSERT_EQ(1u, m.size());
  EXPECT_EQ("a.txt", m[0].name);
  EXPECT_DOUBLE_EQ(12, m[0].size);
  EXPECT_DOUBLE_EQ(12, m[0].compressed_size);
}

TEST(ZipListing, MembersInDirectoryOrderBehindDataAndWithComments) {
  std::string data(100, 'D');  // stands for the local headers and data
  std::string dir = central("out_primes.txt", 300, 1234, "", "member note") + central("sub/out_b.txt", 7, 7);
  // Offset 100 matches the 100 data bytes. The first record takes 46 + 14 + 11 = 71 bytes with its
  // name and comment, so the second is found at 171 only if the comment is stepped over too.
  std::string zip = data + dir + eocd(2, static_cast<uint32_t>(dir.size()), 100, "archive comment");
  std::vector<ZIP_MEMBER> m;
  ASSERT_EQ(0, list(zip, m));
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ("out_primes.txt", m[0].name);
  EXPECT_DOUBLE_EQ(1234, m[0].size);
  EXPECT_DOUBLE_EQ(300, m[0].compressed_size);
  EXPECT_EQ("sub/out_b.txt", m[1].name);
}

TEST(ZipListing, SaturatedSizesComeFromTheZip64ExtraInItsOrder) {
  std::string extra;
  // This field takes 5 bytes: id, length and one byte of content. The ZIP64 field is reached only
  // by stepping over it by its stated length.
  put16(extra, 0x5455); put16(extra, 1); extra += 'x';  // another field first
  put16(extra, 1); put16(extra, 16);
  // Each value is 8 bytes, low half first, so 5 and 1 give 1 * 4294967296 + 5. The real size
  // precedes the compressed one, the reverse of the fixed part of the record.
  put32(extra, 0x00000005); put32(extra, 1);  // size 4 GiB + 5
  put32(extra, 9); put32(extra, 0);           // compressed 9
  // Both 32-bit sizes are all ones, which sends the reader to the extra field for the two values.
  std::string dir = central("big.bin", 0xffffffffu, 0xffffffffu, extra);
  std::vector<ZIP_MEMBER> m;
  ASSERT_EQ(0, list(dir + eocd(1, static_cast<uint32_t>(dir.size()), 0), m));
  ASSERT_EQ(1u, m.size());
  EXPECT_DOUBLE_EQ(4294967296.0 + 5, m[0].size);
  EXPECT_DOUBLE_EQ(9, m[0].compressed_size);
}

TEST(ZipListing, EmptyArchiveHasNoMembers) {
  // The stale entry shows that the output is cleared even when no member is added.
  std::vector<ZIP_MEMBER> m{{"stale", 1, 1}};
  ASSERT_EQ(0, list(eocd(0, 0, 0), m));
  EXPECT_TRUE(m.empty());
}

TEST(ZipListing, DamagedArchivesAreRefusedWithoutReadingPastTheEnd) {
  // Each record is 47 bytes, so the directory takes 94 and the good archive 116. With three
  // entries claimed, nothing is left for the third; with one byte cut, the second record has its
  // 46 fixed bytes but no room for its name.
  std::string dir = central("a", 1, 1) + central("b", 2, 2);
  std::string good = dir + eocd(2, static_cast<uint32_t>(dir.size()), 0);
  std::vector<ZIP_MEMBER> m;
  const std::string cases[] = {
      "",
      "not a zip archive at all, just some text",
      dir + eocd(3, static_cast<uint32_t>(dir.size()), 0),         // more entries than present
      dir + eocd(2, static_cast<uint32_t>(dir.size()), 5000),      // directory beyond the end
      dir.substr(0, dir.size() - 1) + eocd(2, static_cast<uint32_t>(dir.size()), 0),  // cut name
      good.substr(0, good.size() - 3),                             // cut end record
  };
  for (const std::string& c : cases) EXPECT_EQ(-1, list(c, m)) << c.size();
  // The undamaged archive passes, so the refusals come from the damage; the count of 2 also shows
  // that members left in m by failed calls are gone.
  ASSERT_EQ(0, list(good, m));
  EXPECT_EQ(2u, m.size());
}

}  // namespace
