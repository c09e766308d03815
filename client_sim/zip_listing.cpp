#include "client_sim/zip_listing.h"

#include <cstdint>


namespace {

uint32_t u16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t u32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<uint64_t>(u32(p + 4)) << 32); }

const uint32_t EOCD_SIG = 0x06054b50, CENTRAL_SIG = 0x02014b50;
const uint32_t ZIP64_LOCATOR_SIG = 0x07064b50, ZIP64_EOCD_SIG = 0x06064b50;
const size_t EOCD_SIZE = 22, CENTRAL_SIZE = 46;

// Offset of the end-of-central-directory record, searched backwards over the comment window.
bool find_eocd(const unsigned char* d, size_t n, size_t& at) {
  if (n < EOCD_SIZE) return false;
  size_t lowest = n > EOCD_SIZE + 65535 ? n - EOCD_SIZE - 65535 : 0;
  for (size_t i = n - EOCD_SIZE + 1; i-- > lowest;) {
    if (u32(d + i) == EOCD_SIG && i + EOCD_SIZE + u16(d + i + 20) == n) {
      at = i;
      return true;
    }
  }
  return false;
}

// Replaces saturated sizes by those of the ZIP64 extra field (which holds only those).
void apply_zip64(const unsigned char* extra, size_t len, uint64_t& size, uint64_t& csize) {
  size_t i = 0;
  while (i + 4 <= len) {
    uint32_t id = u16(extra + i), n = u16(extra + i + 2);
    if (i + 4 + n > len) return;
    if (id == 1) {
      const unsigned char* p = extra + i + 4;
      size_t k = 0;
      if (size == 0xffffffffu && k + 8 <= n) size = u64(p + k), k += 8;
      if (csize == 0xffffffffu && k + 8 <= n) csize = u64(p + k);
      return;
    }
    i += 4 + n;
  }
}

// The central directory's offset and entry count, from the ZIP64 records when present.
// limit is where the directory must end: the first end record.
bool directory_bounds(const unsigned char* d, size_t n, size_t eocd, uint64_t& offset,
                      uint64_t& count, size_t& limit) {
  offset = u32(d + eocd + 16);
  count = u16(d + eocd + 10);
  limit = eocd;
  if (eocd < 20 || u32(d + eocd - 20) != ZIP64_LOCATOR_SIG) return true;
  uint64_t z = u64(d + eocd - 20 + 8);
  if (z > n || n - z < 56 || u32(d + z) != ZIP64_EOCD_SIG) return false;
  count = u64(d + z + 32);
  offset = u64(d + z + 48);
  limit = static_cast<size_t>(z);
  return true;
}

}  // namespace

int list_zip_members(const unsigned char* d, size_t n, std::vector<ZIP_MEMBER>& out) {
  out.clear();
  size_t eocd = 0;
  uint64_t offset = 0, count = 0;
  size_t limit = 0;
  if (!find_eocd(d, n, eocd) || !directory_bounds(d, n, eocd, offset, count, limit)) return -1;
  if (offset > limit) return -1;
  size_t at = static_cast<size_t>(offset);
  for (uint64_t k = 0; k < count; k++) {
    if (limit - at < CENTRAL_SIZE || u32(d + at) != CENTRAL_SIG) return -1;
    size_t name_len = u16(d + at + 28), extra_len = u16(d + at + 30), comment_len = u16(d + at + 32);
    size_t total = CENTRAL_SIZE + name_len + extra_len + comment_len;
    if (limit - at < total) return -1;
    uint64_t csize = u32(d + at + 20), size = u32(d + at + 24);
    apply_zip64(d + at + CENTRAL_SIZE + name_len, extra_len, size, csize);
    ZIP_MEMBER m;
    m.name.assign(reinterpret_cast<const char*>(d + at + CENTRAL_SIZE), name_len);
    m.size = static_cast<double>(size);
    m.compressed_size = static_cast<double>(csize);
    out.push_back(m);
    at += total;
  }
  return 0;
}
