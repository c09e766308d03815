/*
 * Converts between in-memory entries and the byte layout of ZIP records, using the little-endian
 * put and get helpers for every multi-byte field. The writers compute the full record length
 * first, compare it with cap, and then fill the caller's buffer. Reading starts from the tail:
 * zip_find_end locates the end record, zip_parse_end64 replaces its values when a ZIP64 locator
 * was seen, and zip_parse_central then steps through the directory by the length it reports. Name
 * checking, normal spelling and decoding to UTF-8 are separate string passes. Nothing here keeps
 * state between calls.
 */
#include "archive/zip_format.h"

#include <zlib.h>

#include <cstring>

void zip_put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Built from two 16-bit halves, low half first, so the result does not depend on the host's byte
// order: 0x04034b50 is stored as 50 4b 03 04.
void zip_put32(uint8_t* p, uint32_t v) {
  zip_put16(p, uint16_t(v));
  zip_put16(p + 2, uint16_t(v >> 16));
}
void zip_put64(uint8_t* p, uint64_t v) {
  zip_put32(p, uint32_t(v));
  zip_put32(p + 4, uint32_t(v >> 32));
}
uint16_t zip_get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// The high half is widened before the shift; a uint16_t would promote to int, and a value of
// 0x8000 or more would be shifted into the sign bit.
uint32_t zip_get32(const uint8_t* p) { return zip_get16(p) | (uint32_t(zip_get16(p + 2)) << 16); }
uint64_t zip_get64(const uint8_t* p) { return zip_get32(p) | (uint64_t(zip_get32(p + 4)) << 32); }

// The crc argument is the value so far, 0 for the first piece, so a stream can be fed in parts.
// With len 0 the loop is skipped and crc comes back unchanged.
uint32_t zip_crc32(uint32_t crc, const void* data, size_t len) {
  const Bytef* p = static_cast<const Bytef*>(data);
  while (len > 0) {  // zlib's length is a uInt
    // Pieces of at most 1 GiB fit a 32-bit uInt; 2.5 GiB takes three rounds of 1, 1 and 0.5 GiB.
    uInt n = len > 0x40000000u ? 0x40000000u : uInt(len);
    crc = uint32_t(crc32(crc, p, n));
    p += n;
    len -= n;
  }
  return crc;
}

uint32_t zip_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2) {
  // z_off_t is signed and can be 32 bits wide, which is where the 2 GiB limit on the second piece
  // comes from.
  return uint32_t(crc32_combine(crc1, crc2, z_off_t(len2)));
}

// The date packs year-1980, month and day into 7, 4 and 5 bits, the time packs hour, minute and
// half-seconds into 5, 6 and 5. 2024-02-29 23:59:59 gives 44<<9 | 2<<5 | 29 = 0x585d and 23<<11 |
// 59<<5 | 29 = 0xbf7d.
void zip_dos_from_tm(const struct tm& t, uint16_t& dos_date, uint16_t& dos_time) {
  int year = t.tm_year + 1900;
  if (year < 1980) {
    dos_date = (1 << 5) | 1;  // 1980-01-01 00:00:00
    dos_time = 0;
    return;
  }
  // 1980 + 127 = 2107 is the last year seven bits can hold; a later one would overflow the field,
  // so it becomes 2107-12-31 23:59:58.
  if (year > 2107) {
    dos_date = uint16_t((127 << 9) | (12 << 5) | 31);
    dos_time = uint16_t((23 << 11) | (59 << 5) | 29);
    return;
  }
  dos_date = uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  dos_time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

void zip_tm_from_dos(uint16_t dos_date, uint16_t dos_time, struct tm& t) {
  memset(&t, 0, sizeof t);
  // tm_year counts from 1900 and the DOS year from 1980, hence the 80.
  t.tm_year = ((dos_date >> 9) & 0x7f) + 80;
  t.tm_mon = ((dos_date >> 5) & 0x0f) - 1;
  t.tm_mday = dos_date & 0x1f;
  t.tm_hour = (dos_time >> 11) & 0x1f;
  t.tm_min = (dos_time >> 5) & 0x3f;
  t.tm_sec = (dos_time & 0x1f) * 2;
  // A negative value lets mktime work out whether daylight saving applies. The weekday and day of
  // the year stay 0 from the memset.
  t.tm_isdst = -1;
}

namespace {

// The extended-timestamp field holds an unsigned 32-bit count (1970 to 2106).
bool mtime_fits(const ZIP_ENTRY& e) {
  // Both writers ask this twice, once to size the extra field and once to fill it, so the two
  // answers have to agree or the stored length would be wrong.
  return e.has_mtime && e.mtime >= 0 && e.mtime <= int64_t(UINT32_MAX);
}

// Writes 4 bytes of tag and length, then 5 of data: a flag byte whose bit 0 announces a
// modification time, and the seconds. The 9 returned here is also the constant the writers add to
// their length sums.
size_t put_mtime_field(uint8_t* p, const ZIP_ENTRY& e) {
  zip_put16(p, 0x5455);
  zip_put16(p + 2, 5);
  p[4] = 1;
  zip_put32(p + 5, uint32_t(e.mtime));
  return 9;
}

// The value is ten times the format version: 4.5 for ZIP64, 2.0 for deflate, 1.0 for other
// methods. ZIP64 is tested first because it outranks the method.
uint16_t version_needed(const ZIP_ENTRY& e, bool zip64) {
  if (zip64) return 45;
  return e.method == ZIP_METHOD_DEFLATED ? 20 : 10;
}

}  // namespace

bool zip_entry_needs64(const ZIP_ENTRY& e) {
  // The comparison is >= because 0xffffffff in a 32-bit field is the marker for "see the ZIP64
  // field", so a true value of 0xffffffff has to move there too.
  return e.size >= ZIP_MAX32 || e.comp_size >= ZIP_MAX32 || e.local_offset >= ZIP_MAX32;
}

size_t zip_write_local(uint8_t* out, size_t cap, const ZIP_ENTRY& e, bool zip64) {
  // The ZIP64 field takes 4 bytes of tag and length plus two 8-byte sizes, 20 in all, whatever the
  // sizes are.
  size_t extra = (zip64 ? 20 : 0) + (mtime_fits(e) ? 9 : 0);
  size_t total = ZIP_LOCAL_FIXED + e.name.size() + extra;
  // Both limits are tested before the first write, so a return of 0 leaves the buffer untouched.
  // The name limit comes from its 16-bit length field.
  if (e.name.size() > ZIP_MAX16 || total > cap) return 0;
  zip_put32(out, ZIP_SIG_LOCAL);
  zip_put16(out + 4, version_needed(e, zip64));
  zip_put16(out + 6, e.flags);
  zip_put16(out + 8, e.method);
  zip_put16(out + 10, e.dos_time);
  zip_put16(out + 12, e.dos_date);
  zip_put32(out + 14, e.crc);
  // With zip64 both classic sizes are saturated even when the real ones are small, since a reader
  // takes a 64-bit value just where the classic field is saturated. Without zip64 the sizes must
  // fit in 32 bits.
  zip_put32(out + 18, zip64 ? uint32_t(ZIP_MAX32) : uint32_t(e.comp_size));
  zip_put32(out + 22, zip64 ? uint32_t(ZIP_MAX32) : uint32_t(e.size));
  zip_put16(out + 26, uint16_t(e.name.size()));
  zip_put16(out + 28, uint16_t(extra));
  uint8_t* p = out + ZIP_LOCAL_FIXED;
  memcpy(p, e.name.data(), e.name.size());
  p += e.name.size();
  if (zip64) {
    zip_put16(p, 0x0001);
    zip_put16(p + 2, 16);
    // The uncompressed size comes first here, the reverse of the fixed part, where the compressed
    // size at 18 precedes the size at 22.
    zip_put64(p + 4, e.size);
    zip_put64(p + 12, e.comp_size);
    p += 20;
  }
  if (mtime_fits(e)) p += put_mtime_field(p, e);
  return total;
}

// Unlike the local header, this one includes just the 64-bit values that are needed, because sizes
// and offset are final when the directory is written.
size_t zip_write_central(uint8_t* out, size_t cap, const ZIP_ENTRY& e) {
  bool big_size = e.size >= ZIP_MAX32, big_comp = e.comp_size >= ZIP_MAX32;
  bool big_off = e.local_offset >= ZIP_MAX32;
  // Eight bytes for each value that overflows. Two big sizes and a small offset give 16, so with
  // the 4-byte field header and a 9-byte time stamp extra becomes 29.
  size_t z64 = 8 * (size_t(big_size) + size_t(big_comp) + size_t(big_off));
  size_t extra = (z64 ? 4 + z64 : 0) + (mtime_fits(e) ? 9 : 0);
  size_t total = ZIP_CENTRAL_FIXED + e.name.size() + extra;
  if (e.name.size() > ZIP_MAX16 || total > cap) return 0;
  zip_put32(out, ZIP_SIG_CENTRAL);
  zip_put16(out + 4, e.version_made);
  // An entry read from an archive keeps the version it came with; 0 means unset and has it derived
  // from the method and the ZIP64 need.
  zip_put16(out + 6, e.version_needed ? e.version_needed : version_needed(e, z64 != 0));
  zip_put16(out + 8, e.flags);
  zip_put16(out + 10, e.method);
  zip_put16(out + 12, e.dos_time);
  zip_put16(out + 14, e.dos_date);
  zip_put32(out + 16, e.crc);
  zip_put32(out + 20, big_comp ? uint32_t(ZIP_MAX32) : uint32_t(e.comp_size));
  zip_put32(out + 24, big_size ? uint32_t(ZIP_MAX32) : uint32_t(e.size));
  zip_put16(out + 28, uint16_t(e.name.size()));
  zip_put16(out + 30, uint16_t(extra));
  // Three zero fields: comment length, starting disk and internal attributes. No comment follows
  // the extra field, so total needs no term for one.
  zip_put16(out + 32, 0);
  zip_put16(out + 34, 0);
  zip_put16(out + 36, 0);
  zip_put32(out + 38, e.external_attr);
  zip_put32(out + 42, big_off ? uint32_t(ZIP_MAX32) : uint32_t(e.local_offset));
  uint8_t* p = out + ZIP_CENTRAL_FIXED;
  memcpy(p, e.name.data(), e.name.size());
  p += e.name.size();
  if (z64) {
    zip_put16(p, 0x0001);
    zip_put16(p + 2, uint16_t(z64));
    p += 4;
    // The order size, compressed size, offset is fixed. Values have no tags of their own, and
    // parse_zip64_field tells them apart by this order and by which classic fields are saturated.
    if (big_size) zip_put64(p, e.size), p += 8;
    if (big_comp) zip_put64(p, e.comp_size), p += 8;
    if (big_off) zip_put64(p, e.local_offset), p += 8;
  }
  if (mtime_fits(e)) p += put_mtime_field(p, e);
  return total;
}

// Writes the ZIP64 end record, its locator and the classic end record back to back, or the classic
// one alone. end_at is the archive offset at which out will be stored; it matters for the ZIP64
// form, whose locator has to point there.
size_t zip_write_end(uint8_t* out, size_t cap, uint64_t entries, uint64_t cd_size,
                     uint64_t cd_offset, uint64_t end_at) {
  bool z64 = entries >= ZIP_MAX16 || cd_size >= ZIP_MAX32 || cd_offset >= ZIP_MAX32;
  size_t total = ZIP_END_FIXED + (z64 ? ZIP_END64_FIXED + ZIP_LOCATOR64_SIZE : 0);
  if (total > cap) return 0;
  uint8_t* p = out;
  if (z64) {
    zip_put32(p, ZIP_SIG_END64);
    // The record's own size field leaves out the signature and itself, 4 + 8 bytes, so it holds
    // 44.
    zip_put64(p + 4, ZIP_END64_FIXED - 12);
    zip_put16(p + 12, 45);
    zip_put16(p + 14, 45);
    zip_put32(p + 16, 0);
    zip_put32(p + 20, 0);
    // The count is stored twice, for this disk and for the whole archive; they are equal because
    // the archive is written as a single disk.
    zip_put64(p + 24, entries);
    zip_put64(p + 32, entries);
    zip_put64(p + 40, cd_size);
    zip_put64(p + 48, cd_offset);
    p += ZIP_END64_FIXED;
    zip_put32(p, ZIP_SIG_LOCATOR64);
    zip_put32(p + 4, 0);
    zip_put64(p + 8, end_at);
    zip_put32(p + 16, 1);
    p += ZIP_LOCATOR64_SIZE;
  }
  // Each classic field saturates by itself: 70000 entries store 0xffff here, while a 4000000-byte
  // directory still keeps its true size below.
  uint16_t n16 = entries >= ZIP_MAX16 ? uint16_t(ZIP_MAX16) : uint16_t(entries);
  zip_put32(p, ZIP_SIG_END);
  zip_put16(p + 4, 0);
  zip_put16(p + 6, 0);
  zip_put16(p + 8, n16);
  zip_put16(p + 10, n16);
  zip_put32(p + 12, cd_size >= ZIP_MAX32 ? uint32_t(ZIP_MAX32) : uint32_t(cd_size));
  zip_put32(p + 16, cd_offset >= ZIP_MAX32 ? uint32_t(ZIP_MAX32) : uint32_t(cd_offset));
  // The comment length is the last field of the record. A caller adding a comment patches these
  // two bytes and appends the text.
  zip_put16(p + 20, 0);
  return total;
}

int zip_find_end(const uint8_t* tail, size_t tail_len, uint64_t tail_offset, ZIP_END& end) {
  if (tail_len < ZIP_END_FIXED) return ZIP_ERR_NO_END;
  // Walks back from the last position where 22 bytes fit. Testing before the decrement lets
  // position 0 be tried without the unsigned counter wrapping.
  for (size_t pos = tail_len - ZIP_END_FIXED + 1; pos-- > 0;) {
    const uint8_t* p = tail + pos;
    if (zip_get32(p) != ZIP_SIG_END) continue;
    size_t comment_len = zip_get16(p + 20);
    // The signature bytes can also occur by chance, so a hit counts only if its comment fits in
    // the tail. Bytes left over after the comment are accepted.
    if (pos + ZIP_END_FIXED + comment_len > tail_len) continue;
    end.disk = zip_get16(p + 4);
    end.cd_disk = zip_get16(p + 6);
    end.entries = zip_get16(p + 10);
    // These may be saturated markers rather than real values; when end.zip64 is set,
    // zip_parse_end64 has to replace them.
    end.cd_size = zip_get32(p + 12);
    end.cd_offset = zip_get32(p + 16);
    end.comment.assign(reinterpret_cast<const char*>(p + ZIP_END_FIXED), comment_len);
    end.end_offset = tail_offset + pos;
    // The locator sits directly before the end record. The position test comes first so that the
    // read does not start before tail, which means the tail has to reach back far enough to
    // include the locator.
    end.zip64 = pos >= ZIP_LOCATOR64_SIZE &&
                zip_get32(p - ZIP_LOCATOR64_SIZE) == ZIP_SIG_LOCATOR64;
    if (end.zip64) end.end64_offset = zip_get64(p - ZIP_LOCATOR64_SIZE + 8);
    return ZIP_OK;
  }
  return ZIP_ERR_NO_END;
}

// Call this after zip_find_end, with the bytes found at end64_offset. It overwrites the disk
// numbers, entry count and directory position; the comment, end_offset and the zip64 flag keep
// what the classic record gave.
int zip_parse_end64(const uint8_t* p, size_t len, ZIP_END& end) {
  if (len < ZIP_END64_FIXED) return ZIP_ERR_SHORT;
  if (zip_get32(p) != ZIP_SIG_END64) return ZIP_ERR_FORMAT;
  end.disk = zip_get32(p + 16);
  end.cd_disk = zip_get32(p + 20);
  end.entries = zip_get64(p + 32);
  end.cd_size = zip_get64(p + 40);
  end.cd_offset = zip_get64(p + 48);
  return ZIP_OK;
}

namespace {

// The ZIP64 field holds, in order, only the values whose classic field is saturated.
int parse_zip64_field(const uint8_t* p, size_t len, ZIP_ENTRY& e, bool big_size, bool big_comp,
                      bool big_off, bool big_disk) {
  size_t at = 0;
  uint64_t* targets[3] = {big_size ? &e.size : nullptr, big_comp ? &e.comp_size : nullptr,
                          big_off ? &e.local_offset : nullptr};
  // The position advances just for wanted values: if the offset alone is saturated, it is read
  // from bytes 0 to 7. A field too short for what is wanted is an error, while surplus bytes are
  // ignored.
  for (uint64_t* t : targets) {
    if (!t) continue;
    if (at + 8 > len) return ZIP_ERR_FORMAT;
    *t = zip_get64(p + at);
    at += 8;
  }
  if (big_disk) {
    if (at + 4 > len) return ZIP_ERR_FORMAT;
    e.disk = zip_get32(p + at);
  }
  return ZIP_OK;
}

const int64_t NTFS_EPOCH = 11644473600LL;  // seconds from 1601 to 1970

// The NTFS field: 4 reserved bytes, then tagged attributes; tag 1 holds the modification,
// access and creation times in 100 ns units since 1601.
bool parse_ntfs_field(const uint8_t* p, size_t len, ZIP_ENTRY& e) {
  size_t at = 4;
  while (at + 4 <= len) {
    uint16_t tag = zip_get16(p + at), n = zip_get16(p + at + 2);
    // An attribute running past the field ends the search without touching e, so a time found
    // earlier in another field survives.
    if (at + 4 + n > len) return false;
    if (tag == 0x0001 && n >= 8) {
      uint64_t ticks = zip_get64(p + at + 4);
      // Ten million ticks make a second. The remainder becomes nanoseconds, so 1234567 ticks give
      // 123456700.
      e.mtime = int64_t(ticks / 10000000u) - NTFS_EPOCH;
      e.mtime_ns = uint32_t(ticks % 10000000u) * 100;
      e.has_mtime = true;
      return true;
    }
    at += 4 + size_t(n);
  }
  return false;
}

// Walks the tag, length, body records of the extra field, skipping unknown tags by their length.
// The big flags say which classic fields were saturated and so which values the ZIP64 field must
// supply.
int parse_extras(const uint8_t* p, size_t len, ZIP_ENTRY& e, bool big_size, bool big_comp,
                 bool big_off, bool big_disk) {
  bool seen64 = false, seen_ntfs = false;
  size_t at = 0;
  while (at + 4 <= len) {
    uint16_t tag = zip_get16(p + at), n = zip_get16(p + at + 2);
    const uint8_t* body = p + at + 4;
    if (at + 4 + n > len) break;  // a damaged trailing field is ignored, as other readers do
    if (tag == 0x0001) {
      if (parse_zip64_field(body, n, e, big_size, big_comp, big_off, big_disk)) {
        return ZIP_ERR_FORMAT;
      }
      seen64 = true;
    } else if (tag == 0x000a) {
      // The parser stands on the left of || so that it runs for each such field; the other order
      // would skip it once a time had been found.
      seen_ntfs = parse_ntfs_field(body, n, e) || seen_ntfs;
    } else if (tag == 0x5455 && n >= 5 && (body[0] & 1) && !seen_ntfs) {
      // Unsigned, as the tools that write it read it: 2038 and later stay in the future.
      e.has_mtime = true;
      e.mtime = int64_t(zip_get32(body + 1));
      e.mtime_ns = 0;
    }
    at += 4 + size_t(n);
  }
  if ((big_size || big_comp || big_off || big_disk) && !seen64) {
    // Saturated values without a ZIP64 field: only a real 0xffffffff size is plausible.
    if (big_off || big_disk) return ZIP_ERR_FORMAT;
  }
  return ZIP_OK;
}

}  // namespace

// Needs the whole entry in the buffer, name, extra field and comment included. On success the next
// entry starts at p + used; on failure used is not set, and e may already be partly filled.
int zip_parse_central(const uint8_t* p, size_t avail, ZIP_ENTRY& e, size_t& used) {
  if (avail < ZIP_CENTRAL_FIXED) return ZIP_ERR_SHORT;
  if (zip_get32(p) != ZIP_SIG_CENTRAL) return ZIP_ERR_FORMAT;
  size_t name_len = zip_get16(p + 28), extra_len = zip_get16(p + 30);
  size_t comment_len = zip_get16(p + 32);
  size_t total = ZIP_CENTRAL_FIXED + name_len + extra_len + comment_len;
  if (avail < total) return ZIP_ERR_SHORT;
  // The reset keeps a reused e from carrying over values such as has_mtime, which is set only if a
  // time field is present.
  e = ZIP_ENTRY();
  e.version_made = zip_get16(p + 4);
  e.version_needed = zip_get16(p + 6);
  e.flags = zip_get16(p + 8);
  e.method = zip_get16(p + 10);
  e.dos_time = zip_get16(p + 12);
  e.dos_date = zip_get16(p + 14);
  e.crc = zip_get32(p + 16);
  e.comp_size = zip_get32(p + 20);
  e.size = zip_get32(p + 24);
  e.disk = zip_get16(p + 34);
  e.external_attr = zip_get32(p + 38);
  e.local_offset = zip_get32(p + 42);
  e.name.assign(reinterpret_cast<const char*>(p + ZIP_CENTRAL_FIXED), name_len);
  // The saturation tests are evaluated before the call, so they see the classic values and not the
  // 64-bit ones the parser writes over them.
  int rc = parse_extras(p + ZIP_CENTRAL_FIXED + name_len, extra_len, e, e.size == ZIP_MAX32,
                        e.comp_size == ZIP_MAX32, e.local_offset == ZIP_MAX32,
                        e.disk == ZIP_MAX16);
  if (rc) return rc;
  used = total;
  return ZIP_OK;
}

int zip_local_length(const uint8_t* p, size_t avail, size_t& length) {
  if (avail < ZIP_LOCAL_FIXED) return ZIP_ERR_SHORT;
  if (zip_get32(p) != ZIP_SIG_LOCAL) return ZIP_ERR_FORMAT;
  // The 30 fixed bytes are enough to compute this. The length can therefore exceed avail, and the
  // member's data starts that far after p.
  length = ZIP_LOCAL_FIXED + zip_get16(p + 26) + size_t(zip_get16(p + 28));
  return ZIP_OK;
}

namespace {

// The list word is the upper-case side. A longer name stops at the word's terminator, since
// zip_check_name has already refused names holding a NUL.
bool same_letters(const char* p, size_t n, const char* upper) {
  for (size_t i = 0; i < n; i++) {
    char c = p[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  // Refuses a mere beginning of the word, such as "CO" against "CON".
  return upper[n] == '\0';
}

// Windows opens a device for these base names whatever follows the first dot, and ignores
// spaces before it; COM and LPT take the superscript digits too.
bool is_device(const char* p, size_t n) {
  // For "PRN .txt" base first reaches the dot at 4, then steps back over the space to 3, leaving
  // "PRN".
  size_t base = 0;
  while (base < n && p[base] != '.') base++;
  while (base > 0 && p[base - 1] == ' ') base--;
  static const char* const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : plain) {
    if (same_letters(p, base, d)) return true;
  }
  // At least four characters are required before p[3] is read, so a bare "COM" is an ordinary
  // name.
  if (base < 4 || !(same_letters(p, 3, "COM") || same_letters(p, 3, "LPT"))) return false;
  // One digit from 1 to 9 counts. "COM10" has a base of 5 and fails the test below, as its fourth
  // byte is not 0xc2.
  if (base == 4) return p[3] >= '1' && p[3] <= '9';
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  return base == 5 && static_cast<unsigned char>(p[3]) == 0xc2 &&
         (static_cast<unsigned char>(p[4]) == 0xb9 || static_cast<unsigned char>(p[4]) == 0xb2 ||
          static_cast<unsigned char>(p[4]) == 0xb3);
}

int check_component(const char* p, size_t n) {
  if (n == 0 || (n == 1 && p[0] == '.')) return ZIP_NAME_OK;
  // Exactly two dots are the parent; "..." falls through and is reported as a trailing dot.
  if (n == 2 && p[0] == '.' && p[1] == '.') return ZIP_NAME_PARENT;
  if (memchr(p, ':', n)) return ZIP_NAME_COLON;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || strchr("<>\"|?*", c)) return ZIP_NAME_CHARACTER;
  }
  // Tested before the device names, so "CON." is reported as trailing. n is at least 1 here
  // because empty components returned above.
  if (p[n - 1] == '.' || p[n - 1] == ' ') return ZIP_NAME_TRAILING;
  if (is_device(p, n)) return ZIP_NAME_DEVICE;
  return ZIP_NAME_OK;
}

}  // namespace

int zip_check_name(const std::string& name) {
  if (name.empty()) return ZIP_NAME_EMPTY;
  // Comes before the component scan, so a name with both a NUL and ".." reports the NUL.
  if (name.find('\0') != std::string::npos) return ZIP_NAME_NUL;
  if (name[0] == '/' || name[0] == '\\') return ZIP_NAME_ABSOLUTE;
  unsigned char c0 = static_cast<unsigned char>(name[0]);
  // Setting bit 0x20 folds ASCII upper case to lower. This looks at the start of the name alone; a
  // colon elsewhere is left to check_component.
  if (name.size() >= 2 && name[1] == ':' && ((c0 | 0x20) >= 'a' && (c0 | 0x20) <= 'z')) {
    return ZIP_NAME_DRIVE;
  }
  // ".." anywhere wins over the other findings: it is the one that escapes.
  int found = ZIP_NAME_OK;
  size_t start = 0;
  // The <= admits the empty component after a trailing separator; start then becomes size + 1 and
  // the loop ends.
  while (start <= name.size()) {
    size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    int check = check_component(name.data() + start, stop - start);
    if (check == ZIP_NAME_PARENT) return check;
    // Keeps the first finding but goes on scanning, so "CON/../x" yields the parent result rather
    // than the device one.
    if (found == ZIP_NAME_OK) found = check;
    start = stop + 1;
  }
  return found;
}

const char* zip_name_problem(int check) {
  switch (check) {
    case ZIP_NAME_EMPTY: return "empty name";
    case ZIP_NAME_ABSOLUTE: return "absolute path";
    case ZIP_NAME_DRIVE: return "drive letter";
    case ZIP_NAME_PARENT: return "\"..\" component";
    case ZIP_NAME_NUL: return "NUL byte in name";
    case ZIP_NAME_COLON: return "':' in name (a data stream on Windows)";
    case ZIP_NAME_DEVICE: return "DOS device name";
    case ZIP_NAME_TRAILING: return "component ending in a dot or space";
    case ZIP_NAME_CHARACTER: return "character not allowed in Windows names";
    default: return "safe";
  }
}

// ".." components and letter case are kept as they are, so the result is meaningful for names that
// zip_check_name has accepted.
std::string zip_normal_name(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  size_t start = 0;
  while (start < name.size()) {
    size_t stop = name.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = name.size();
    size_t n = stop - start;
    if (n > 0 && !(n == 1 && name[start] == '.')) {
      if (!out.empty()) out += '/';
      out.append(name, start, n);
    }
    start = stop + 1;
  }
  char last = name.empty() ? '\0' : name.back();
  // The loop drops separators, so a directory's final one is put back here. "./" leaves nothing to
  // attach it to and gives an empty string.
  if ((last == '/' || last == '\\') && !out.empty()) out += '/';
  return out;
}

bool zip_is_ascii(const std::string& s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool zip_is_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more;
    if (c < 0x80) {
      i++;
      continue;
    } else if (c >= 0xc2 && c < 0xe0) {
      more = 1;
    } else if (c >= 0xe0 && c < 0xf0) {
      more = 2;
    } else if (c >= 0xf0 && c < 0xf5) {
      more = 3;
    } else {
      return false;
    }
    // The last continuation byte is at i + more, which has to lie inside the string.
    if (i + more >= n) return false;
    for (size_t k = 1; k <= more; k++) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

namespace {

// Indexed by the byte minus 0x80. Bytes below that are ASCII and bypass the table.
const uint16_t cp437_high[128] = {
    0xc7,   0xfc,   0xe9,   0xe2,   0xe4,   0xe0,   0xe5,   0xe7,   0xea,   0xeb,   0xe8,
    0xef,   0xee,   0xec,   0xc4,   0xc5,   0xc9,   0xe6,   0xc6,   0xf4,   0xf6,   0xf2,
    0xfb,   0xf9,   0xff,   0xd6,   0xdc,   0xa2,   0xa3,   0xa5,   0x20a7, 0x192,  0xe1,
    0xed,   0xf3,   0xfa,   0xf1,   0xd1,   0xaa,   0xba,   0xbf,   0x2310, 0xac,   0xbd,
    0xbc,   0xa1,   0xab,   0xbb,   0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534,
    0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x3b1,  0xdf,   0x393,
    0x3c0,  0x3a3,  0x3c3,  0xb5,   0x3c4,  0x3a6,  0x398,  0x3a9,  0x3b4,  0x221e, 0x3c6,
    0x3b5,  0x2229, 0x2261, 0xb1,   0x2265, 0x2264, 0x2320, 0x2321, 0xf7,   0x2248, 0xb0,
    0x2219, 0xb7,   0x221a, 0x207f, 0xb2,   0x25a0, 0xa0};

// Three bytes suffice because the table holds 16-bit values. 0x2554 becomes e2 95 94.
void append_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
}

}  // namespace

std::string zip_name_utf8(const std::string& raw, uint16_t flags) {
  // A flagged name is returned without checking its bytes. An unflagged one is converted as a
  // whole once any part fails the test, including sequences in it that were valid.
  if ((flags & ZIP_FLAG_UTF8) || zip_is_utf8(raw)) return raw;
  std::string out;
  for (unsigned char c : raw) append_utf8(out, c < 0x80 ? c : cp437_high[c - 0x80]);
  return out;
}
