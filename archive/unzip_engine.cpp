// The unzip engine. The central directory is read in a sliding buffer; members are streamed
// through fixed buffers into temporary files beside their targets (on several threads when
// their names are distinct) and moved into place only once their size and CRC are right.
#include "archive/unzip_engine.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "archive/archive_os.h"
#include "archive/tarvo_zip.h"
#include "archive/zip_format.h"

namespace {

const size_t IO_SIZE = 256 * 1024;
const size_t CD_BUFFER = 256 * 1024;
// Refilling makes room for the rest of an entry only if the whole of the widest one fits.
static_assert(CD_BUFFER >= ZIP_CENTRAL_FIXED + 3 * ZIP_MAX16, "central entry buffer too small");

struct OPTIONS {
  bool overwrite = false;
  bool quiet = false;
  std::string archive;
  std::string dir;
  std::vector<std::string> members;
};

struct MEMBER {
  ZIP_ENTRY entry;
  std::string display;  // the name for messages
  std::string target;   // where it goes, UTF-8
  bool is_dir = false;
  int result = PK_OK;
  std::string message;
};

struct RUN {
  OPTIONS o;
  OS_FILE* archive = nullptr;
  uint64_t archive_size = 0;
  ZIP_END end;
  std::vector<MEMBER> members;
  int code = PK_OK;
  void raise(int c) { code = std::max(code, c); }
};

int parse_options(int argc, char** argv, OPTIONS& o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i] ? os_arg_to_utf8(argv[i]) : std::string();
    if (a.empty()) continue;
    if (a[0] != '-' || a.size() == 1) {
      if (o.archive.empty()) {
        o.archive = a;
      } else {
        o.members.push_back(a);
      }
      continue;
    }
    for (size_t k = 1; k < a.size(); k++) {
      char c = a[k];
      if (c == 'o') {
        o.overwrite = true;
      } else if (c == 'q') {
        o.quiet = true;
      } else if (c == 'd') {
        o.dir = a.substr(k + 1);
        if (o.dir.empty() && i + 1 < argc && argv[i + 1]) o.dir = os_arg_to_utf8(argv[++i]);
        if (o.dir.empty()) {
          fprintf(stderr, "unzip: -d needs a directory\n");
          return PK_PARAM;
        }
        break;
      } else {
        fprintf(stderr, "unzip: option -%c not supported\n", c);
        return PK_PARAM;
      }
    }
  }
  if (o.archive.empty()) {
    fprintf(stderr, "unzip: no archive given\n");
    return PK_PARAM;
  }
  return PK_OK;
}

const char* shown(const std::string& s) {
  static thread_local std::string buf;
  buf = os_utf8_to_display(s);
  return buf.c_str();
}

int read_end(RUN& r) {
  size_t tail_len = size_t(std::min<uint64_t>(r.archive_size,
                                              ZIP_END_FIXED + ZIP_MAX_COMMENT + ZIP_LOCATOR64_SIZE));
  std::vector<uint8_t> tail(tail_len);
  uint64_t tail_at = r.archive_size - tail_len;
  if (os_read_at(r.archive, tail.data(), tail_len, tail_at) != int64_t(tail_len) ||
      zip_find_end(tail.data(), tail_len, tail_at, r.end) != ZIP_OK) {
    fprintf(stderr, "unzip: cannot find zipfile directory in %s (no end record: not a zip "
            "archive, or truncated)\n", shown(r.o.archive));
    return PK_NOZIP;
  }
  uint64_t cd_end = r.end.end_offset;
  if (r.end.zip64) {
    uint8_t rec[ZIP_END64_FIXED];
    if (r.end.end64_offset + ZIP_END64_FIXED > r.end.end_offset ||
        os_read_at(r.archive, rec, sizeof rec, r.end.end64_offset) != int64_t(sizeof rec) ||
        zip_parse_end64(rec, sizeof rec, r.end) != ZIP_OK) {
      fprintf(stderr, "unzip: %s: bad ZIP64 end record\n", shown(r.o.archive));
      return PK_BADERR;
    }
    cd_end = r.end.end64_offset;
  }
  if (r.end.disk != 0 || r.end.cd_disk != 0) {
    fprintf(stderr, "unzip: %s: multi-part archives are not supported\n", shown(r.o.archive));
    return PK_BADERR;
  }
  if (r.end.cd_offset > cd_end || r.end.cd_size > cd_end - r.end.cd_offset) {
    fprintf(stderr, "unzip: %s: central directory lies outside the archive (truncated?)\n",
            shown(r.o.archive));
    return PK_BADERR;
  }
  return PK_OK;
}

int read_directory(RUN& r) {
  std::vector<uint8_t> buf(CD_BUFFER);
  size_t have = 0, at = 0;
  uint64_t next = r.end.cd_offset, left = r.end.cd_size;
  while (left > 0 || at < have) {
    MEMBER m;
    size_t used = 0;
    int rc = zip_parse_central(buf.data() + at, have - at, m.entry, used);
    // An entry cut off by the buffer's end (it may be up to 46 + 3 * 65535 bytes long):
    // slide it to the front and read on.
    if (rc == ZIP_ERR_SHORT && left > 0) {
      memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
      at = 0;
      size_t want = size_t(std::min<uint64_t>(left, CD_BUFFER - have));
      if (os_read_at(r.archive, buf.data() + have, want, next) != int64_t(want)) {
        fprintf(stderr, "unzip: %s: cannot read the central directory\n", shown(r.o.archive));
        return PK_EOF;
      }
      have += want;
      next += want;
      left -= want;
      continue;
    }
    if (rc != ZIP_OK) {
      fprintf(stderr, "unzip: %s: damaged central directory entry %zu\n", shown(r.o.archive),
              r.members.size() + 1);
      return PK_BADERR;
    }
    at += used;
    r.members.push_back(std::move(m));
  }
  uint64_t n = r.members.size();
  if (n != r.end.entries && (r.end.zip64 || (n & 0xffff) != r.end.entries)) {
    fprintf(stderr, "unzip: %s: central directory holds %llu entries, end record says %llu\n",
            shown(r.o.archive), (unsigned long long)n, (unsigned long long)r.end.entries);
    return PK_BADERR;
  }
  return PK_OK;
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

// Creates every directory leading to path (not path itself).
bool make_parents(const std::string& path, size_t from, std::set<std::string>& made) {
  for (size_t i = path.find('/', from); i != std::string::npos; i = path.find('/', i + 1)) {
    std::string d = path.substr(0, i);
    if (d.empty() || made.count(d)) continue;
    if (!os_make_dir(d.c_str())) return false;
    made.insert(d);
  }
  return true;
}

bool wanted(const RUN& r, const std::string& name, std::vector<bool>& matched) {
  if (r.o.members.empty()) return true;
  for (size_t i = 0; i < r.o.members.size(); i++) {
    if (r.o.members[i] == name) return matched[i] = true;
  }
  return false;
}

// Checks each member and prepares its place: unsafe names, encryption and unknown methods are
// refused here, directories are made here.
void plan(RUN& r, std::vector<MEMBER*>& files) {
  std::set<std::string> made;
  std::vector<bool> matched(r.o.members.size());
  std::string base = r.o.dir;
  for (char& c : base) {
    if (c == '\\') c = '/';
  }
  if (!base.empty()) {
    make_parents(base + "/", 0, made);
  }
  for (MEMBER& m : r.members) {
    ZIP_ENTRY& e = m.entry;
    std::string name = zip_name_utf8(e.name, e.flags);
    m.display = name;
    if (!wanted(r, name, matched)) continue;
    int check = zip_check_name(name);
    if (check != ZIP_NAME_OK) {
      fprintf(stderr, "unzip: refusing member \"%s\": %s\n", shown(name), zip_name_problem(check));
      r.raise(PK_WARN);
      continue;
    }
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    m.is_dir = name.back() == '/';
    m.target = join(base, name);
    if (!m.is_dir && (e.flags & ZIP_FLAG_ENCRYPTED)) {
      fprintf(stderr, "unzip: skipping \"%s\": encrypted member\n", shown(name));
      r.raise(PK_UNSUPP);
      continue;
    }
    if (!m.is_dir && e.method != ZIP_METHOD_STORED && e.method != ZIP_METHOD_DEFLATED) {
      fprintf(stderr, "unzip: skipping \"%s\": unsupported compression method %u\n",
              shown(name), unsigned(e.method));
      r.raise(PK_UNSUPP);
      continue;
    }
    size_t from = base.empty() ? 0 : m.target.size() - name.size();
    if (!make_parents(m.target, from, made) ||
        (m.is_dir && !os_make_dir(m.target.c_str()))) {
      fprintf(stderr, "unzip: cannot create directory for \"%s\": %s\n", shown(name),
              os_error_text().c_str());
      r.raise(PK_DISK);
      continue;
    }
    if (!m.is_dir) files.push_back(&m);
  }
  for (size_t i = 0; i < matched.size(); i++) {
    if (!matched[i]) {
      fprintf(stderr, "caution: filename not matched:  %s\n", shown(r.o.members[i]));
      r.raise(PK_FIND);
    }
  }
}

int member_fail(MEMBER& m, int code, const std::string& text) {
  m.result = code;
  m.message = "unzip: " + os_utf8_to_display(m.display) + ": " + text;
  return code;
}

// Copies or inflates the member's data from the archive into out, checking size and CRC.
int stream_member(OS_FILE* arc, uint64_t data_at, MEMBER& m, OS_FILE* out) {
  const ZIP_ENTRY& e = m.entry;
  std::vector<uint8_t> in(IO_SIZE), buf(IO_SIZE);
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  bool deflated = e.method == ZIP_METHOD_DEFLATED;
  if (deflated && inflateInit2(&zs, -15) != Z_OK) return member_fail(m, PK_MEM, "out of memory");
  uint64_t left = e.comp_size, written = 0;
  uint32_t crc = 0;
  int rc = PK_OK, zrc = Z_OK;
  while (rc == PK_OK && left > 0 && zrc != Z_STREAM_END) {
    size_t want = size_t(std::min<uint64_t>(left, IO_SIZE));
    if (os_read_at(arc, in.data(), want, data_at) != int64_t(want)) {
      rc = member_fail(m, PK_EOF, "unexpected end of archive");
      break;
    }
    data_at += want;
    left -= want;
    if (!deflated) {
      crc = zip_crc32(crc, in.data(), want);
      written += want;
      if (written > e.size || !os_write(out, in.data(), want)) {
        rc = written > e.size ? member_fail(m, PK_ERR, "stored data longer than its size")
                              : member_fail(m, PK_DISK, "write error: " + os_error_text());
      }
      continue;
    }
    zs.next_in = in.data();
    zs.avail_in = uInt(want);
    while (rc == PK_OK && zs.avail_in > 0 && zrc != Z_STREAM_END) {
      zs.next_out = buf.data();
      zs.avail_out = uInt(buf.size());
      zrc = inflate(&zs, Z_NO_FLUSH);
      size_t n = buf.size() - zs.avail_out;
      if (zrc != Z_OK && zrc != Z_STREAM_END) {
        rc = member_fail(m, PK_ERR, "invalid compressed data");
      } else if ((written += n) > e.size) {
        rc = member_fail(m, PK_ERR, "data longer than its recorded size");
      } else if (n > 0 && !os_write(out, buf.data(), n)) {
        rc = member_fail(m, PK_DISK, "write error: " + os_error_text());
      }
      crc = zip_crc32(crc, buf.data(), n);
    }
  }
  // Output still held back by inflate once the input is all given.
  while (deflated && rc == PK_OK && zrc != Z_STREAM_END) {
    zs.next_out = buf.data();
    zs.avail_out = uInt(buf.size());
    zrc = inflate(&zs, Z_FINISH);
    size_t n = buf.size() - zs.avail_out;
    if (n == 0 && zrc != Z_STREAM_END) {
      rc = member_fail(m, PK_ERR, "compressed data ends early");
    } else if ((written += n) > e.size) {
      rc = member_fail(m, PK_ERR, "data longer than its recorded size");
    } else if (!os_write(out, buf.data(), n)) {
      rc = member_fail(m, PK_DISK, "write error: " + os_error_text());
    }
    crc = zip_crc32(crc, buf.data(), n);
  }
  if (deflated) inflateEnd(&zs);
  if (rc == PK_OK && written != e.size) rc = member_fail(m, PK_ERR, "data shorter than its size");
  if (rc == PK_OK && crc != e.crc) {
    char text[64];
    snprintf(text, sizeof text, "bad CRC %08x (should be %08x)", unsigned(crc), unsigned(e.crc));
    rc = member_fail(m, PK_ERR, text);
  }
  return rc;
}

int64_t member_mtime(const ZIP_ENTRY& e) {
  if (e.has_mtime) return e.mtime;
  struct tm t;
  zip_tm_from_dos(e.dos_date, e.dos_time, t);
  return os_make_time(t);
}

std::string temp_path(const MEMBER& m, size_t index) {
  size_t slash = m.target.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : m.target.substr(0, slash + 1);
  return dir + "tzu" + std::to_string(os_process_id()) + "_" + std::to_string(index) + ".tmp";
}

int extract_member(RUN& r, OS_FILE* arc, MEMBER& m, size_t index) {
  const ZIP_ENTRY& e = m.entry;
  OS_STAT st;
  if (!r.o.overwrite && os_stat(m.target.c_str(), st) && st.kind != OS_NONE) {
    return member_fail(m, PK_WARN, "exists, not overwritten (no -o)");
  }
  uint8_t local[ZIP_LOCAL_FIXED];
  size_t header_len = 0;
  if (e.local_offset + sizeof local > r.archive_size ||
      os_read_at(arc, local, sizeof local, e.local_offset) != int64_t(sizeof local)) {
    return member_fail(m, PK_EOF, "unexpected end of archive");
  }
  if (zip_local_length(local, sizeof local, header_len) != ZIP_OK) {
    return member_fail(m, PK_BADERR, "bad local header");
  }
  uint64_t data_at = e.local_offset + header_len;
  if (data_at > r.archive_size || e.comp_size > r.archive_size - data_at) {
    return member_fail(m, PK_EOF, "unexpected end of archive");
  }
  std::string temp = temp_path(m, index);
  OS_FILE* out = os_create_new(temp.c_str());
  if (!out && os_remove(temp.c_str())) out = os_create_new(temp.c_str());
  if (!out) return member_fail(m, PK_DISK, "cannot create " + temp + ": " + os_error_text());
  int rc = stream_member(arc, data_at, m, out);
  if (rc == PK_OK) os_set_mtime(out, member_mtime(e));
  if (!os_close(out) && rc == PK_OK) rc = member_fail(m, PK_DISK, "write error: " + os_error_text());
  if (rc == PK_OK && !os_replace(temp.c_str(), m.target.c_str())) {
    rc = member_fail(m, PK_DISK, "cannot replace the file: " + os_error_text());
  }
  if (rc != PK_OK) os_remove(temp.c_str());
  return rc;
}

bool distinct_targets(const std::vector<MEMBER*>& files) {
  std::set<std::string> seen;
  for (const MEMBER* m : files) {
    std::string key = m->target;
#ifdef _WIN32
    for (char& c : key) c = char(tolower(static_cast<unsigned char>(c)));
#endif
    if (!seen.insert(key).second) return false;
  }
  return true;
}

void extract_all(RUN& r, std::vector<MEMBER*>& files, unsigned threads) {
  if (threads == 0) threads = std::min(os_cpu_count(), 8u);
  if (!distinct_targets(files)) threads = 1;  // later members must win, in order
  threads = unsigned(std::min<size_t>(threads, files.size()));
  std::atomic<size_t> next(0);
  auto work = [&]() {
    OS_FILE* arc = os_open_read(r.o.archive.c_str());
    for (size_t i = next++; i < files.size(); i = next++) {
      if (!arc) {
        member_fail(*files[i], PK_NOZIP, "cannot open the archive: " + os_error_text());
      } else {
        extract_member(r, arc, *files[i], i);
      }
    }
    if (arc) os_close(arc);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; t++) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  for (MEMBER* m : files) {
    if (m->result != PK_OK) {
      fprintf(stderr, "%s\n", m->message.c_str());
      r.raise(m->result);
    } else if (!r.o.quiet) {
      printf("  %s: %s\n", m->entry.method ? "inflating" : "extracting", shown(m->target));
    }
  }
}

}  // namespace

int unzip_command(int argc, char** argv, unsigned threads) {
  RUN r;
  int rc = parse_options(argc, argv, r.o);
  if (rc) return rc;
  r.archive = os_open_read(r.o.archive.c_str());
  if (!r.archive) {
    fprintf(stderr, "unzip: cannot find or open %s\n", shown(r.o.archive));
    return PK_NOZIP;
  }
  if (!os_file_size(r.archive, r.archive_size)) r.raise(PK_NOZIP);
  if (r.code == PK_OK) r.raise(read_end(r));
  if (r.code == PK_OK) r.raise(read_directory(r));
  os_close(r.archive);
  if (r.code != PK_OK) return r.code;
  if (!r.o.quiet) {
    printf("Archive:  %s\n", shown(r.o.archive));
    if (!r.end.comment.empty()) printf("%s\n", r.end.comment.c_str());
  }
  std::vector<MEMBER*> files;
  plan(r, files);
  extract_all(r, files, threads);
  fflush(stdout);
  return r.code;
}

int unzip_main(int argc, char** argv) { return unzip_command(argc, argv, 0); }
