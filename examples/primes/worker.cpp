// The example job's worker. Three modes:
//   worker primes RANGES OUT [--chunk N] [--chunk-ms MS]
//       counts the primes in each half-open range "A B" of RANGES, a chunk of N numbers at a
//       time; after each chunk it writes its fraction done and checkpoints its position, so a
//       restarted worker goes on where the last checkpoint left it. --chunk-ms makes a chunk
//       last at least that long, so that progress can be watched.
//   worker summarize IN OUT [--chunk-ms MS]
//       checks the per-range counts of IN against its total and writes a summary with a
//       checksum of IN, read 16 bytes at a time (each at least MS long), writing its fraction
//       done to summary_fraction.txt
//   worker daemon LOG          appends a line to LOG every second until it is terminated
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const STATE_FILE = "primes_state.txt";
const char* const FRACTION_FILE = "fraction_done.txt";
const char* const SUMMARY_FRACTION_FILE = "summary_fraction.txt";

struct RANGE {
  long long lo, hi;
};

// Where the work stands: ranges before `index` are done with counts `done`; inside range
// `index` the numbers below `next` are counted, `count` of them prime.
struct STATE {
  size_t index = 0;
  long long next = -1;  // -1: the range has not been started
  long long count = 0;
  std::vector<long long> done;
};

bool is_prime(long long n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (long long d = 3; d * d <= n; d += 2) {
    if (n % d == 0) return false;
  }
  return true;
}

bool read_ranges(const char* path, std::vector<RANGE>& ranges) {
  FILE* f = fopen(path, "r");
  if (!f) return false;
  RANGE r;
  while (fscanf(f, "%lld %lld", &r.lo, &r.hi) == 2) {
    if (r.lo < 0 || r.hi < r.lo) {
      fclose(f);
      return false;
    }
    ranges.push_back(r);
  }
  fclose(f);
  return !ranges.empty();
}

// Written under a temporary name and moved into place, so a kill never leaves half a state.
bool write_file_atomically(const char* path, const char* text) {
  char temp[MAX_PATH];
  snprintf(temp, sizeof(temp), "%s.new", path);
  FILE* f = fopen(temp, "w");
  if (!f) return false;
  bool ok = fputs(text, f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok && MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool save_state(const STATE& s) {
  std::string text;
  char line[96];
  snprintf(line, sizeof(line), "position %u %lld %lld\n", static_cast<unsigned>(s.index), s.next, s.count);
  text += line;
  for (long long c : s.done) {
    snprintf(line, sizeof(line), "done %lld\n", c);
    text += line;
  }
  return write_file_atomically(STATE_FILE, text.c_str());
}

// A missing or unreadable state means a fresh start.
STATE load_state(size_t nranges) {
  STATE s;
  FILE* f = fopen(STATE_FILE, "r");
  if (!f) return s;
  unsigned index = 0;
  STATE read;
  bool ok = fscanf(f, "position %u %lld %lld\n", &index, &read.next, &read.count) == 3;
  long long c;
  while (ok && fscanf(f, "done %lld\n", &c) == 1) read.done.push_back(c);
  fclose(f);
  read.index = index;
  if (!ok || read.done.size() != read.index || read.index > nranges) {
    fprintf(stderr, "worker: ignoring a damaged %s\n", STATE_FILE);
    return s;
  }
  return read;
}

// One line appended, in one write: the wrapper reads the last line, and never finds the file
// emptied as a rewrite would leave it for a moment (nor locked, as a rename over it could be).
void write_fraction(const char* path, double f) {
  FILE* out = fopen(path, "a");
  if (!out) return;
  fprintf(out, "%.6f\n", f);
  fclose(out);
}

double fraction_of(const std::vector<RANGE>& ranges, const STATE& s) {
  long long total = 0, counted = 0;
  for (size_t i = 0; i < ranges.size(); i++) {
    long long len = ranges[i].hi - ranges[i].lo;
    total += len;
    if (i < s.index) counted += len;
    if (i == s.index && s.next >= 0) counted += s.next - ranges[i].lo;
  }
  return total > 0 ? static_cast<double>(counted) / total : 1;
}

bool write_results(const char* path, const std::vector<RANGE>& ranges, const STATE& s) {
  std::string text;
  char line[128];
  long long total = 0, top = 0;
  for (size_t i = 0; i < ranges.size(); i++) {
    snprintf(line, sizeof(line), "[%lld, %lld): %lld primes\n", ranges[i].lo, ranges[i].hi, s.done[i]);
    text += line;
    total += s.done[i];
    if (ranges[i].hi > top) top = ranges[i].hi;
  }
  snprintf(line, sizeof(line), "total: %lld primes\n", total);
  text += line;
  return write_file_atomically(path, text.c_str());
}

int run_primes(const char* ranges_path, const char* out_path, long long chunk, int chunk_ms) {
  std::vector<RANGE> ranges;
  if (!read_ranges(ranges_path, ranges)) {
    fprintf(stderr, "worker: can't read ranges from %s\n", ranges_path);
    return 2;
  }
  STATE s = load_state(ranges.size());
  if (s.next >= 0)
    printf("worker: resuming in range %u of %u at %lld\n", static_cast<unsigned>(s.index + 1),
           static_cast<unsigned>(ranges.size()), s.next);
  else
    printf("worker: starting range %u of %u\n", static_cast<unsigned>(s.index + 1),
           static_cast<unsigned>(ranges.size()));
  // The wrapper deletes the fraction file before each launch: say at once how far we are.
  write_fraction(FRACTION_FILE, fraction_of(ranges, s));
  while (s.index < ranges.size()) {
    const RANGE& r = ranges[s.index];
    if (s.next < 0) s.next = r.lo, s.count = 0;
    DWORD started = GetTickCount();
    long long end = s.next + chunk < r.hi ? s.next + chunk : r.hi;
    for (long long n = s.next; n < end; n++) s.count += is_prime(n);
    s.next = end;
    if (s.next >= r.hi) {
      printf("worker: [%lld, %lld) has %lld primes\n", r.lo, r.hi, s.count);
      s.done.push_back(s.count);
      s.index++;
      s.next = -1;
      s.count = 0;
    }
    DWORD spent = GetTickCount() - started;
    if (chunk_ms > 0 && spent < static_cast<DWORD>(chunk_ms)) Sleep(chunk_ms - spent);
    if (!save_state(s)) fprintf(stderr, "worker: can't write %s\n", STATE_FILE);
    write_fraction(FRACTION_FILE, fraction_of(ranges, s));
    fflush(stdout);
  }
  if (!write_results(out_path, ranges, s)) {
    fprintf(stderr, "worker: can't write %s\n", out_path);
    return 3;
  }
  write_fraction(FRACTION_FILE, 1);
  return 0;
}

int run_summarize(const char* in_path, const char* out_path, int chunk_ms) {
  FILE* f = fopen(in_path, "rb");
  if (!f) {
    fprintf(stderr, "worker: can't open %s\n", in_path);
    return 2;
  }
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned hash = 2166136261u;  // FNV-1a over the file, read in small chunks
  std::string text;
  char buf[16];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<unsigned char>(buf[i])) * 16777619u;
    text.append(buf, n);
    if (chunk_ms > 0) Sleep(chunk_ms);
    write_fraction(SUMMARY_FRACTION_FILE, size > 0 ? static_cast<double>(text.size()) / size : 1.0);
  }
  fclose(f);
  long long sum = 0, total = -1, lo, hi, c;
  int ranges = 0;
  for (const char* p = text.c_str(); *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : p + strlen(p)) {
    if (sscanf(p, "[%lld, %lld): %lld primes", &lo, &hi, &c) == 3) sum += c, ranges++;
    if (sscanf(p, "total: %lld primes", &c) == 1) total = c;
  }
  if (total < 0 || sum != total) {
    fprintf(stderr, "worker: %s is inconsistent (sum %lld, total %lld)\n", in_path, sum, total);
    return 4;
  }
  const char* title = getenv("SUMMARY_TITLE");
  char out[256];
  snprintf(out, sizeof(out), "%s\nranges: %d\nprimes: %lld\nfnv1a: %08x\n", title ? title : "Summary",
           ranges, total, hash);
  return write_file_atomically(out_path, out) ? 0 : 3;
}

int run_daemon(const char* log_path) {
  for (int tick = 1;; tick++) {
    FILE* f = fopen(log_path, "a");
    if (f) {
      fprintf(f, "daemon alive %d\n", tick);
      fclose(f);
    }
    Sleep(1000);
  }
}

int usage() {
  fprintf(stderr,
          "usage: worker primes RANGES OUT [--chunk N] [--chunk-ms MS]\n"
          "       worker summarize IN OUT [--chunk-ms MS]\n"
          "       worker daemon LOG\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && strcmp(argv[1], "primes") == 0) {
    long long chunk = 50000;
    int chunk_ms = 0;
    for (int i = 4; i + 1 < argc; i += 2) {
      if (strcmp(argv[i], "--chunk") == 0) chunk = atoll(argv[i + 1]);
      else if (strcmp(argv[i], "--chunk-ms") == 0) chunk_ms = atoi(argv[i + 1]);
      else return usage();
    }
    if (chunk <= 0) return usage();
    return run_primes(argv[2], argv[3], chunk, chunk_ms);
  }
  if (argc == 4 && strcmp(argv[1], "summarize") == 0) return run_summarize(argv[2], argv[3], 0);
  if (argc == 6 && strcmp(argv[1], "summarize") == 0 && strcmp(argv[4], "--chunk-ms") == 0)
    return run_summarize(argv[2], argv[3], atoi(argv[5]));
  if (argc == 3 && strcmp(argv[1], "daemon") == 0) return run_daemon(argv[2]);
  return usage();
}
