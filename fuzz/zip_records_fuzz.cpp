// The archive's container records over a whole archive in memory: the end records found from
// the tail, the ZIP64 end record, every central directory entry, each entry's local header,
// and the member-name checks. Every entry a reader reports stays inside what it was given.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "archive/zip_format.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The tail the engine searches: at most the end record, a full comment and the locator.
  size_t tail_len = std::min<size_t>(size, ZIP_END_FIXED + ZIP_MAX_COMMENT + ZIP_LOCATOR64_SIZE);
  ZIP_END end;
  if (zip_find_end(data + size - tail_len, tail_len, size - tail_len, end) != ZIP_OK) return 0;
  FUZZ_CHECK(end.end_offset + ZIP_END_FIXED <= size);
  if (end.zip64 && end.end64_offset < size) {
    if (zip_parse_end64(data + end.end64_offset, size - end.end64_offset, end) != ZIP_OK)
      return 0;
  }
  uint64_t at = end.cd_offset;
  for (uint64_t i = 0; i < end.entries && at < size; i++) {
    ZIP_ENTRY e;
    size_t used = 0;
    if (zip_parse_central(data + at, size - at, e, used) != ZIP_OK) break;
    FUZZ_CHECK(used >= ZIP_CENTRAL_FIXED && used <= size - at);
    at += used;

    int check = zip_check_name(e.name);
    FUZZ_CHECK(zip_name_problem(check) != nullptr);
    if (check == ZIP_NAME_OK) {
      FUZZ_CHECK(e.name.find('\0') == std::string::npos);
      // The normal spelling of a safe name is safe too, and has no empty or "." component.
      std::string normal = zip_normal_name(e.name);
      FUZZ_CHECK(normal.empty() || zip_check_name(normal) == ZIP_NAME_OK);
      FUZZ_CHECK(normal.find("//") == std::string::npos && normal.find('\\') == std::string::npos);
      FUZZ_CHECK(normal.compare(0, 2, "./") != 0 && normal.find("/./") == std::string::npos);
      FUZZ_CHECK(normal.empty() || normal[0] != '/');
    }
    if (e.has_mtime) FUZZ_CHECK(e.mtime_ns < 1000000000u);
    std::string utf8 = zip_name_utf8(e.name, e.flags);
    // Names not flagged as UTF-8 are converted when they are not UTF-8 already.
    if (!(e.flags & ZIP_FLAG_UTF8) && e.name.find('\0') == std::string::npos)
      FUZZ_CHECK(zip_is_utf8(utf8));
    struct tm t;
    zip_tm_from_dos(e.dos_date, e.dos_time, t);

    if (e.local_offset < size) {
      size_t length = 0;
      // Only the fixed part is read; the caller checks the name and extra field lie inside.
      if (zip_local_length(data + e.local_offset, size - e.local_offset, length) == ZIP_OK)
        FUZZ_CHECK(length >= ZIP_LOCAL_FIXED && length <= ZIP_LOCAL_FIXED + 2 * ZIP_MAX16);
    }
  }
  return 0;
}
