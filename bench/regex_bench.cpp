// Matches typical output-file patterns against generated slot-directory file names and prints
// names tested per second beside std::regex (ECMAScript) and, for literal patterns, beside a
// plain strstr loop, all in the same run. Both engines must count the same matches.
#ifndef __clang__  // a GCC warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // inside libstdc++'s <regex>
#endif

#include "regex/regexp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

constexpr int NAMES = 100000;

// The seed is fixed and the standard defines mt19937's output, so each run tests the same names. A
// single draw makes a name: the low three bits pick the shape and the bits above them fill in the
// numbers. For example, r = 25 gives 25 % 8 = 1 and 25 >> 3 = 3, hence "result_3.dat".
std::vector<std::string> make_names() {
  std::mt19937 rng(2024);
  const char* fixed[] = {"out.txt", "stderr.txt", "stdout.txt", "layout.dat", "init_data.xml",
                         "tarvo_finish_called", "wrapper_checkpoint.txt", "job.xml"};
  std::vector<std::string> names;
  char buf[128];
  for (int i = 0; i < NAMES; i++) {
    unsigned r = rng();
    switch (r % 8) {
      case 0: snprintf(buf, sizeof buf, "%s", fixed[(r >> 3) % 8]); break;
      case 1: snprintf(buf, sizeof buf, "result_%u.dat", (r >> 3) % 5000); break;
      case 2: snprintf(buf, sizeof buf, "job%05u_%u.%s", (r >> 3) % 100000, (r >> 20) % 16, (r >> 24) % 2 ? "out" : "err"); break;
      case 3: snprintf(buf, sizeof buf, "frame%04u.png", (r >> 3) % 10000); break;
      case 4: snprintf(buf, sizeof buf, "checkpoint_%u.chk", (r >> 3) % 300); break;
      // Months stay in 01 to 12 and no other shape contains a dash, so the pattern
      // "-(0[1-9]|1[0-2])-" must count exactly the names made here.
      case 5: snprintf(buf, sizeof buf, "log_2024-%02u-%02u.txt", 1 + (r >> 3) % 12, 1 + (r >> 8) % 28); break;
      case 6: snprintf(buf, sizeof buf, "slot_%u_output_%u.tmp", (r >> 3) % 64, (r >> 10) % 1000); break;
      default: snprintf(buf, sizeof buf, "data_%08x.bin", r); break;
    }
    names.push_back(buf);
  }
  return names;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs f over all names `rounds` times, best of three trials (the machine is shared): names
// tested per second, and the matches of one round.
template <class F>
double rate(const std::vector<std::string>& names, int rounds, F f, long* matches) {
  double best = 0;
  for (int trial = 0; trial < 3; trial++) {
    auto t0 = std::chrono::steady_clock::now();
    // Restarted for each trial. It covers all rounds, so dividing it by rounds gives the matches
    // of one pass; handing that result to the caller also keeps the calls to f from being
    // optimised away.
    long count = 0;
    for (int r = 0; r < rounds; r++) {
      for (const std::string& n : names) count += f(n.c_str()) ? 1 : 0;
    }
    // 100000 names over 20 rounds in 0.5 s give 4,000,000 per second.
    double per_second = (double)names.size() * rounds / seconds_since(t0);
    if (per_second > best) best = per_second;
    *matches = count / rounds;
  }
  return best;
}

// When literal is set it must select the same names as pattern, or main stops with a mismatch.
struct Case {
  const char* pattern;
  const char* literal;  // for literal patterns: the strstr reference
};

}  // namespace

int main() {
  std::vector<std::string> names = make_names();
  Case cases[] = {
      {"out", "out"},
      {"result_1", "result_1"},
      {"checkpoint", "checkpoint"},
      {"^out\\.txt$", nullptr},
      {"^result_[0-9]+\\.dat$", nullptr},
      {"^job[0-9]+_[0-9]+\\.(out|err)$", nullptr},
      {"(stderr|stdout)\\.txt", nullptr},
      {".*\\.chk$", nullptr},
      {"[a-z]+_[0-9]+\\.tmp", nullptr},
      {"^frame\\d\\d\\d\\d\\.png$", nullptr},
      {"-(0[1-9]|1[0-2])-", nullptr},
  };
  printf("%d names; rates in names tested per second\n", NAMES);
  printf("%-32s %9s %12s %12s %8s %12s %8s\n", "pattern", "matches", "regexec", "std::regex",
         "x std", "strstr", "strstr/re");
  // The starting values lose to the first real ratio. The worst case is the lowest ratio against
  // std::regex but the highest against strstr.
  double worst_std = 1e30, worst_strstr = 0;
  for (const Case& c : cases) {
    regexp* re = nullptr;
    if (re_comp_w(&re, c.pattern) != 0) return 1;
    std::regex ecma(c.pattern, std::regex::ECMAScript);
    long ours_n, std_n, lit_n = 0;
    // The pattern is compiled before timing starts, so the rate covers matching alone. Round
    // counts may differ between engines because rate scales both the speed and the match count
    // back to one round.
    double ours = rate(names, 20, [re](const char* s) { return regexec(re, s) == 1; }, &ours_n);
    // regex_search accepts a match anywhere in the name, as strstr does; regex_match would require
    // the whole name to fit and the counts would differ for "out".
    double theirs = rate(names, 1, [&ecma](const char* s) { return std::regex_search(s, ecma); }, &std_n);
    double ratio = ours / theirs;
    if (ratio < worst_std) worst_std = ratio;
    printf("%-32s %9ld %12.0f %12.0f %8.1f", c.pattern, ours_n, ours, theirs, ratio);
    if (c.literal) {
      const char* lit = c.literal;
      double plain = rate(names, 20, [lit](const char* s) { return strstr(s, lit) != nullptr; }, &lit_n);
      // Inverted compared with the ratio above: a value over 1 means strstr is the faster one.
      double slower = plain / ours;
      if (slower > worst_strstr) worst_strstr = slower;
      printf(" %12.0f %8.2f", plain, slower);
    }
    printf("\n");
    // Checked after the row is printed, so the differing counts are on screen. lit_n takes part
    // only for literal patterns, since otherwise it is still 0.
    if (ours_n != std_n || (c.literal && lit_n != ours_n)) {
      printf("MISMATCH in match counts for %s\n", c.pattern);
      return 1;
    }
    re_free_w(re);
  }
  // The targets are for the reader: missing one does not change the exit status.
  printf("slowest speed-up over std::regex: %.1fx (target at least 5x)\n", worst_std);
  printf("literal patterns, strstr / regexec at worst: %.2f (target at most 3)\n", worst_strstr);
  return 0;
}
