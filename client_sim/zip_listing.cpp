#include "client_sim/zip_listing.h"

#include <cstdint>

#include "archive/zip_format.h"

int list_zip_members(const unsigned char* d, size_t n, std::vector<ZIP_MEMBER>& out) {
  out.clear();
  // The end record lies within the last 64 KiB (its comment) plus its own size.
  size_t tail = n > ZIP_END_FIXED + ZIP_MAX_COMMENT ? ZIP_END_FIXED + ZIP_MAX_COMMENT : n;
  ZIP_END end;
  if (zip_find_end(d + n - tail, tail, n - tail, end) != ZIP_OK) return -1;
  uint64_t limit = end.end_offset;  // the directory must end before the first end record
  if (end.zip64) {
    if (end.end64_offset > n || zip_parse_end64(d + end.end64_offset, n - end.end64_offset, end) != ZIP_OK)
      return -1;
    limit = end.end64_offset;
  }
  if (end.cd_offset > limit) return -1;
  size_t at = static_cast<size_t>(end.cd_offset);
  for (uint64_t k = 0; k < end.entries; k++) {
    ZIP_ENTRY e;
    size_t used = 0;
    if (zip_parse_central(d + at, static_cast<size_t>(limit) - at, e, used) != ZIP_OK) return -1;
    out.push_back(ZIP_MEMBER{e.name, static_cast<double>(e.size), static_cast<double>(e.comp_size)});
    at += used;
  }
  return 0;
}
