// ZIP container records: local headers, central directory entries, end records (with their
// ZIP64 forms), DOS date and time, name checks. Pure byte work over caller buffers; the engines
// do the reading and writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

enum : uint32_t {
  ZIP_SIG_LOCAL = 0x04034b50,
  ZIP_SIG_CENTRAL = 0x02014b50,
  ZIP_SIG_END = 0x06054b50,
  ZIP_SIG_END64 = 0x06064b50,
  ZIP_SIG_LOCATOR64 = 0x07064b50,
};
enum : uint16_t {
  ZIP_FLAG_ENCRYPTED = 0x0001,
  ZIP_FLAG_DESCRIPTOR = 0x0008,
  ZIP_FLAG_UTF8 = 0x0800,
  ZIP_METHOD_STORED = 0,
  ZIP_METHOD_DEFLATED = 8,
};
enum : size_t {
  ZIP_LOCAL_FIXED = 30,
  ZIP_CENTRAL_FIXED = 46,
  ZIP_END_FIXED = 22,
  ZIP_END64_FIXED = 56,
  ZIP_LOCATOR64_SIZE = 20,
  ZIP_MAX_COMMENT = 65535,
  // Room for the biggest header this module writes, name excluded.
  ZIP_HEADER_ROOM = 46 + 4 + 28 + 9,
};
const uint64_t ZIP_MAX32 = 0xffffffffu;
const uint64_t ZIP_MAX16 = 0xffffu;

// One member, as its central directory entry describes it.
struct ZIP_ENTRY {
  std::string name;
  uint16_t version_made = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc = 0;
  uint64_t comp_size = 0;
  uint64_t size = 0;
  uint64_t local_offset = 0;
  uint32_t disk = 0;
  uint32_t external_attr = 0;
  bool has_mtime = false;  // an extended-timestamp or NTFS field gave the modification time
  int64_t mtime = 0;       // seconds since 1970, UTC
  uint32_t mtime_ns = 0;   // and nanoseconds (only the NTFS field has them)
};

// What the end records say about the central directory.
struct ZIP_END {
  uint64_t entries = 0;
  uint64_t cd_size = 0;
  uint64_t cd_offset = 0;
  uint32_t disk = 0;
  uint32_t cd_disk = 0;
  uint64_t end_offset = 0;  // where the classic end record starts
  bool zip64 = false;       // a ZIP64 locator precedes the end record
  uint64_t end64_offset = 0;
  std::string comment;
};

// Little-endian fields.
void zip_put16(uint8_t* p, uint16_t v);
void zip_put32(uint8_t* p, uint32_t v);
void zip_put64(uint8_t* p, uint64_t v);
uint16_t zip_get16(const uint8_t* p);
uint32_t zip_get32(const uint8_t* p);
uint64_t zip_get64(const uint8_t* p);

uint32_t zip_crc32(uint32_t crc, const void* data, size_t len);
// The CRC of two pieces joined; the second piece is under 2 GiB.
uint32_t zip_crc32_combine(uint32_t crc1, uint32_t crc2, uint32_t len2);

// DOS date and time of a broken-down local time; years outside 1980..2107 are clamped.
void zip_dos_from_tm(const struct tm& t, uint16_t& dos_date, uint16_t& dos_time);
void zip_tm_from_dos(uint16_t dos_date, uint16_t dos_time, struct tm& t);

// Writers. Each returns the bytes written, or 0 when cap is too small. A local header made with
// zip64 carries both sizes in a ZIP64 field, so they can be patched later whatever they become.
size_t zip_write_local(uint8_t* out, size_t cap, const ZIP_ENTRY& e, bool zip64);
size_t zip_write_central(uint8_t* out, size_t cap, const ZIP_ENTRY& e);
// The end records for a directory of entries at cd_offset, ZIP64 ones when a value needs them.
size_t zip_write_end(uint8_t* out, size_t cap, uint64_t entries, uint64_t cd_size,
                     uint64_t cd_offset, uint64_t end_at);
bool zip_entry_needs64(const ZIP_ENTRY& e);

// Readers. 0 on success; ZIP_ERR_SHORT when more bytes are needed, ZIP_ERR_FORMAT otherwise.
enum { ZIP_OK = 0, ZIP_ERR_SHORT = -1, ZIP_ERR_FORMAT = -2, ZIP_ERR_NO_END = -3 };
// Finds the classic end record in the archive's last tail_len bytes (tail starts at tail_offset).
int zip_find_end(const uint8_t* tail, size_t tail_len, uint64_t tail_offset, ZIP_END& end);
// Fills the ZIP64 values from the 56-byte (or longer) ZIP64 end record.
int zip_parse_end64(const uint8_t* p, size_t len, ZIP_END& end);
// One central entry at p; used = its length.
int zip_parse_central(const uint8_t* p, size_t avail, ZIP_ENTRY& e, size_t& used);
// The length of the local header at p (fixed part, name and extra field).
int zip_local_length(const uint8_t* p, size_t avail, size_t& length);

// Member names that must not be extracted: empty, absolute, with a drive letter or a ".."
// component, or holding a NUL; and, since Windows would make something else of them, a ':' in
// a component (a data stream), another character Windows does not allow in names (<>"|?* and
// control characters), a DOS device name as a component with or without extension, or a
// component ending in a dot or a space. Both '/' and '\' separate components; "." and empty
// components are harmless.
enum {
  ZIP_NAME_OK = 0,
  ZIP_NAME_EMPTY,
  ZIP_NAME_ABSOLUTE,
  ZIP_NAME_DRIVE,
  ZIP_NAME_PARENT,
  ZIP_NAME_NUL,
  ZIP_NAME_COLON,
  ZIP_NAME_DEVICE,
  ZIP_NAME_TRAILING,
  ZIP_NAME_CHARACTER,
};
int zip_check_name(const std::string& name);
const char* zip_name_problem(int check);

// The spelling of a safe name that tells whether two names reach the same file: '\' as '/',
// "." and empty components dropped (a directory keeps its trailing '/').
std::string zip_normal_name(const std::string& name);

// The member name as UTF-8: flagged names and valid UTF-8 as they are, others read as code
// page 437 (the format's default).
std::string zip_name_utf8(const std::string& raw, uint16_t flags);
bool zip_is_utf8(const std::string& s);
bool zip_is_ascii(const std::string& s);
