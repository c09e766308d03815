/*
 * Makes and reads archives with the program's own zip code on real directories. make_zip runs the
 * engine like a command line from inside the directory, so member names stay relative; zip_members
 * unpacks into a scratch directory, loads the files into a map and removes the directory.
 */
#include "tests/e2e/archive_fixture.h"

#include <windows.h>


#include "archive/tarvo_zip.h"
#include "archive/zip_engine.h"
#include "tests/e2e/scenario.h"
#include "util/file_ops.h"
#include "util/test_dir.h"

int make_zip(const std::string& dir, const std::string& archive,
             const std::vector<std::string>& members) {
  char old[MAX_PATH];
  GetCurrentDirectoryA(sizeof old, old);
  if (!SetCurrentDirectoryA(dir.c_str())) return -1;
  std::vector<std::string> args = {"zip", "-9q", archive};
  args.insert(args.end(), members.begin(), members.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here until the
  // command returns.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  ZIP_FAILURE failure;
  int rc = zip_command((int)args.size(), argv.data(), failure);
  SetCurrentDirectoryA(old);
  return rc;
}

static void read_tree(const std::string& dir, std::map<std::string, std::string>& out) {
  std::vector<std::string> names;
  list_below(dir, "", names);
  for (const std::string& name : names) {
    std::string path = dir + "\\" + name;
    // Only the path to open gets backslashes; the map key keeps the form data/in.txt.
    for (char& c : path) c = c == '/' ? '\\' : c;
    if (is_file(path.c_str())) out[name] = read_file(path);
  }
}

std::map<std::string, std::string> zip_members(const std::string& path, bool& ok) {
  std::map<std::string, std::string> out;
  // Beside the slots, not in one: the slot's own listing must not see it.
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  static int counter = 0;
  std::string scratch = std::string(cwd) + "\\members_" +
                        std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
  make_empty_dir(scratch);
  std::vector<std::string> into = {scratch};
  ok = tarvo_zip(ARCHIVE_UNPACK, path.c_str(), &into) == 0;
  // After a failed unpacking the map stays empty, even if some files were written.
  if (ok) read_tree(scratch, out);
  clean_out_dir(scratch.c_str());
  remove_dir(scratch.c_str());
  return out;
}
