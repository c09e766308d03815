// The unzip engine over an archive from the input, extracting into a scratch directory with
// one thread: end records, central directory, local headers, inflating and CRC checks together.
// Whatever the member names say, nothing is written outside the destination directory.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/unzip_engine.h"
#include "fuzz/fuzz_input.h"

namespace fs = std::filesystem;

namespace {

// <tmp>/tarvo_unzip_fuzz_<pid>/{in.zip, out/}; the parent holds nothing else.
const fs::path& scratch() {
  static const fs::path dir =
      fs::temp_directory_path() / ("tarvo_unzip_fuzz_" + std::to_string(getpid()));
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  const fs::path& dir = scratch();
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "out", ec);
  FUZZ_CHECK(!ec);
  std::string archive = (dir / "in.zip").string(), out = (dir / "out").string();
  FILE* f = fopen(archive.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  std::string args[] = {"unzip", "-o", "-q", "-d", out, archive};
  char* argv[6];
  for (int i = 0; i < 6; i++) argv[i] = args[i].data();
  int rc = unzip_command(6, argv, 1);
  FUZZ_CHECK(rc == PK_OK || rc == PK_WARN || rc == PK_ERR || rc == PK_BADERR || rc == PK_MEM ||
             rc == PK_NOZIP || rc == PK_FIND || rc == PK_DISK || rc == PK_EOF || rc == PK_UNSUPP);

  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name != "in.zip" && name != "out") {
      fprintf(stderr, "written outside the destination: %s\n", name.c_str());
      FUZZ_CHECK(false);
    }
  }
  fs::remove_all(dir, ec);
  return 0;
}
