// The unzip engine over an archive from the input, extracting into a scratch directory with
// one thread: end records, central directory, local headers, inflating and CRC checks together.
// Whatever the member names say, nothing is written outside the destination directory, and
// nothing under a name the caller refuses (here any top-level name beginning with 'j').
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "archive/tarvo_zip.h"
#include "archive/unzip_engine.h"
#include "fuzz/fuzz_input.h"

namespace fs = std::filesystem;

namespace {

// <tmp>/tarvo_unzip_fuzz_<pid>/a/b/{in.zip, out/}: the two levels above the work directory
// show an escape of more than one level too.
const fs::path& scratch() {
  static const fs::path dir =
      fs::temp_directory_path() / ("tarvo_unzip_fuzz_" + std::to_string(getpid()));
  return dir;
}

bool is_expected(const fs::path& path, const fs::path& work) {
  if (path == work.parent_path() || path == work || path == work / "in.zip") return true;
  const fs::path out = work / "out";
  auto o = out.begin(), p = path.begin();
  for (; o != out.end(); ++o, ++p) {
    if (p == path.end() || *o != *p) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::error_code ec;
  const fs::path& root = scratch();
  const fs::path work = root / "a" / "b";
  fs::remove_all(root, ec);
  fs::create_directories(work / "out", ec);
  FUZZ_CHECK(!ec);
  std::string archive = (work / "in.zip").string(), out = (work / "out").string();
  FILE* f = fopen(archive.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(fwrite(data, 1, size, f) == size);
  fclose(f);

  std::string args[] = {"unzip", "-o", "-q", "-d", out, archive};
  char* argv[6];
  for (int i = 0; i < 6; i++) argv[i] = args[i].data();
  UNZIP_RULES rules;
  rules.refused = [](const std::string& path) { return !path.empty() && path[0] == 'j'; };
  rules.size_bound = 64u << 20;
  int rc = unzip_command(6, argv, 1, &rules);
  FUZZ_CHECK(rc == PK_OK || rc == PK_WARN || rc == PK_ERR || rc == PK_BADERR || rc == PK_MEM ||
             rc == PK_NOZIP || rc == PK_FIND || rc == PK_BOMB || rc == PK_CLASH ||
             rc == PK_DISK || rc == PK_EOF || rc == PK_UNSUPP);
  for (const fs::directory_entry& e : fs::directory_iterator(work / "out", ec)) {
    FUZZ_CHECK(e.path().filename().string()[0] != 'j');
  }

  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root, ec)) {
    if (!is_expected(e.path(), work)) {
      fprintf(stderr, "written outside the destination: %s\n", e.path().c_str());
      FUZZ_CHECK(false);
    }
  }
  fs::remove_all(root, ec);
  return 0;
}
