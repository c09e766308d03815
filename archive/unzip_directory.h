// The unzip engine's reading of an archive's directory: the end records, the central directory
// in small records (the names in one block beside them) within a fixed memory budget, and the
// check that no two members' spans overlap each other or the central directory. Messages go to
// the standard error stream; results are the unzip tool's exit codes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "archive/zip_format.h"

// What the engine makes of a member.
enum : uint8_t { M_SKIP = 0, M_FILE, M_DIR, M_FAILED };

// One member, kept small: a directory may hold millions.
struct UNZIP_MEMBER {
  uint64_t local_offset = 0;
  uint64_t comp_size = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // a time field's, or the DOS time read as local time
  uint32_t mtime_ns = 0;
  uint32_t crc = 0;
  uint32_t name_at = 0;     // in UNZIP_DIRECTORY::names
  uint32_t header_len = 0;  // of the local header, as its span was checked
  uint16_t name_len = 0;
  uint16_t method = 0;
  uint16_t flags = 0;
  uint8_t state = M_SKIP;
  uint8_t dir_attribute = 0;  // the entry's attributes say directory (a name may lack the '/')
};

// The records and names of the central directory together stay within this; a directory that
// needs more is refused before it is read further (a million entries fit with room to spare).
const uint64_t UNZIP_DIRECTORY_BUDGET = 96u << 20;

struct UNZIP_DIRECTORY {
  OS_FILE* file = nullptr;  // the open archive; the caller opens and closes it
  uint64_t archive_size = 0;
  std::string shown;        // the archive's name for messages
  ZIP_END end;
  std::vector<UNZIP_MEMBER> members;
  std::vector<char> names;
  std::string raw_name(const UNZIP_MEMBER& m) const;
  std::string name(const UNZIP_MEMBER& m) const;  // as UTF-8
};

// Fills d from d.file of d.archive_size bytes.
int unzip_read_directory(UNZIP_DIRECTORY& d);

uint64_t unzip_add_capped(uint64_t a, uint64_t b);

// Whether the entry's external attributes mark a directory: the MS-DOS directory bit from the
// systems that keep MS-DOS attributes in the low byte, a Unix mode's file type from Unix ones.
bool unzip_directory_attribute(uint16_t version_made, uint32_t external_attr);
