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
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/own_files.h"
#include "wrapper/wrapper_log.h"

namespace {

const char* const INITIAL_LIST = INITIAL_FILE_LIST;
const char* const INITIAL_LIST_TEMP = INITIAL_FILE_LIST_TEMP;
const char* const TEMP_ZIP = OUTPUT_TEMP_ZIP;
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

// The spelling under which two names are one file: case folded as the file system folds it,
// and without the trailing dots and spaces that Windows drops when it opens a name.
std::string same_file_key(const std::string& name) {
  std::string n = name;
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.pop_back();
  return os_fold_case(n);
}

bool matches_a_pattern(const JOB_DESC& job, const std::string& name) {
  for (const regexp* re : job.zip_patterns) {
    if (regexec(re, name.c_str()) == 1) return true;
  }
  return false;
}

// Whether the slot's file name is that file itself: no link, and the system finds it in the
// slot under that name. Anything else would pack another file's content into the result.
// slot is the slot's own final path; empty when it could not be had.
bool is_in_slot(const std::string& name, const std::string& slot) {
  if (os_is_link(name.c_str())) return false;
  std::string final_path;
  // What cannot be looked at is read (or refused) by the packing itself.
  if (slot.empty() || !os_final_path(name.c_str(), final_path)) return true;
  size_t cut = final_path.find_last_of("/\\");
  if (cut == std::string::npos) return false;
  return same_file_key(final_path.substr(0, cut)) == same_file_key(slot) &&
         same_file_key(final_path.substr(cut + 1)) == same_file_key(name);
}

// A selected file is read once more before the packing, in the usual retry window: a scanner
// that holds it for a moment must not fail the job, and one that holds it on must not make a
// result without it.
bool readable_for_packing(const std::string& name) {
  FILE* f = fopen_retry(name.c_str(), "rb");
  if (f) {
    fclose(f);
    return true;
  }
  wrapper_log("%s cannot be read for the output archive: %s\n", name.c_str(),
              os_error_text().c_str());
  return false;
}

// The initial list decides what is output; without it the job's own inputs would be packed.
bool initial_list_readable() {
  if (own_name_taken(INITIAL_LIST)) return false;
  FILE* f = fopen_retry(INITIAL_LIST, "r");
  if (f) {
    fclose(f);
    return true;
  }
  wrapper_log("%s cannot be read: the output cannot be told from the inputs\n", INITIAL_LIST);
  return false;
}

}  // namespace

bool is_control_file(const std::string& name, const JOB_DESC& job) {
  static const char* const fixed[] = {"job.xml", "init_data.xml", "stderr.txt",
                                      WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP,
                                      INITIAL_LIST, INITIAL_LIST_TEMP, TEMP_ZIP};
  std::string key = same_file_key(name);
  for (const char* f : fixed) {
    if (key == same_file_key(f)) return true;
  }
  std::string marker = same_file_key("tarvo_");  // markers, the lock file, upload files
  if (key.compare(0, marker.size(), marker) == 0) return true;
  if (!job.zip_filename.empty() && key == same_file_key(job.zip_filename)) return true;
  for (const std::string& archive : job.unzip_filenames) {
    if (key == same_file_key(archive)) return true;
  }
  return false;
}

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
  // A directory there would take the list's name in its place, and the list be empty.
  if (own_name_taken(INITIAL_LIST_TEMP)) return 1;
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
    return 1;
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
  std::string slot;
  if (!os_final_path(".", slot)) slot.clear();
  for (const std::string& name : list_slot()) {
    if (in_list(name, initial)) continue;
    // A killed start's leftovers are no output; temp.zip is deleted before it is rebuilt, so
    // naming it would make the packing fail.
    if (is_archive_temp_name(name.c_str()) || is_control_file(name, job)) continue;
    if (!matches_a_pattern(job, name)) continue;
    if (!is_in_slot(name, slot)) {
      wrapper_log("%s is not packed: it is a link, or its file lies outside the slot\n",
                  name.c_str());
      continue;
    }
    list.push_back(name);
  }
}

int zip_outputs(const JOB_DESC& job) {
  if (job.zip_filename.empty()) return 0;
  if (own_name_taken(job.zip_filename.c_str())) return 1;
  if (file_exists(job.zip_filename.c_str())) return 0;  // an output already present stays
  if (!initial_list_readable()) return 1;
  std::vector<std::string> files;
  select_output_files(job, files);
  for (const std::string& name : files) {
    if (!readable_for_packing(name)) return 1;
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
    return 1;
  }
  return 0;
}
