// Running out of memory at each allocation in turn while extracting: no handle stays open and
// no temporary file is left, wherever the throw lands.
#include "archive/unzip_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "archive/testdata/test_files.h"

namespace {
std::atomic<long> allocs_left(-1);  // negative: never fail
}  // namespace

void* operator new(size_t n) {
  long left = allocs_left.load();
  while (left >= 0 && !allocs_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced new above takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

size_t open_fds() {
  size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

TEST(UnzipOutOfMemory, LeavesNoHandleOrTempFile) {
  const std::string archive = u8(fs::u8path(ARCHIVE_FIXTURE_DIR) / "bad" / "bad_crc.zip");
  fs::path out = scratch_dir("oom");
  std::vector<std::string> args = {"unzip", "-oq", archive, "-d" + u8(out)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  size_t fds = open_fds();
  bool reached_end = false;
  for (long n = 0; n < 100000 && !reached_end; n++) {
    allocs_left = n;
    try {
      unzip_command(int(args.size()), argv.data(), 1);
    } catch (const std::bad_alloc&) {
      // Thrown while the options were read, before the engine's own handling.
    }
    reached_end = allocs_left.exchange(-1) > 0;
    ASSERT_EQ(fds, open_fds()) << "failing allocation " << n;
    for (auto& e : fs::recursive_directory_iterator(out)) {
      ASSERT_EQ(std::string::npos, e.path().filename().u8string().find(".tmp"))
          << e.path() << " after failing allocation " << n;
    }
  }
  EXPECT_TRUE(reached_end);
}

}  // namespace
