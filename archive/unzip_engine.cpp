// The unzip engine. The directory is read into small records (unzip_directory); before anything
// is written names are checked, later members replace earlier ones of the same target and the
// declared sizes are held against the free space. Members are then streamed through fixed
// buffers into temporary files beside their targets (on several threads) and moved into place
// only once their size and CRC are right.
#include "archive/unzip_engine.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "archive/engine_messages.h"
#include "platform/thread.h"
#include "archive/tarvo_zip.h"
#include "archive/unzip_directory.h"
#include "archive/zip_format.h"

namespace {

const size_t IO_SIZE = 256 * 1024;

struct OPTIONS {
  bool overwrite = false;
  bool quiet = false;
  std::string archive;
  std::string dir;
  std::vector<std::string> members;
};

using MEMBER = UNZIP_MEMBER;

struct FAILURE {
  size_t member;
  int code;
  std::string text;
};

struct RUN {
  OPTIONS o;
  const UNZIP_RULES* rules = nullptr;
  UNZIP_DIRECTORY d;
  std::string base;  // the destination, with '/' separators; empty for the current directory
  std::mutex failures_lock;
  std::vector<FAILURE> failures;
  int code = PK_OK;
  void raise(int c) { code = std::max(code, c); }
  std::string name(const MEMBER& m) const { return d.name(m); }
};

int parse_options(int argc, char** argv, OPTIONS& o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i] ? std::string(argv[i]) : std::string();  // UTF-8, as every path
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
        if (o.dir.empty() && i + 1 < argc && argv[i + 1]) o.dir = argv[++i];
        if (o.dir.empty()) {
          engine_say("unzip: -d needs a directory\n");
          return PK_PARAM;
        }
        break;
      } else {
        engine_say("unzip: option -%c not supported\n", c);
        return PK_PARAM;
      }
    }
  }
  if (o.archive.empty()) {
    engine_say("unzip: no archive given\n");
    return PK_PARAM;
  }
  return PK_OK;
}

const char* shown(const std::string& s) {
  static thread_local std::string buf;
  buf = os_utf8_to_display(s);
  return buf.c_str();
}

std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string temp_path(const std::string& target, size_t index) {
  size_t slash = target.find_last_of('/');
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  return dir + "tzu" + std::to_string(current_process_id()) + "_" + std::to_string(index) + ".tmp";
}

// Where a member goes: its name's normal spelling below the destination.
std::string target_of(const RUN& r, const MEMBER& m) {
  return join(r.base, zip_normal_name(r.name(m)));
}

bool wanted(const RUN& r, const std::string& name, std::vector<bool>& matched) {
  if (r.o.members.empty()) return true;
  for (size_t i = 0; i < r.o.members.size(); i++) {
    if (r.o.members[i] == name) return matched[i] = true;
  }
  return false;
}

void refuse(RUN& r, const std::string& name, const char* why) {
  engine_say("unzip: refusing member \"%s\": %s\n", shown(name), why);
  r.raise(PK_WARN);
}

// Windows keeps a leading space where other tools drop it: " a.txt" would pass for a.txt.
bool has_leading_space(const std::string& normal) {
  for (size_t at = 0; at < normal.size();) {
    if (normal[at] == ' ') return true;
    size_t slash = normal.find('/', at);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  return false;
}

// Decides each member's fate from its entry alone: unsafe and over-long names, encryption and
// unknown methods are refused here, by name; the others become files or directories to make.
void select_members(RUN& r) {
  std::vector<bool> matched(r.o.members.size());
  for (size_t i = 0; i < r.d.members.size(); i++) {
    MEMBER& m = r.d.members[i];
    std::string name = r.name(m);
    if (!wanted(r, name, matched)) continue;
    int check = zip_check_name(name);
    if (check != ZIP_NAME_OK) {
      refuse(r, name, zip_name_problem(check));
      continue;
    }
    std::string normal = zip_normal_name(name);
    if (normal.empty()) {
      if (name.back() != '/' && name.back() != '\\') refuse(r, name, "names no file");
      continue;  // "./": the destination itself
    }
    if (has_leading_space(normal)) {
      refuse(r, name, "component beginning with a space");
      continue;
    }
    // A directory by its attributes alone holds no data; one with data stays a file.
    if (normal.back() != '/' && m.dir_attribute && m.size == 0) normal += '/';
    bool is_dir = normal.back() == '/';
    if (r.rules && r.rules->refused && r.rules->refused(normal)) {
      refuse(r, name, "the name of a file the job relies on");
      continue;
    }
    std::string target = join(r.base, normal);
    if (!os_path_fits(target, is_dir) || (!is_dir && !os_path_fits(temp_path(target, i), false))) {
      refuse(r, name, "name too long for this system");
      continue;
    }
    if (!is_dir && (m.flags & ZIP_FLAG_ENCRYPTED)) {
      engine_say("unzip: skipping \"%s\": encrypted member\n", shown(name));
      r.raise(PK_UNSUPP);
      continue;
    }
    if (!is_dir && m.method != ZIP_METHOD_STORED && m.method != ZIP_METHOD_DEFLATED) {
      engine_say("unzip: skipping \"%s\": unsupported compression method %u\n",
              shown(name), unsigned(m.method));
      r.raise(PK_UNSUPP);
      continue;
    }
    m.state = is_dir ? M_DIR : M_FILE;
  }
  for (size_t i = 0; i < matched.size(); i++) {
    if (!matched[i]) {
      engine_say("caution: filename not matched:  %s\n", shown(r.o.members[i]));
      r.raise(PK_FIND);
    }
  }
}

// FNV-1a, one byte at a time.
const uint64_t HASH_START = 14695981039346656037ull;
uint64_t hash_step(uint64_t h, unsigned char c) { return (h ^ c) * 1099511628211ull; }

uint64_t name_hash(const std::string& s) {
  uint64_t h = HASH_START;
  for (unsigned char c : s) h = hash_step(h, c);
  return h;
}

// Names that reach the same file by another spelling ("./a", "d//a", and on Windows "A"):
// only the last of them is extracted, so the later member wins whatever the threads do.
// Each key is a 32-bit hash of the spelling above the member's index (8 bytes a member):
// equal hashes are only candidates, told apart by the spellings themselves.
void drop_superseded(RUN& r) {
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < r.d.members.size(); i++) {
    const MEMBER& m = r.d.members[i];
    if (m.state != M_FILE) continue;
    uint64_t h = name_hash(os_fold_case(target_of(r, m)));
    keys.push_back((uint64_t(uint32_t(h ^ (h >> 32))) << 32) | i);
  }
  std::sort(keys.begin(), keys.end());
  auto hash = [](uint64_t key) { return uint32_t(key >> 32); };
  auto index = [](uint64_t key) { return size_t(uint32_t(key)); };
  std::vector<std::pair<std::string, size_t>> run;
  for (size_t k = 0, end = 0; k < keys.size(); k = end) {
    for (end = k + 1; end < keys.size() && hash(keys[end]) == hash(keys[k]);) end++;
    if (end - k < 2) continue;
    // Sorting the run's spellings keeps a flood of crafted colliding names n log n.
    run.clear();
    for (size_t j = k; j < end; j++) {
      run.emplace_back(os_fold_case(target_of(r, r.d.members[index(keys[j])])), index(keys[j]));
    }
    std::sort(run.begin(), run.end());
    for (size_t j = 0; j + 1 < run.size(); j++) {
      if (run[j].first == run[j + 1].first) r.d.members[run[j].second].state = M_SKIP;
    }
  }
}

// A target as the file system compares it, without a directory's trailing '/'.
std::string clash_key(const std::string& target) {
  std::string t = os_fold_case(target);
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

uint32_t hash32(const std::string& s) {
  uint64_t h = name_hash(s);
  return uint32_t(h ^ (h >> 32));
}

// A file member whose name another member needs as a directory ("def" beside "def/foo", or
// "def/") is refused before anything is written: the two cannot both be unpacked, and it is no
// full disk. Each key is a file's hash above its index, as in drop_superseded; each member's
// directories are hashed in one pass over its folded path (folding keeps every '/').
void refuse_clashes(RUN& r) {
  std::vector<uint64_t> files;
  for (size_t i = 0; i < r.d.members.size(); i++) {
    if (r.d.members[i].state == M_FILE) {
      files.push_back((uint64_t(hash32(clash_key(target_of(r, r.d.members[i])))) << 32) | i);
    }
  }
  if (files.empty()) return;
  std::sort(files.begin(), files.end());
  size_t from = r.base.empty() ? 0 : os_fold_case(r.base + "/").size();
  auto clash = [&](const MEMBER& m, const std::string& key) {
    uint64_t h = uint64_t(hash32(key)) << 32;
    for (auto k = std::lower_bound(files.begin(), files.end(), h);
         k != files.end() && (*k >> 32) == (h >> 32); ++k) {
      MEMBER& file = r.d.members[size_t(uint32_t(*k))];
      if (file.state != M_FILE || clash_key(target_of(r, file)) != key) continue;
      engine_say("unzip: \"%s\": name clash: a file of this name cannot be unpacked where "
              "\"%s\" needs a directory\n", shown(r.name(file)),
              os_utf8_to_display(r.name(m)).c_str());
      file.state = M_SKIP;
      r.raise(PK_CLASH);
    }
  };
  for (size_t i = 0; i < r.d.members.size(); i++) {
    const MEMBER& m = r.d.members[i];
    if (m.state != M_FILE && m.state != M_DIR) continue;
    std::string key = clash_key(target_of(r, m));
    uint64_t h = HASH_START;
    for (size_t cut = 0; cut < key.size(); cut++) {
      if (key[cut] == '/' && cut > 0 && cut >= from) {
        uint32_t folded = uint32_t(h ^ (h >> 32));
        if (std::binary_search(files.begin(), files.end(), uint64_t(folded) << 32,
                               [](uint64_t a, uint64_t b) { return (a >> 32) < (b >> 32); })) {
          clash(m, key.substr(0, cut));
        }
      }
      h = hash_step(h, static_cast<unsigned char>(key[cut]));
    }
    if (m.state == M_DIR) clash(m, key);
  }
}

// The nearest existing directory at or above the destination, for the free-space query.
std::string existing_ancestor(const std::string& base) {
  std::string d = base;
  for (;;) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    OS_STAT st;
    if (d.empty() || (os_stat(d.c_str(), st) && st.kind == OS_DIRECTORY)) break;
    size_t slash = d.find_last_of('/');
    if (slash == std::string::npos) {
      d.clear();
    } else {
      d.erase(slash == 0 ? 1 : slash);
    }
  }
  return d.empty() ? std::string(".") : d;
}

uint64_t declared_total(const RUN& r) {
  uint64_t total = 0;
  for (const MEMBER& m : r.d.members) {
    if (m.state == M_FILE) total = unzip_add_capped(total, m.size);
  }
  return total;
}

// The declared sizes bound what is written (longer data is refused), so an archive whose total
// does not fit, or exceeds the caller's bound, is refused whole rather than left half unpacked.
int check_space(RUN& r) {
  uint64_t total = declared_total(r);
  uint64_t bound = r.rules ? r.rules->size_bound : UINT64_MAX;
  uint64_t used = r.rules ? std::min(r.rules->size_used, bound) : 0;
  if (total > bound - used) {
    std::string left = used ? ", of which " + std::to_string(used) + " are taken by earlier "
                              "archives" : std::string();
    engine_say("unzip: %s: the members need %llu bytes, more than the job's disk bound of "
            "%llu bytes%s; nothing unpacked\n", shown(r.o.archive), (unsigned long long)total,
            (unsigned long long)bound, left.c_str());
    return PK_BOMB;
  }
  uint64_t margin = r.rules ? r.rules->free_margin : 0;
  std::string where = existing_ancestor(r.base);
  uint64_t free_bytes = 0;
  // Without an answer the writes themselves still report a full disk.
  if (!os_free_space(where.c_str(), free_bytes)) return PK_OK;
  if (unzip_add_capped(total, margin) <= free_bytes) return PK_OK;
  std::string place = os_utf8_to_display(where);
  std::string kept = margin ? " and " + std::to_string(margin) + " more must stay free" : "";
  engine_say("unzip: %s: not enough disk space: the members need %llu bytes%s, %s has %llu "
          "free; nothing unpacked\n", shown(r.o.archive), (unsigned long long)total,
          kept.c_str(), place.c_str(), (unsigned long long)free_bytes);
  return PK_DISK;
}

// Makes every directory above path from the from'th byte on, asking the system each time.
bool make_all_parents(const std::string& path, size_t from) {
  for (size_t i = std::max<size_t>(from, 1); i < path.size(); i++) {
    if (path[i] == '/' && !os_make_dir(path.substr(0, i).c_str())) return false;
  }
  return true;
}

// The directories made so far, by a hash of their paths: each member costs a walk over its own
// path only. A colliding hash at worst skips a directory; make_all_parents, which trusts no
// cache, is then the fallback, before a failure is reported or a file cannot be created.
class DIRECTORIES {
 public:
  bool make_parents(const std::string& path, size_t from) {
    std::vector<std::pair<size_t, uint64_t>> cuts;  // each prefix's length and hash
    uint64_t h = HASH_START;
    for (size_t i = 0; i < path.size(); i++) {
      if (path[i] == '/' && i > 0 && i >= from) cuts.emplace_back(i, h);
      h = hash_step(h, static_cast<unsigned char>(path[i]));
    }
    size_t first = cuts.size();  // the shallowest prefix not known to exist
    while (first > 0 && !made_.count(cuts[first - 1].second)) first--;
    for (size_t k = first; k < cuts.size(); k++) {
      std::string d = path.substr(0, cuts[k].first);
      if (!os_make_dir(d.c_str())) return false;
      made_.insert(cuts[k].second);
    }
    return true;
  }

 private:
  std::unordered_set<uint64_t> made_;
};

// The first of path's directories (from the from'th byte on; path itself too when whole) that
// is something other than a directory on the disk; empty when there is none.
std::string file_in_the_way(const std::string& path, size_t from, bool whole) {
  std::string p = path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  for (size_t i = std::max<size_t>(from, 1); i <= p.size(); i++) {
    if (i < p.size() ? p[i] != '/' : !whole) continue;
    OS_STAT st;
    std::string d = p.substr(0, i);
    if (os_stat(d.c_str(), st) && st.kind != OS_NONE && st.kind != OS_DIRECTORY) return d;
  }
  return std::string();
}

void make_directories(RUN& r) {
  DIRECTORIES dirs;
  if (!r.base.empty()) dirs.make_parents(r.base + "/", 0);
  size_t from = r.base.empty() ? 0 : r.base.size() + 1;
  for (MEMBER& m : r.d.members) {
    if (m.state != M_FILE && m.state != M_DIR) continue;
    std::string target = target_of(r, m);
    auto made = [&](bool cached) {
      return (cached ? dirs.make_parents(target, from) : make_all_parents(target, from)) &&
             (m.state != M_DIR || os_make_dir(target.c_str()));
    };
    if (!made(true) && !made(false)) {
      std::string error = os_error_text();
      std::string in_way = file_in_the_way(target, from, m.state == M_DIR);
      if (!in_way.empty()) {
        engine_say("unzip: \"%s\": name clash: \"%s\" is a file, not a directory\n",
                shown(r.name(m)), os_utf8_to_display(in_way).c_str());
        r.raise(PK_CLASH);
      } else {
        engine_say("unzip: cannot create directory for \"%s\": %s\n", shown(r.name(m)),
                error.c_str());
        r.raise(PK_DISK);
      }
      m.state = M_SKIP;
    }
  }
}

// A thread's buffers and inflater, reused from member to member.
struct WORKER {
  std::vector<uint8_t> in, out;
  z_stream zs;
  bool z_ready = false;
  WORKER() : in(IO_SIZE), out(IO_SIZE) {
    memset(&zs, 0, sizeof zs);
    z_ready = inflateInit2(&zs, -15) == Z_OK;
  }
  ~WORKER() {
    if (z_ready) inflateEnd(&zs);
  }
  WORKER(const WORKER&) = delete;
  WORKER& operator=(const WORKER&) = delete;
};

int member_fail(RUN& r, size_t index, int code, const std::string& text) {
  std::string line = "unzip: " + os_utf8_to_display(r.name(r.d.members[index])) + ": " + text;
  {
    std::lock_guard<std::mutex> g(r.failures_lock);
    r.failures.push_back(FAILURE{index, code, line});
  }
  // Only once recorded: extract_all's out-of-memory path records those not yet failed.
  r.d.members[index].state = M_FAILED;
  return code;
}

// Copies or inflates the member's data from the archive into out, checking size and CRC.
int stream_member(RUN& r, WORKER& w, OS_FILE* arc, uint64_t data_at, size_t index, OS_FILE* out) {
  const MEMBER& m = r.d.members[index];
  z_stream& zs = w.zs;
  bool deflated = m.method == ZIP_METHOD_DEFLATED;
  if (deflated && (!w.z_ready || inflateReset(&zs) != Z_OK)) {
    return member_fail(r, index, PK_MEM, "out of memory");
  }
  uint64_t left = m.comp_size, written = 0;
  uint32_t crc = 0;
  int rc = PK_OK, zrc = Z_OK;
  auto put = [&](const uint8_t* p, size_t n) {
    if ((written += n) > m.size) {
      rc = member_fail(r, index, PK_ERR, "data longer than its recorded size");
    } else if (n > 0 && !os_write(out, p, n)) {
      rc = member_fail(r, index, PK_DISK, "write error: " + os_error_text());
    }
    crc = zip_crc32(crc, p, n);
  };
  while (rc == PK_OK && left > 0 && zrc != Z_STREAM_END) {
    size_t want = size_t(std::min<uint64_t>(left, IO_SIZE));
    if (os_read_at(arc, w.in.data(), want, data_at) != int64_t(want)) {
      rc = member_fail(r, index, PK_EOF, "unexpected end of archive");
      break;
    }
    data_at += want;
    left -= want;
    if (!deflated) {
      put(w.in.data(), want);
      continue;
    }
    zs.next_in = w.in.data();
    zs.avail_in = uInt(want);
    while (rc == PK_OK && zs.avail_in > 0 && zrc != Z_STREAM_END) {
      zs.next_out = w.out.data();
      zs.avail_out = uInt(w.out.size());
      zrc = inflate(&zs, Z_NO_FLUSH);
      if (zrc != Z_OK && zrc != Z_STREAM_END) {
        rc = member_fail(r, index, PK_ERR, "invalid compressed data");
      } else {
        put(w.out.data(), w.out.size() - zs.avail_out);
      }
    }
  }
  // Output still held back by inflate once the input is all given.
  while (deflated && rc == PK_OK && zrc != Z_STREAM_END) {
    zs.next_out = w.out.data();
    zs.avail_out = uInt(w.out.size());
    zrc = inflate(&zs, Z_FINISH);
    size_t n = w.out.size() - zs.avail_out;
    if (n == 0 && zrc != Z_STREAM_END) {
      rc = member_fail(r, index, PK_ERR, "compressed data ends early");
    } else {
      put(w.out.data(), n);
    }
  }
  if (rc == PK_OK && written != m.size) {
    rc = member_fail(r, index, PK_ERR, "data shorter than its size");
  }
  if (rc == PK_OK && crc != m.crc) {
    char text[64];
    snprintf(text, sizeof text, "bad CRC %08x (should be %08x)", unsigned(crc), unsigned(m.crc));
    rc = member_fail(r, index, PK_ERR, text);
  }
  return rc;
}

OS_FILE* create_temp(RUN& r, const std::string& target, const std::string& temp) {
  OS_FILE* out = os_create_new(temp.c_str());
  if (!out && os_remove(temp.c_str())) out = os_create_new(temp.c_str());
  // The directory cache may have been wrong (a hash collision): make the parents for certain.
  if (!out) {
    size_t from = r.base.empty() ? 0 : r.base.size() + 1;
    if (make_all_parents(target, from)) out = os_create_new(temp.c_str());
  }
  return out;
}

// A member's temporary file, closed and removed however extraction ends (out of memory too).
struct TEMP_FILE {
  OS_FILE* out;
  const std::string& path;
  bool keep = false;
  TEMP_FILE(OS_FILE* f, const std::string& p) : out(f), path(p) {}
  ~TEMP_FILE() {
    if (out) os_close(out);
    if (!keep) os_remove(path.c_str());
  }
  TEMP_FILE(const TEMP_FILE&) = delete;
  TEMP_FILE& operator=(const TEMP_FILE&) = delete;
};

// Closes the thread's archive handle however the thread's work ends.
struct ARCHIVE_HANDLE {
  OS_FILE* f;
  explicit ARCHIVE_HANDLE(OS_FILE* handle) : f(handle) {}
  ~ARCHIVE_HANDLE() {
    if (f) os_close(f);
  }
  ARCHIVE_HANDLE(const ARCHIVE_HANDLE&) = delete;
  ARCHIVE_HANDLE& operator=(const ARCHIVE_HANDLE&) = delete;
};

int extract_member(RUN& r, WORKER& w, OS_FILE* arc, size_t index) {
  const MEMBER& m = r.d.members[index];
  std::string target = target_of(r, m);
  OS_STAT st;
  if (!r.o.overwrite && os_stat(target.c_str(), st) && st.kind != OS_NONE) {
    return member_fail(r, index, PK_WARN, "exists, not overwritten (no -o)");
  }
  uint8_t local[ZIP_LOCAL_FIXED];
  size_t header_len = 0;
  if (m.local_offset + sizeof local > r.d.archive_size ||
      os_read_at(arc, local, sizeof local, m.local_offset) != int64_t(sizeof local)) {
    return member_fail(r, index, PK_EOF, "unexpected end of archive");
  }
  if (zip_local_length(local, sizeof local, header_len) != ZIP_OK) {
    return member_fail(r, index, PK_BADERR, "bad local header");
  }
  // The span was checked with the header as it was then.
  if (header_len != m.header_len) return member_fail(r, index, PK_BADERR, "local header changed");
  uint64_t data_at = m.local_offset + header_len;
  std::string temp = temp_path(target, index);
  TEMP_FILE t(nullptr, temp);  // first: the file may be made before a throw in create_temp
  t.out = create_temp(r, target, temp);
  if (!t.out) {
    t.keep = true;  // nothing was made
    return member_fail(r, index, PK_DISK, "cannot create " + temp + ": " + os_error_text());
  }
  int rc = stream_member(r, w, arc, data_at, index, t.out);
  if (rc == PK_OK) os_set_mtime(t.out, m.mtime, m.mtime_ns);
  bool closed = os_close(t.out);
  t.out = nullptr;
  if (!closed && rc == PK_OK) {
    rc = member_fail(r, index, PK_DISK, "write error: " + os_error_text());
  }
  if (rc == PK_OK && !os_replace(temp.c_str(), target.c_str())) {
    std::string error = os_error_text();
    OS_STAT st;
    if (os_stat(target.c_str(), st) && st.kind == OS_DIRECTORY) {
      rc = member_fail(r, index, PK_CLASH, "name clash: a directory of this name is in the way");
    } else {
      rc = member_fail(r, index, PK_DISK, "cannot replace the file: " + error);
    }
  }
  t.keep = rc == PK_OK;
  return rc;
}

void extract_all(RUN& r, unsigned threads) {
  std::vector<uint32_t> files;
  for (size_t i = 0; i < r.d.members.size(); i++) {
    if (r.d.members[i].state == M_FILE) files.push_back(uint32_t(i));
  }
  if (threads == 0) threads = std::min(os_cpu_count(), 8u);
  threads = unsigned(std::min<size_t>(threads, files.size()));
  std::atomic<size_t> next(0);
  auto work = [&]() {
    size_t i = next++;
    try {
      WORKER w;
      ARCHIVE_HANDLE arc{os_open_read(r.o.archive.c_str())};
      for (; i < files.size(); i = next++) {
        if (!arc.f) {
          member_fail(r, files[i], PK_NOZIP, "cannot open the archive: " + os_error_text());
          continue;
        }
        extract_member(r, w, arc.f, files[i]);
      }
    } catch (const std::bad_alloc&) {
      // The member in hand may have had its failure recorded before the throw.
      for (; i < files.size(); i = next++) {
        if (r.d.members[files[i]].state != M_FAILED) {
          member_fail(r, files[i], PK_MEM, "out of memory");
        }
      }
    }
  };
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < threads; t++) {
      pool.emplace_back([&work] { thread_lower_current_to_idle(); work(); });  // idle time only
    }
  } catch (const std::exception&) {
    // No more threads to be had: those running, this one included, share the members.
  }
  work();
  for (auto& t : pool) t.join();
  std::sort(r.failures.begin(), r.failures.end(),
            [](const FAILURE& a, const FAILURE& b) { return a.member < b.member; });
  for (const FAILURE& f : r.failures) {
    engine_say("%s\n", f.text.c_str());
    r.raise(f.code);
  }
  if (r.o.quiet) return;
  for (uint32_t i : files) {
    const MEMBER& m = r.d.members[i];
    if (m.state == M_FILE) {
      printf("  %s: %s\n", m.method ? "inflating" : "extracting", shown(target_of(r, m)));
    }
  }
}

int unzip_run(RUN& r, unsigned threads) {
  r.d.file = os_open_read(r.o.archive.c_str());
  r.d.shown = os_utf8_to_display(r.o.archive);
  if (!r.d.file) {
    engine_say("unzip: cannot find or open %s\n", shown(r.o.archive));
    return PK_NOZIP;
  }
  if (!os_file_size(r.d.file, r.d.archive_size)) r.raise(PK_NOZIP);
  if (r.code == PK_OK) r.raise(unzip_read_directory(r.d));
  os_close(r.d.file);
  r.d.file = nullptr;
  if (r.code != PK_OK) return r.code;
  if (!r.o.quiet) {
    printf("Archive:  %s\n", shown(r.o.archive));
    if (!r.d.end.comment.empty()) printf("%s\n", r.d.end.comment.c_str());
  }
  r.base = r.o.dir;
  for (char& c : r.base) {
    if (c == '\\') c = '/';
  }
  select_members(r);
  drop_superseded(r);
  refuse_clashes(r);
  int rc = check_space(r);
  if (rc) {
    r.raise(rc);
    return r.code;
  }
  make_directories(r);
  extract_all(r, threads);
  // Those that failed are no longer files to unpack.
  if (r.rules && r.rules->declared) *r.rules->declared = declared_total(r);
  return r.code;
}

}  // namespace

int unzip_command(int argc, char** argv, unsigned threads, const UNZIP_RULES* rules) {
  int rc;
  {
    RUN r;
    r.rules = rules;
    rc = parse_options(argc, argv, r.o);
    if (rc) return rc;
    try {
      rc = unzip_run(r, threads);
    } catch (const std::bad_alloc&) {
      if (r.d.file) os_close(r.d.file);
      engine_say("unzip: %s: out of memory\n", shown(r.o.archive));
      rc = PK_MEM;
    }
  }
  fflush(stdout);
  return rc;
}

int unzip_main(int argc, char** argv) { return unzip_command(argc, argv, 0); }
