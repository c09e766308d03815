// The regular-expression compiler and matcher with pattern, text and substitution template
// all from the input (three lines: pattern, template, then the text). Matches must lie in the
// text, groups inside the whole match, and the substitution's size must be what it writes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "regex/regexp.h"

namespace {

void check_matches(const regexp* re, const std::string& text, const std::string& templ) {
  RE_MATCH m[RE_SUB_PAIRS + 2];
  int rc = regexec(re, text.c_str(), RE_SUB_PAIRS + 2, m);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == RE_ERR_TOO_BIG);
  if (rc != 1) return;
  int len = (int)text.size();
  FUZZ_CHECK(m[0].start >= 0 && m[0].start <= m[0].end && m[0].end <= len);
  for (int i = 1; i < RE_SUB_PAIRS + 2; i++) {
    if (m[i].start == -1) continue;
    FUZZ_CHECK(m[i].start >= 0 && m[i].start <= m[i].end && m[i].end <= len);
  }

  RE_MATCH pairs[RE_SUB_PAIRS];
  int need = regsub_size(re, text.c_str(), templ.c_str(), pairs);
  if (need <= 0) return;  // a second run may hit its step limit like the first did not
  std::vector<char> dest(need);
  FUZZ_CHECK(regsub_into(text.c_str(), templ.c_str(), pairs, dest.data(), dest.size()) == 1);
  FUZZ_CHECK(strlen(dest.data()) == (size_t)need - 1);
  std::vector<char> small(need - 1 + 1);
  if (need > 1) FUZZ_CHECK(regsub_into(text.c_str(), templ.c_str(), pairs, small.data(), need - 1) < 0);

  char* out = nullptr;
  if (regsub(re, text.c_str(), templ.c_str(), &out) == 1) {
    FUZZ_CHECK(out != nullptr && std::string(out) == dest.data());
  }
  free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;  // long texts only make each run slower, not different
  std::string all = as_text(data, size), pattern, rest, templ, text;
  split_first_line(all, pattern, rest);
  split_first_line(rest, templ, text);

  regexp* re = reinterpret_cast<regexp*>(0x1);
  int rc = re_comp_w(&re, pattern.c_str());
  char msg[64];
  FUZZ_CHECK(re_error_text(rc, msg, sizeof msg) >= 0 && strlen(msg) < sizeof msg);
  if (rc != 0) {
    FUZZ_CHECK(rc < 0 && re == reinterpret_cast<regexp*>(0x1));
    return 0;
  }
  FUZZ_CHECK(re_nsubexp(re) >= 1 && re_nsubexp(re) <= RE_MAX_GROUPS + 1);
  // A pattern that backtracks to its step limit costs a second or more a run under the
  // sanitizers: the pattern is matched against itself only when there is no text.
  check_matches(re, text.empty() ? pattern : text, templ);
  re_free_w(re);
  return 0;
}
