#include "wrapper/archive_steps.h"

#include <cstdio>
#include <cstring>

#include "archive/tarvo_zip.h"
#include "platform/fs.h"
#include "regex/regexp.h"
#include "runtime/logical_names.h"
#include "util/dir_scan.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/str_util.h"
#include "wrapper/job_desc.h"
#include "wrapper/run_loop.h"
#include "wrapper/slot_failure.h"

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

// True when text starts with at least one decimal digit; rest points past the digits.
bool skip_digits(const char* text, const char*& rest) {
  rest = text;
  while (*rest >= '0' && *rest <= '9') rest++;
  return rest != text;
}

bool is_zip_temp_name(const char* name) {
  const char* rest;
  return strncmp(name, "zi", 2) == 0 && skip_digits(name + 2, rest) && strcmp(rest, ".tmp") == 0;
}

bool is_unzip_temp_name(const char* name) {
  const char* rest;
  return strncmp(name, "tzu", 3) == 0 && skip_digits(name + 3, rest) && *rest == '_' &&
         skip_digits(rest + 1, rest) && strcmp(rest, ".tmp") == 0;
}

// Deletes the unzip engine's temporary names in dir and, when deep, below it: it writes each
// member beside its target. Links to directories are never followed (they may lead out).
void remove_unzip_temps(const std::string& dir, bool deep) {
  DIR_HANDLE* d = dir_open(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  char name[NAME_SIZE];
  while (dir_next(name, d, sizeof name) == 0) {
    std::string path = dir + "/" + name;
    if (is_unzip_temp_name(name) && is_file(path.c_str())) {
      tarvo_delete_file(path.c_str());
    } else if (deep && is_dir(path.c_str()) && !is_link(path.c_str())) {
      subdirs.push_back(path);
    }
  }
  dir_close(d);
  for (const std::string& s : subdirs) remove_unzip_temps(s, true);
}

}  // namespace

bool is_archive_temp_name(const char* name) {
  return is_zip_temp_name(name) || is_unzip_temp_name(name);
}

void remove_archive_leftovers(const JOB_DESC& job) {
  if (job.zip_filename.empty() && job.unzip_filenames.empty()) return;
  // The zip engine writes beside temp.zip, in the slot directory itself.
  for (const std::string& name : list_slot()) {
    if (is_zip_temp_name(name.c_str()) && is_file(name.c_str())) tarvo_delete_file(name.c_str());
  }
  bool unpacking = false;
  for (const std::string& name : job.unzip_filenames) {
    unpacking = unpacking || file_exists(name.c_str());
  }
  remove_unzip_temps(".", unpacking);
}

int unzip_inputs(const JOB_DESC& job) {
  for (const std::string& name : job.unzip_filenames) {
    if (!file_exists(name.c_str())) continue;  // unpacked at an earlier start, or never sent
    std::string path;
    resolve_logical_name_str(name.c_str(), path);
    int r = tarvo_zip(ARCHIVE_UNPACK, path.c_str(), nullptr);
    if (r) {
      wrapper_log("tarvo_unzip() error: %d\n", r);
      return 1;
    }
    r = tarvo_delete_file(name.c_str());
    if (r) wrapper_log("tarvo_delete_file() error: %d\n", r);
  }
  return 0;
}

int record_initial_files() {
  // A start killed while writing the list left this; it came with no job.
  tarvo_delete_file(INITIAL_LIST_TEMP);
  std::vector<std::string> names = list_slot();
  int r = write_file_via_temp(INITIAL_LIST, INITIAL_LIST_TEMP, [&](FILE* f) {
    bool ok = true;
    for (const std::string& n : names) ok = fprintf(f, "%s\n", n.c_str()) >= 0 && ok;
    return ok;
  });
  // An incomplete list would let initial files be packed: it is gone, and renaming nothing
  // gives the error reported.
  if (r == ERR_FOPEN || r == ERR_FWRITE) r = tarvo_rename(INITIAL_LIST_TEMP, INITIAL_LIST);
  if (r) {
    wrapper_log("tarvo_rename() error: %d\n", r);
    return slot_file_failure_status(r, INITIAL_LIST, 1);
  }
  return 0;
}

bool have_initial_file_list() { return file_exists(INITIAL_LIST); }

void load_initial_file_list(std::vector<std::string>& list) {
  FILE* f = os_fopen(INITIAL_LIST, "r");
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

void select_output_files(const JOB_DESC& job, std::vector<std::string>& list) {
  std::vector<std::string> initial;
  load_initial_file_list(initial);
  for (const std::string& name : list_slot()) {
    if (in_list(name, initial)) continue;
    // A killed start's leftovers are no output; temp.zip is deleted before it is rebuilt, so
    // naming it would make the packing fail.
    if (is_archive_temp_name(name.c_str()) || name == TEMP_ZIP) continue;
    for (const regexp* re : job.zip_patterns) {
      if (regexec(re, name.c_str()) == 1) {
        list.push_back(name);
        break;
      }
    }
  }
}

int zip_outputs(const JOB_DESC& job) {
  if (job.zip_filename.empty()) return 0;
  if (file_exists(job.zip_filename.c_str())) return 0;  // an output already present stays
  std::vector<std::string> files;
  select_output_files(job, files);
  // A scanner may still hold a file a task has just closed: the engine would fail to open it.
  for (const std::string& name : files) {
    int e = wait_until_readable(name.c_str());
    if (e && slot_file_failure_status(e, name.c_str(), 0) == WRAPPER_TRY_LATER) {
      wrapper_log("can't read %s: held by another program (error %d)\n", name.c_str(), e);
      return WRAPPER_TRY_LATER;
    }
  }
  bool zip_reported = false;
  int r = tarvo_zip(ARCHIVE_PACK, TEMP_ZIP, &files, &zip_reported);
  // The zip tool's own failure ends the process with its code, its message the only one.
  if (r && zip_reported) return r;
  if (r) {
    wrapper_log("tarvo_zip() failed: %d\n", r);
    return 1;
  }
  std::string path;
  resolve_logical_name_str(job.zip_filename.c_str(), path);
  r = tarvo_rename(TEMP_ZIP, path.c_str());
  if (r) {
    wrapper_log("failed to rename temp.zip: %d\n", r);
    return slot_file_failure_status(r, path.c_str(), 1);
  }
  return 0;
}
