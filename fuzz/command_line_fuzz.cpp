// Command-line splitting into tables of every small size: stored arguments point into the
// line, the table is closed, and nothing is written past its last entry.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "util/str_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int max_args = data[0] % 12;  // 0 to 11 entries
  std::string text = as_text(data + 1, size - 1);
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  // Exactly max_args entries on the heap, so a write past the table is an overflow.
  std::unique_ptr<char*[]> argv(max_args ? new char*[max_args] : nullptr);
  int n = split_command_line(line.data(), argv.get(), max_args);
  if (max_args <= 0) {
    FUZZ_CHECK(n == 0);
    return 0;
  }
  FUZZ_CHECK(n >= 0 && n <= max_args - 1);
  FUZZ_CHECK(argv[n] == nullptr);
  const char* lo = line.data();
  const char* hi = lo + line.size();
  for (int i = 0; i < n; i++) {
    FUZZ_CHECK(argv[i] >= lo && argv[i] < hi);
    FUZZ_CHECK(memchr(argv[i], 0, hi - argv[i]) != nullptr);
  }
  return 0;
}
