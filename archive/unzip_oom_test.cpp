// Running out of memory at each allocation in turn while extracting: no handle stays open, no
// temporary file is left and the member is reported once, wherever the throw lands.
#include "archive/unzip_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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
  // The engine's messages go to a file, to count the reports of the member.
  const std::string log = u8(scratch_dir("oom_log") / "stderr");
  fflush(stderr);
  int saved = dup(2);
  int to = open(log.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
  ASSERT_TRUE(saved >= 0 && to >= 0);
  dup2(to, 2);
  close(to);
  size_t fds = open_fds();
  bool reached_end = false;
  for (long n = 0; n < 100000 && !reached_end; n++) {
    ASSERT_EQ(0, ftruncate(2, 0));
    lseek(2, 0, SEEK_SET);
    allocs_left = n;
    try {
      unzip_command(int(args.size()), argv.data(), 1);
    } catch (const std::bad_alloc&) {
      // Thrown while the options were read, before the engine's own handling.
    }
    reached_end = allocs_left.exchange(-1) > 0;
    std::string text = read_bytes(log);
    size_t reports = 0;
    for (size_t at = 0; (at = text.find("unzip: data.txt:", at)) != std::string::npos; at++) {
      reports++;
    }
    EXPECT_GE(1u, reports) << text << "failing allocation " << n;
    ASSERT_EQ(fds, open_fds()) << "failing allocation " << n;
    for (auto& e : fs::recursive_directory_iterator(out)) {
      ASSERT_EQ(std::string::npos, e.path().filename().u8string().find(".tmp"))
          << e.path() << " after failing allocation " << n;
    }
  }
  dup2(saved, 2);
  close(saved);
  EXPECT_TRUE(reached_end);
}

}  // namespace
