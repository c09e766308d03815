// The zip engine. Members are deflated in pieces on one thread per processor; each piece after
// the first is primed with the 32 KiB before it and ends on a byte boundary (a sync flush), so
// the pieces joined in order form one ordinary deflate stream and the archive stays standard.
#include "archive/zip_engine.h"

#include <zlib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "archive/engine_messages.h"
#include "archive/tarvo_zip.h"
#include "archive/zip_format.h"

namespace {

const size_t DICT_SIZE = 32768;
// The piece is fixed, whatever the number of threads, so that the archive is too. Smaller
// pieces cost ratio and time (each is primed with a dictionary and ends in a flush); larger
// ones memory: about twice a piece for each of threads * 1.25 + 2 pieces in flight.
const size_t CHUNK_SIZE = 512 * 1024;
// Each thread costs about 1 MB of stack and 650 KB of deflate state besides its pieces: 16
// keep packing well under 64 MB.
const unsigned MAX_THREADS = 16;
const uint16_t MADE_BY_UNIX = (3 << 8) | 30;

struct OPTIONS {
  bool junk = false;
  bool quiet = false;
  int level = 6;
  std::string archive;
  std::vector<std::string> names;  // as given, UTF-8
};

struct INPUT {
  std::string path;
  ZIP_ENTRY entry;
  bool zip64 = false;  // the local header reserves ZIP64 sizes
  bool is_dir = false;
};

struct CHUNK {
  size_t input = 0;
  bool first = false, last = false;
  bool deflate = false;     // the member's method, as read_input decided it
  std::vector<uint8_t> in;  // dictionary, then data
  size_t dict_len = 0, data_len = 0;
  std::vector<uint8_t> out;
  size_t out_len = 0;
  uint32_t crc = 0;
  bool done = false, failed = false;
};

// Threads that compress chunks; results are picked up in submission order by the caller.
class DEFLATE_POOL {
 public:
  // Fewer threads than asked for when the system gives no more (size() tells).
  DEFLATE_POOL(unsigned n, int level) : level_(level) {
    try {
      // The machine's idle time only: the caller's own thread keeps its priority.
      for (unsigned i = 0; i < n; i++) {
        threads_.emplace_back([this] { thread_lower_current_to_idle(); work(); });
      }
    } catch (const std::exception&) {
    }
  }
  size_t size() const { return threads_.size(); }
  ~DEFLATE_POOL() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_work_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(CHUNK* c) {
    {
      std::lock_guard<std::mutex> g(m_);
      todo_.push_back(c);
    }
    cv_work_.notify_one();
  }
  void wait(CHUNK* c) {
    std::unique_lock<std::mutex> g(m_);
    cv_done_.wait(g, [c] { return c->done; });
  }

 private:
  void work();
  bool compress(z_stream& zs, z_stream& trial, CHUNK& c);

  int level_;
  std::mutex m_;
  std::condition_variable cv_work_, cv_done_;
  std::deque<CHUNK*> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

void DEFLATE_POOL::work() {
  z_stream zs;
  memset(&zs, 0, sizeof zs);
  // Memory level 9: the longer blocks it allows win back what the pieces' flushes cost (0.06%
  // on the bench mix) for no measurable time and about 200 KB a thread.
  bool zs_ready = deflateInit2(&zs, level_, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
  // The trial for incompressible data: a 4 KiB window is plenty to see whether bytes repeat.
  z_stream trial;
  memset(&trial, 0, sizeof trial);
  bool trial_ready = deflateInit2(&trial, 1, Z_DEFLATED, -12, 5, Z_DEFAULT_STRATEGY) == Z_OK;
  // Each stream is freed under its own flag: one may have started without the other.
  bool ready = zs_ready && trial_ready;
  for (;;) {
    CHUNK* c;
    {
      std::unique_lock<std::mutex> g(m_);
      cv_work_.wait(g, [this] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) break;
      c = todo_.front();
      todo_.pop_front();
    }
    bool ok = false;
    try {
      ok = ready && compress(zs, trial, *c);
    } catch (const std::bad_alloc&) {
    }
    {
      std::lock_guard<std::mutex> g(m_);
      c->failed = !ok;
      c->done = true;
    }
    cv_done_.notify_all();
  }
  if (zs_ready) deflateEnd(&zs);
  if (trial_ready) deflateEnd(&trial);
}

// True when every sample of the piece comes out of a fast deflate no smaller than it went in:
// random or already compressed bytes, which level 9 searches through at full cost for nothing.
bool incompressible(z_stream& trial, const uint8_t* data, size_t len, std::vector<uint8_t>& buf) {
  const size_t SAMPLE = 4096, SAMPLES = 4;
  if (len < SAMPLE * SAMPLES * 4) return false;
  for (size_t i = 0; i < SAMPLES; i++) {
    if (deflateReset(&trial) != Z_OK) return false;
    size_t cap = deflateBound(&trial, SAMPLE) + 64;
    if (buf.size() < cap) buf.resize(cap);
    trial.next_in = const_cast<Bytef*>(data + i * (len / SAMPLES));
    trial.avail_in = uInt(SAMPLE);
    trial.next_out = buf.data();
    trial.avail_out = uInt(buf.size());
    if (deflate(&trial, Z_FINISH) != Z_STREAM_END) return false;
    if (buf.size() - trial.avail_out < SAMPLE) return false;
  }
  return true;
}

bool DEFLATE_POOL::compress(z_stream& zs, z_stream& trial, CHUNK& c) {
  const uint8_t* data = c.in.data() + c.dict_len;
  c.crc = zip_crc32(0, data, c.data_len);
  c.out_len = 0;
  if (!c.deflate) {
    c.out.assign(data, data + c.data_len);
    c.out_len = c.data_len;
    return true;
  }
  if (deflateReset(&zs) != Z_OK) return false;
  // Stored blocks inside the deflate stream: the member stays one stream, the piece is copied.
  bool store = level_ > 0 && incompressible(trial, data, c.data_len, c.out);
  if (deflateParams(&zs, store ? 0 : level_, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  // Level 9 with its search cut to a chain of 224 and lazy matching to 32 (zlib resets both
  // with the stream): a fifth less time on the bench mix for 0.18% of size, which with memory
  // level 9 keeps the archive within 0.2% of Info-ZIP's. Longer chains pay almost nothing back;
  // 192 passes that allowance.
  if (!store && level_ == 9 && deflateTune(&zs, 32, 32, 258, 224) != Z_OK) return false;
  if (c.dict_len && deflateSetDictionary(&zs, c.in.data(), uInt(c.dict_len)) != Z_OK) {
    return false;
  }
  size_t cap = deflateBound(&zs, uLong(c.data_len)) + 64;
  if (c.out.size() < cap) c.out.resize(cap);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = uInt(c.data_len);
  zs.next_out = c.out.data();
  zs.avail_out = uInt(c.out.size());
  int flush = c.last ? Z_FINISH : Z_SYNC_FLUSH;
  int rc = deflate(&zs, flush);
  if (c.last ? rc != Z_STREAM_END : (rc != Z_OK || zs.avail_in != 0 || zs.avail_out == 0)) {
    return false;
  }
  c.out_len = c.out.size() - zs.avail_out;
  return true;
}

int fail(ZIP_FAILURE& f, int code, const std::string& what, const std::string& reason = "") {
  f.code = code;
  f.what = what;
  f.reason = reason;
  return code;
}

int parse_options(int argc, char** argv, OPTIONS& o, ZIP_FAILURE& f) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i] ? std::string(argv[i]) : std::string();  // UTF-8, as every path
    if (a.empty()) continue;
    if (!o.archive.empty()) {  // everything after the archive is a file name, even "-x"
      o.names.push_back(a);
      continue;
    }
    if (a[0] != '-' || a.size() == 1) {
      o.archive = a;
      continue;
    }
    for (size_t k = 1; k < a.size(); k++) {
      char c = a[k];
      if (c == 'j') {
        o.junk = true;
      } else if (c == 'q') {
        o.quiet = true;
      } else if (c >= '0' && c <= '9') {
        o.level = c - '0';
      } else {
        return fail(f, ZE_PARMS, std::string("short option '") + c + "' not supported");
      }
    }
  }
  if (o.archive.empty()) return fail(f, ZE_PARMS, "no zip file given");
  size_t base = o.archive.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  if (o.archive.find('.', base) == std::string::npos) o.archive += ".zip";
  return ZE_OK;
}

std::string stored_name(const std::string& path, bool junk) {
  std::string n = path;
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  if (junk) {
    size_t slash = n.find_last_of('/');
    return slash == std::string::npos ? n : n.substr(slash + 1);
  }
  if (n.size() >= 2 && n[1] == ':') n.erase(0, 2);
  for (;;) {
    if (!n.empty() && n[0] == '/') {
      n.erase(0, 1);
    } else if (n.compare(0, 2, "./") == 0) {
      n.erase(0, 2);
    } else {
      break;
    }
  }
  return n;
}

void fill_entry(ZIP_ENTRY& e, const std::string& name, const OS_STAT& st, bool is_dir) {
  e.name = name;
  e.version_made = MADE_BY_UNIX;
  e.flags = zip_is_ascii(name) ? 0 : ZIP_FLAG_UTF8;
  e.method = ZIP_METHOD_STORED;  // a file's method is settled by its first read
  e.has_mtime = true;
  e.mtime = st.mtime;
  struct tm t;
  if (os_local_time(st.mtime, t)) zip_dos_from_tm(t, e.dos_date, e.dos_time);
  e.external_attr = is_dir ? ((040755u << 16) | 0x10) : (0100644u << 16);
}

// Resolves the names to members; missing ones are warned about and reported at the end.
int collect_inputs(const OPTIONS& o, std::vector<INPUT>& inputs, std::string& missing,
                   ZIP_FAILURE& f) {
  std::set<std::string> seen;
  for (const std::string& path : o.names) {
    if (path == o.archive) continue;  // never the archive into itself (a leftover temp.zip)
    OS_STAT st;
    if (!os_stat(path.c_str(), st) || st.kind == OS_NONE || st.kind == OS_OTHER) {
      engine_say("zip warning: name not matched: %s\n", os_utf8_to_display(path).c_str());
      if (missing.empty()) missing = path;
      continue;
    }
    bool is_dir = st.kind == OS_DIRECTORY;
    if (is_dir && o.junk) continue;  // a directory has no place in a flat archive
    std::string name = stored_name(path, o.junk);
    if (is_dir && (name.empty() || name.back() != '/')) name += '/';
    if (name.empty() || name.size() > ZIP_MAX16) return fail(f, ZE_PARMS, "bad name: " + path);
    if (!seen.insert(name).second) {
      return fail(f, ZE_PARMS, "cannot repeat names in zip file");
    }
    INPUT in;
    in.path = path;
    in.is_dir = is_dir;
    fill_entry(in.entry, name, st, is_dir);
    // Room for deflate's worst-case growth decides whether sizes may pass 4 GiB.
    in.zip64 = st.size >= ZIP_MAX32 - (st.size >> 9) - 65536;
    inputs.push_back(in);
  }
  return ZE_OK;
}

class ARCHIVE_WRITER {
 public:
  ARCHIVE_WRITER(OS_FILE* f, ZIP_FAILURE& failure, const std::string& name)
      : f_(f), failure_(failure), name_(name) {}
  bool begin(INPUT& in);
  bool data(INPUT& in, const uint8_t* p, size_t n, size_t raw_len, uint32_t crc);
  bool finish(INPUT& in);
  bool directory_and_end();
  uint64_t offset() const { return pos_; }

 private:
  bool write(const void* p, size_t n);

  OS_FILE* f_;
  ZIP_FAILURE& failure_;
  std::string name_;
  uint64_t pos_ = 0;
  size_t header_len_ = 0;
  std::vector<ZIP_ENTRY> done_;
};

bool ARCHIVE_WRITER::write(const void* p, size_t n) {
  if (!os_write(f_, p, n)) {
    fail(failure_, ZE_WRITE, name_, os_error_text());
    return false;
  }
  pos_ += n;
  return true;
}

bool ARCHIVE_WRITER::begin(INPUT& in) {
  in.entry.local_offset = pos_;
  in.entry.crc = 0;
  in.entry.size = in.entry.comp_size = 0;
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + in.entry.name.size());
  header_len_ = zip_write_local(buf.data(), buf.size(), in.entry, in.zip64);
  return header_len_ > 0 && write(buf.data(), header_len_);
}

bool ARCHIVE_WRITER::data(INPUT& in, const uint8_t* p, size_t n, size_t raw_len, uint32_t crc) {
  in.entry.crc = zip_crc32_combine(in.entry.crc, crc, uint32_t(raw_len));
  in.entry.size += raw_len;
  in.entry.comp_size += n;
  return write(p, n);
}

bool ARCHIVE_WRITER::finish(INPUT& in) {
  ZIP_ENTRY& e = in.entry;
  if (!in.zip64 && (e.size >= ZIP_MAX32 || e.comp_size >= ZIP_MAX32)) {
    fail(failure_, ZE_BIG, in.path);  // the file grew past 4 GiB while it was read
    return false;
  }
  std::vector<uint8_t> buf(ZIP_HEADER_ROOM + e.name.size());
  size_t n = zip_write_local(buf.data(), buf.size(), e, in.zip64);
  if (n != header_len_ || !os_write_at(f_, buf.data(), n, e.local_offset)) {
    fail(failure_, ZE_WRITE, name_, os_error_text());
    return false;
  }
  e.version_needed = 0;
  if (in.zip64 || zip_entry_needs64(e)) e.version_needed = 45;
  done_.push_back(e);
  return true;
}

bool ARCHIVE_WRITER::directory_and_end() {
  uint64_t cd_start = pos_;
  std::vector<uint8_t> buf;
  buf.reserve(1 << 16);
  for (const ZIP_ENTRY& e : done_) {
    size_t at = buf.size();
    buf.resize(at + ZIP_HEADER_ROOM + e.name.size());
    size_t n = zip_write_central(buf.data() + at, buf.size() - at, e);
    buf.resize(at + n);
    if (buf.size() >= (1 << 16)) {
      if (!write(buf.data(), buf.size())) return false;
      buf.clear();
    }
  }
  if (!buf.empty() && !write(buf.data(), buf.size())) return false;
  uint8_t end[ZIP_END_FIXED + ZIP_END64_FIXED + ZIP_LOCATOR64_SIZE];
  size_t n = zip_write_end(end, sizeof end, done_.size(), pos_ - cd_start, cd_start, pos_);
  return write(end, n);
}

// Reads up to len bytes, less only at the end of the file.
int64_t read_full(OS_FILE* f, uint8_t* p, size_t len) {
  size_t done = 0;
  while (done < len) {
    int64_t n = os_read(f, p + done, len - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

class PACKER {
 public:
  PACKER(const OPTIONS& o, std::vector<INPUT>& inputs, ARCHIVE_WRITER& w, ZIP_FAILURE& f,
         unsigned threads)
      : o_(o), inputs_(inputs), w_(w), f_(f), pool_(threads, o.level) {
    // From the threads that started, which may be fewer than asked for.
    window_limit_ = pool_.size() + pool_.size() / 4 + 2;
    if (pool_.size() == 0) ok_ = fail(f_, ZE_MEM, "no thread for compressing") == 0;
  }
  bool run();

 private:
  bool read_input(size_t i);
  bool submit(std::unique_ptr<CHUNK> c);
  bool retire_front();
  std::unique_ptr<CHUNK> new_chunk();

  const OPTIONS& o_;
  std::vector<INPUT>& inputs_;
  ARCHIVE_WRITER& w_;
  ZIP_FAILURE& f_;
  size_t window_limit_;  // pieces submitted and not yet written
  std::deque<std::unique_ptr<CHUNK>> window_;
  std::vector<std::unique_ptr<CHUNK>> spare_;
  bool ok_ = true;
  DEFLATE_POOL pool_;  // last, so that its threads are joined before the pieces go
};

std::unique_ptr<CHUNK> PACKER::new_chunk() {
  if (spare_.empty()) {
    auto c = std::make_unique<CHUNK>();
    c->in.resize(DICT_SIZE + CHUNK_SIZE);
    return c;
  }
  auto c = std::move(spare_.back());
  spare_.pop_back();
  c->done = c->failed = c->first = c->last = c->deflate = false;
  return c;
}

bool PACKER::retire_front() {
  std::unique_ptr<CHUNK> c = std::move(window_.front());
  window_.pop_front();
  pool_.wait(c.get());
  INPUT& in = inputs_[c->input];
  if (ok_ && c->failed) ok_ = fail(f_, ZE_MEM, in.path) == 0;
  if (ok_ && c->first) ok_ = w_.begin(in);
  if (ok_) ok_ = w_.data(in, c->out.data(), c->out_len, c->data_len, c->crc);
  if (ok_ && c->last) {
    ok_ = w_.finish(in);
    if (ok_ && !o_.quiet) {
      int pct = in.entry.size ? int(100 - in.entry.comp_size * 100 / in.entry.size) : 0;
      printf("  adding: %s (%s %d%%)\n", os_utf8_to_display(in.entry.name).c_str(),
             in.entry.method ? "deflated" : "stored", pct < 0 ? 0 : pct);
    }
  }
  spare_.push_back(std::move(c));
  return ok_;
}

bool PACKER::submit(std::unique_ptr<CHUNK> c) {
  pool_.submit(c.get());
  window_.push_back(std::move(c));
  while (ok_ && window_.size() >= window_limit_) retire_front();
  return ok_;
}

bool PACKER::read_input(size_t i) {
  INPUT& in = inputs_[i];
  if (in.is_dir) {
    auto c = new_chunk();
    c->input = i;
    c->first = c->last = true;
    c->dict_len = c->data_len = 0;
    return submit(std::move(c));
  }
  OS_FILE* f = os_open_read(in.path.c_str());
  if (!f) {
    // The whole archive fails: one member left out would be a lost result shown as success.
    ok_ = fail(f_, ZE_OPEN, in.path, os_error_text()) == 0;
    return false;
  }
  std::vector<uint8_t> tail;  // the last DICT_SIZE bytes of the previous chunk
  bool first = true, last = false;
  while (ok_ && !last) {
    auto c = new_chunk();
    if (!tail.empty()) memcpy(c->in.data(), tail.data(), tail.size());
    int64_t n = read_full(f, c->in.data() + tail.size(), CHUNK_SIZE);
    if (n < 0) {
      ok_ = fail(f_, ZE_READ, in.path, os_error_text()) == 0;
      break;
    }
    c->input = i;
    c->first = first;
    c->last = last = size_t(n) < CHUNK_SIZE;
    c->dict_len = tail.size();
    c->data_len = size_t(n);
    // The size looked at earlier may be stale (the file can grow or shrink in between), so
    // the method follows what was read: empty members are stored.
    if (first) {
      bool deflate = n > 0 && o_.level > 0;
      in.entry.method = deflate ? ZIP_METHOD_DEFLATED : ZIP_METHOD_STORED;
    }
    c->deflate = in.entry.method == ZIP_METHOD_DEFLATED;
    size_t keep = std::min(DICT_SIZE, c->dict_len + c->data_len);
    tail.assign(c->in.data() + c->dict_len + c->data_len - keep,
                c->in.data() + c->dict_len + c->data_len);
    first = false;
    submit(std::move(c));
  }
  os_close(f);
  return ok_;
}

bool PACKER::run() {
  try {
    for (size_t i = 0; ok_ && i < inputs_.size(); i++) read_input(i);
  } catch (const std::bad_alloc&) {
    ok_ = fail(f_, ZE_MEM, o_.archive) == 0;
  }
  while (!window_.empty()) retire_front();  // also drains after a failure
  return ok_;
}

std::string temp_name(const std::string& archive) {
  size_t slash = archive.find_last_of("/\\");
  std::string dir = slash == std::string::npos ? std::string() : archive.substr(0, slash + 1);
  return dir + "zi" + std::to_string(current_process_id()) + ".tmp";
}

}  // namespace

const char* zip_error_text(int code) {
  switch (code) {
    case ZE_OK: return "Normal successful completion";
    case ZE_MEM: return "Out of memory";
    case ZE_BIG: return "Entry too big to split, read, or write";
    case ZE_TEMP: return "Temporary file failure";
    case ZE_READ: return "Input file read failure";
    case ZE_NONE: return "Nothing to do!";
    case ZE_WRITE: return "Output file write failure";
    case ZE_CREAT: return "Could not create output file";
    case ZE_PARMS: return "Invalid command arguments";
    case ZE_OPEN: return "File not found or no read permission";
    default: return "Unknown error";
  }
}

int zip_command(int argc, char** argv, ZIP_FAILURE& f, unsigned threads) {
  f = ZIP_FAILURE();
  OPTIONS o;
  std::vector<INPUT> inputs;
  std::string missing;
  if (parse_options(argc, argv, o, f) || collect_inputs(o, inputs, missing, f)) return f.code;
  if (inputs.empty()) return fail(f, ZE_NONE, o.archive);
  if (threads == 0) threads = std::min(os_cpu_count(), MAX_THREADS);
  std::string temp = temp_name(o.archive);
  os_remove(temp.c_str());  // a leftover of an earlier run of this process id
  OS_FILE* out = os_create_new(temp.c_str());
  if (!out) return fail(f, ZE_TEMP, temp, os_error_text());
  bool ok;
  {
    ARCHIVE_WRITER w(out, f, o.archive);
    PACKER p(o, inputs, w, f, threads);
    ok = p.run() && w.directory_and_end();
  }
  if (!os_close(out) && ok) ok = fail(f, ZE_WRITE, o.archive, os_error_text()) == 0;
  if (ok && !os_replace(temp.c_str(), o.archive.c_str())) {
    ok = fail(f, ZE_CREAT, o.archive, os_error_text()) == 0;
  }
  if (!ok) {
    os_remove(temp.c_str());
    return f.code;
  }
  // A name that could not be found is a file the caller expected in the archive.
  if (!missing.empty()) return fail(f, ZE_OPEN, missing);
  return ZE_OK;
}

int zip_main(int argc, char** argv) {
  ZIP_FAILURE f;
  int rc = zip_command(argc, argv, f);
  if (rc == ZE_OK) return 0;
  fflush(stdout);
  if (!f.reason.empty()) engine_say("zip I/O error: %s\n", f.reason.c_str());
  engine_say("\nzip error: %s (%s)\n", zip_error_text(rc),
          os_utf8_to_display(f.what).c_str());
  fflush(stderr);
  return rc;
}
