// Reading an archive's directory for the unzip engine: the end records, the central directory
// in a sliding buffer, and the check of the members' spans.
#include "archive/unzip_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/engine_messages.h"
#include "archive/unzip_engine.h"

namespace {

const size_t CD_BUFFER = 256 * 1024;
const size_t HEADER_BUFFER = 64 * 1024;
// Refilling makes room for the rest of an entry only if the whole of the widest one fits.
static_assert(CD_BUFFER >= ZIP_CENTRAL_FIXED + 3 * ZIP_MAX16, "central entry buffer too small");
// A million records and their names within the budget, with room for the engine's own keys.
static_assert(sizeof(UNZIP_MEMBER) <= 56, "member record grew");

int read_end(UNZIP_DIRECTORY& r) {
  size_t tail_len = size_t(std::min<uint64_t>(r.archive_size,
                                              ZIP_END_FIXED + ZIP_MAX_COMMENT + ZIP_LOCATOR64_SIZE));
  std::vector<uint8_t> tail(tail_len);
  uint64_t tail_at = r.archive_size - tail_len;
  if (os_read_at(r.file, tail.data(), tail_len, tail_at) != int64_t(tail_len) ||
      zip_find_end(tail.data(), tail_len, tail_at, r.end) != ZIP_OK) {
    engine_say("unzip: cannot find zipfile directory in %s (no end record: not a zip "
            "archive, or truncated)\n", r.shown.c_str());
    return PK_NOZIP;
  }
  uint64_t cd_end = r.end.end_offset;
  if (r.end.zip64) {
    uint8_t rec[ZIP_END64_FIXED];
    if (r.end.end64_offset + ZIP_END64_FIXED > r.end.end_offset ||
        os_read_at(r.file, rec, sizeof rec, r.end.end64_offset) != int64_t(sizeof rec) ||
        zip_parse_end64(rec, sizeof rec, r.end) != ZIP_OK) {
      engine_say("unzip: %s: bad ZIP64 end record\n", r.shown.c_str());
      return PK_BADERR;
    }
    cd_end = r.end.end64_offset;
  }
  if (r.end.disk != 0 || r.end.cd_disk != 0) {
    engine_say("unzip: %s: multi-part archives are not supported\n", r.shown.c_str());
    return PK_BADERR;
  }
  if (r.end.cd_offset > cd_end || r.end.cd_size > cd_end - r.end.cd_offset) {
    engine_say("unzip: %s: central directory lies outside the archive (truncated?)\n",
            r.shown.c_str());
    return PK_BADERR;
  }
  return PK_OK;
}


// The modification time as seconds: a time field's, or the DOS time read as local time.
void entry_time(const ZIP_ENTRY& e, UNZIP_MEMBER& m) {
  if (e.has_mtime) {
    m.mtime = e.mtime;
    m.mtime_ns = e.mtime_ns;
    return;
  }
  struct tm t;
  zip_tm_from_dos(e.dos_date, e.dos_time, t);
  m.mtime = os_make_time(t);
}

// What the end record says is checked against what the directory can hold before any of it
// is read: each entry takes at least its fixed part, each record takes sizeof(UNZIP_MEMBER).
int check_directory_size(UNZIP_DIRECTORY& r) {
  if (r.end.entries > r.end.cd_size / ZIP_CENTRAL_FIXED) {
    engine_say("unzip: %s: %llu entries cannot fit in a central directory of %llu bytes\n",
            r.shown.c_str(), (unsigned long long)r.end.entries,
            (unsigned long long)r.end.cd_size);
    return PK_BADERR;
  }
  if (r.end.entries > UNZIP_DIRECTORY_BUDGET / sizeof(UNZIP_MEMBER)) {
    engine_say("unzip: %s: central directory of %llu entries is too large to unpack\n",
            r.shown.c_str(), (unsigned long long)r.end.entries);
    return PK_MEM;
  }
  r.members.reserve(size_t(r.end.entries));
  return PK_OK;
}

// Keeps one parsed entry; the code when the directory must be refused instead.
int keep_entry(UNZIP_DIRECTORY& r, const ZIP_ENTRY& e, uint64_t& spans) {
  uint64_t records = (r.members.size() + 1) * sizeof(UNZIP_MEMBER);
  if (records + r.names.size() + e.name.size() > UNZIP_DIRECTORY_BUDGET) {
    engine_say("unzip: %s: central directory is too large to unpack (more than %llu "
            "entries)\n", r.shown.c_str(), (unsigned long long)r.members.size());
    return PK_MEM;
  }
  // Disjoint members and the directory cannot together be larger than the archive: a first
  // sign of members sharing their data, seen without reading further.
  spans = unzip_add_capped(spans, unzip_add_capped(ZIP_LOCAL_FIXED, e.comp_size));
  if (unzip_add_capped(spans, r.end.cd_size) > r.archive_size) {
    engine_say("unzip: %s: invalid zip file with overlapping members (possible zip bomb): "
            "the data of %llu entries does not fit in the archive\n", r.shown.c_str(),
            (unsigned long long)r.members.size() + 1);
    return PK_BOMB;
  }
  UNZIP_MEMBER m;
  m.local_offset = e.local_offset;
  m.comp_size = e.comp_size;
  m.size = e.size;
  m.crc = e.crc;
  m.method = e.method;
  m.flags = e.flags;
  m.name_at = uint32_t(r.names.size());
  m.name_len = uint16_t(e.name.size());
  m.dir_attribute = unzip_directory_attribute(e.version_made, e.external_attr);
  entry_time(e, m);
  r.names.insert(r.names.end(), e.name.begin(), e.name.end());
  r.members.push_back(m);
  return PK_OK;
}

int read_directory(UNZIP_DIRECTORY& r) {
  int rc = check_directory_size(r);
  if (rc) return rc;
  std::vector<uint8_t> buf(CD_BUFFER);
  size_t have = 0, at = 0;
  uint64_t next = r.end.cd_offset, left = r.end.cd_size, spans = 0;
  ZIP_ENTRY e;
  while (left > 0 || at < have) {
    size_t used = 0;
    rc = zip_parse_central(buf.data() + at, have - at, e, used);
    // An entry cut off by the buffer's end (it may be up to 46 + 3 * 65535 bytes long):
    // slide it to the front and read on.
    if (rc == ZIP_ERR_SHORT && left > 0) {
      memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
      at = 0;
      size_t want = size_t(std::min<uint64_t>(left, CD_BUFFER - have));
      if (os_read_at(r.file, buf.data() + have, want, next) != int64_t(want)) {
        engine_say("unzip: %s: cannot read the central directory\n", r.shown.c_str());
        return PK_EOF;
      }
      have += want;
      next += want;
      left -= want;
      continue;
    }
    if (rc != ZIP_OK) {
      engine_say("unzip: %s: damaged central directory entry %zu\n", r.shown.c_str(),
              r.members.size() + 1);
      return PK_BADERR;
    }
    at += used;
    rc = keep_entry(r, e, spans);
    if (rc) return rc;
  }
  uint64_t n = r.members.size();
  if (n != r.end.entries && (r.end.zip64 || (n & 0xffff) != r.end.entries)) {
    engine_say("unzip: %s: central directory holds %llu entries, end record says %llu\n",
            r.shown.c_str(), (unsigned long long)n, (unsigned long long)r.end.entries);
    return PK_BADERR;
  }
  return PK_OK;
}

// Reads the fixed parts of local headers in increasing order of offset through one buffer.
class HEADER_READER {
 public:
  HEADER_READER(OS_FILE* f, uint64_t size) : f_(f), size_(size), buf_(HEADER_BUFFER) {}
  bool read(uint64_t offset, uint8_t* out) {
    // Compared without adding to the offset: a member's offset comes from the archive, and one
    // near 2^64 would wrap the sum and pass for a header inside the buffer.
    bool buffered =
        offset >= at_ && offset - at_ <= len_ && len_ - (offset - at_) >= ZIP_LOCAL_FIXED;
    if (!buffered) {
      if (offset >= size_ || size_ - offset < ZIP_LOCAL_FIXED) return false;
      size_t want = size_t(std::min<uint64_t>(buf_.size(), size_ - offset));
      if (os_read_at(f_, buf_.data(), want, offset) != int64_t(want)) return false;
      at_ = offset;
      len_ = want;
    }
    memcpy(out, buf_.data() + (offset - at_), ZIP_LOCAL_FIXED);
    return true;
  }

 private:
  OS_FILE* f_;
  uint64_t size_;
  std::vector<uint8_t> buf_;
  uint64_t at_ = 0;
  size_t len_ = 0;
};

// Every member's span (local header and data) must end before the next one begins and before
// the central directory: members that share data would unpack far more than the archive holds.
// Checked for the whole archive before anything is written.
int check_spans(UNZIP_DIRECTORY& r) {
  std::vector<uint32_t> order(r.members.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return r.members[a].local_offset < r.members[b].local_offset;
  });
  HEADER_READER headers(r.file, r.archive_size);
  for (size_t k = 0; k < order.size(); k++) {
    UNZIP_MEMBER& m = r.members[order[k]];
    const UNZIP_MEMBER* next = k + 1 < order.size() ? &r.members[order[k + 1]] : nullptr;
    uint64_t limit = next ? std::min(next->local_offset, r.end.cd_offset) : r.end.cd_offset;
    uint8_t local[ZIP_LOCAL_FIXED];
    size_t header_len = ZIP_LOCAL_FIXED;
    // An unreadable header is the member's own failure, found again when it is extracted.
    if (headers.read(m.local_offset, local)) zip_local_length(local, sizeof local, header_len);
    m.header_len = uint32_t(header_len);
    uint64_t end = unzip_add_capped(m.local_offset, unzip_add_capped(header_len, m.comp_size));
    if (m.local_offset < r.end.cd_offset && end <= limit) continue;
    std::string what = next && end > next->local_offset && next->local_offset < r.end.cd_offset
                           ? "\"" + os_utf8_to_display(r.name(*next)) + "\""
                           : std::string("the central directory");
    std::string name = os_utf8_to_display(r.name(m));
    engine_say("unzip: %s: invalid zip file with overlapping members (possible zip bomb): "
            "\"%s\" overlaps %s\n", r.shown.c_str(), name.c_str(), what.c_str());
    return PK_BOMB;
  }
  return PK_OK;
}

}  // namespace

std::string UNZIP_DIRECTORY::raw_name(const UNZIP_MEMBER& m) const {
  return std::string(names.data() + m.name_at, m.name_len);
}

std::string UNZIP_DIRECTORY::name(const UNZIP_MEMBER& m) const {
  return zip_name_utf8(raw_name(m), m.flags);
}

uint64_t unzip_add_capped(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

bool unzip_directory_attribute(uint16_t version_made, uint32_t external_attr) {
  const uint32_t DOS_DIRECTORY = 0x10, UNIX_TYPE = 0170000, UNIX_DIRECTORY = 0040000;
  unsigned host = version_made >> 8;
  uint32_t mode = external_attr >> 16;
  switch (host) {
    case 0: case 6: case 10: case 14:  // MS-DOS and FAT, OS/2 HPFS, NTFS, VFAT
      return (external_attr & DOS_DIRECTORY) != 0;
    case 3: case 19:  // Unix, macOS: the mode when there is one, else the MS-DOS byte
      return mode ? (mode & UNIX_TYPE) == UNIX_DIRECTORY : (external_attr & DOS_DIRECTORY) != 0;
    default:
      return false;
  }
}

int unzip_read_directory(UNZIP_DIRECTORY& d) {
  int rc = read_end(d);
  if (rc == PK_OK) rc = read_directory(d);
  if (rc == PK_OK) rc = check_spans(d);
  return rc;
}
