#include "wrapper/archive_steps.h"

#include <cstdio>
#include <cstdlib>

#include "archive/tarvo_zip.h"
#include "regex/regexp.h"
#include "runtime/logical_names.h"
#include "util/dir_scan.h"
#include "util/file_ops.h"
#include "util/str_util.h"
#include "wrapper/job_desc.h"

namespace {

const char* const INITIAL_LIST = "initial_file_list";
const char* const INITIAL_LIST_TEMP = "initial_file_list_temp";
const char* const TEMP_ZIP = "temp.zip";
enum { NAME_SIZE = 256 };

// Every name of the slot directory, in listing order, until the listing ends or fails.
std::vector<std::string> list_slot() {
  std::vector<std::string> names;
  DIR_HANDLE* dir = dir_open(".");
  if (!dir) return names;
  char name[NAME_SIZE];
  while (dir_next(name, dir, sizeof name) == 0) names.push_back(name);
  dir_close(dir);
  return names;
}

}  // namespace

void unzip_inputs() {
  for (const std::string& name : job_desc.unzip_filenames) {
    if (!file_exists(name.c_str())) continue;  // unpacked at an earlier start, or never sent
    std::string path;
    resolve_logical_name_str(name.c_str(), path);
    int r = tarvo_zip(ARCHIVE_UNPACK, path.c_str(), nullptr);
    if (r) {
      fprintf(stderr, "tarvo_unzip() error: %d\n", r);
      exit(1);
    }
    r = tarvo_delete_file(name.c_str());
    if (r) fprintf(stderr, "tarvo_delete_file() error: %d\n", r);
  }
}

void record_initial_files() {
  std::vector<std::string> names = list_slot();
  FILE* f = fopen(INITIAL_LIST_TEMP, "w");
  if (f) {
    bool ok = true;
    for (const std::string& n : names) ok = fprintf(f, "%s\n", n.c_str()) >= 0 && ok;
    // An incomplete list would let initial files be packed: drop it, the rename then fails.
    if (fclose(f) != 0 || !ok) tarvo_delete_file(INITIAL_LIST_TEMP);
  }
  int r = tarvo_rename(INITIAL_LIST_TEMP, INITIAL_LIST);
  if (r) {
    fprintf(stderr, "tarvo_rename() error: %d\n", r);
    exit(1);
  }
}

void load_initial_file_list(std::vector<std::string>& list) {
  FILE* f = fopen(INITIAL_LIST, "r");
  if (!f) return;
  char line[NAME_SIZE];
  while (fgets(line, sizeof line, f)) {
    trim_whitespace(line);
    list.push_back(line);
  }
  fclose(f);
}

bool in_list(const std::string& name, const std::vector<std::string>& list) {
  for (const std::string& s : list) {
    if (s == name) return true;
  }
  return false;
}

void select_output_files(std::vector<std::string>& list) {
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  for (const std::string& name : list_slot()) {
    if (in_list(name, initial)) continue;
    for (const regexp* re : job_desc.zip_patterns) {
      if (regexec(re, name.c_str()) == 1) {
        list.push_back(name);
        break;
      }
    }
  }
}

void zip_outputs() {
  if (job_desc.zip_filename.empty()) return;
  if (file_exists(job_desc.zip_filename.c_str())) return;  // an output already present stays
  std::vector<std::string> files;
  select_output_files(files);
  int r = tarvo_zip(ARCHIVE_PACK, TEMP_ZIP, &files);
  if (r) {
    fprintf(stderr, "tarvo_zip() failed: %d\n", r);
    exit(1);
  }
  std::string path;
  resolve_logical_name_str(job_desc.zip_filename.c_str(), path);
  r = tarvo_rename(TEMP_ZIP, path.c_str());
  if (r) {
    fprintf(stderr, "failed to rename temp.zip: %d\n", r);
    exit(1);
  }
}
