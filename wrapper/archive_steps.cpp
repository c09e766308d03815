#include "wrapper/archive_steps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "archive/tarvo_zip.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/system.h"
#include "regex/regexp.h"
#include "runtime/init_data.h"
#include "runtime/logical_names.h"
#include "util/dir_scan.h"
#include "util/error_codes.h"
#include "util/file_ops.h"
#include "util/str_util.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/own_files.h"
#include "wrapper/run_loop.h"
#include "wrapper/slot_failure.h"
#include "wrapper/slot_names.h"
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

std::string last_component(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a name the job gives leads when it is a soft-link file: a target inside the slot is
// the slot's file too.
void add_link_target(SLOT_NAMES& names, const std::string& logical) {
  if (logical.empty()) return;
  std::string path;
  resolve_logical_name_str(logical.c_str(), path);
  add_slot_name(names, path);
}

void add_task_targets(SLOT_NAMES& names, const std::vector<TASK_DESC>& tasks) {
  for (const TASK_DESC& t : tasks) {
    for (const std::string* p : {&t.application, &t.stdout_filename, &t.stderr_filename,
                                 &t.checkpoint_filename, &t.fraction_done_filename}) {
      add_link_target(names, *p);
    }
  }
}

SLOT_NAMES names_to_keep(const JOB_DESC& job, const UNPACK_LIMITS& limits) {
  SLOT_NAMES names;
  add_control_names(names);
  add_job_names(names, job);
  add_task_targets(names, job.tasks);
  add_task_targets(names, job.daemons);
  for (const std::string& n : job.unzip_filenames) add_link_target(names, n);
  add_link_target(names, job.zip_filename);
  // The client may start the program under the slot's name for it or by its own path.
  add_slot_name(names, last_component(limits.wrapper_program));
  add_slot_name(names, last_component(current_program_path()));
  return names;
}

// A member path with a component that an archive engine's working file could have.
bool has_engine_temp_name(const std::string& path) {
  size_t start = 0;
  while (start < path.size()) {
    size_t stop = path.find('/', start);
    if (stop == std::string::npos) stop = path.size();
    if (is_archive_temp_name(path.substr(start, stop - start).c_str())) return true;
    start = stop + 1;
  }
  return false;
}

uint64_t bound_bytes(double bound) {
  if (!(bound > 0) || bound >= std::ldexp(1.0, 64)) return UINT64_MAX;
  return uint64_t(bound);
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
  return os_fold_case(final_path.substr(0, cut)) == os_fold_case(slot) &&
         slot_name_key(final_path.substr(cut + 1)) == slot_name_key(name);
}

// The initial list decides what is output: one that is there and cannot be read would let the
// job's own inputs be packed. (No list at all is a slot whose first start never recorded one.)
bool initial_list_readable() {
  if (own_name_taken(INITIAL_LIST)) return false;
  if (!file_exists(INITIAL_LIST)) return true;
  FILE* f = fopen_retry(INITIAL_LIST, "r");
  if (f) {
    fclose(f);
    return true;
  }
  wrapper_note("%s cannot be read: the output cannot be told from the inputs\n", INITIAL_LIST);
  return false;
}

// What no output pattern takes: the slot's own files, the job's archives. A task's other
// files (its output, its checkpoint) may well be meant for the result.
SLOT_NAMES names_never_packed(const JOB_DESC& job) {
  SLOT_NAMES names;
  add_control_names(names);
  for (const std::string& n : job.unzip_filenames) {
    add_slot_name(names, n);
    add_link_target(names, n);
  }
  add_slot_name(names, job.zip_filename);
  add_link_target(names, job.zip_filename);
  return names;
}

}  // namespace

bool is_control_file(const std::string& name, const JOB_DESC& job) {
  return slot_name_taken(names_never_packed(job), name);
}

double early_disk_bound() {
  FILE* f = os_fopen("init_data.xml", "r");
  if (!f) return 0;
  APP_INIT_DATA data;
  int rc = parse_init_data_file(f, data);
  fclose(f);
  double bound = data.rsc_disk_bound;
  return rc == 0 && std::isfinite(bound) && bound > 0 ? bound : 0;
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

int unzip_inputs(const JOB_DESC& job, const UNPACK_LIMITS& limits) {
  SLOT_NAMES names;
  bool names_made = false;
  uint64_t bound = bound_bytes(limits.disk_bound), used = 0;
  for (const std::string& name : job.unzip_filenames) {
    if (!file_exists(name.c_str())) continue;  // unpacked at an earlier start, or never sent
    if (!names_made) names = names_to_keep(job, limits);
    names_made = true;
    std::string path;
    resolve_logical_name_str(name.c_str(), path);
    UNZIP_RULES rules;
    rules.refused = [&names](const std::string& member) {
      return slot_name_taken(names, member) || has_engine_temp_name(member);
    };
    rules.size_bound = bound;
    rules.size_used = used;
    rules.free_margin = UNPACK_FREE_MARGIN;
    uint64_t declared = 0;
    rules.declared = &declared;
    int r = tarvo_unzip(path.c_str(), nullptr, rules);
    used += declared;
    if (r) {
      wrapper_note("tarvo_unzip() error: %d\n", r);
      return 1;
    }
    r = tarvo_delete_file(name.c_str());
    if (r) wrapper_note("tarvo_delete_file() error: %d\n", r);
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
    wrapper_note("tarvo_rename() error: %d\n", r);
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
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = 0;
    if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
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
  SLOT_NAMES never = names_never_packed(job);
  std::string slot;
  if (!os_final_path(".", slot)) slot.clear();
  for (const std::string& name : list_slot()) {
    if (in_list(name, initial)) continue;
    // A killed start's leftovers are no output; temp.zip is deleted before it is rebuilt, so
    // naming it would make the packing fail.
    if (is_archive_temp_name(name.c_str()) || slot_name_taken(never, name)) continue;
    if (!matches_a_pattern(job, name)) continue;
    if (!is_in_slot(name, slot)) {
      wrapper_note("%s is not packed: it is a link, or its file lies outside the slot\n",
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
  // A scanner may still hold a file a task has just closed: the engine would fail to open it.
  // A hold that outlasts the retries comes back later; any other failure fails the packing,
  // never an archive without the file.
  for (const std::string& name : files) {
    int e = wait_until_readable(name.c_str());
    if (e == 0) continue;
    if (slot_file_failure_status(e, name.c_str(), 0) == WRAPPER_TRY_LATER) {
      wrapper_note("can't read %s: held by another program (error %d)\n", name.c_str(), e);
      return WRAPPER_TRY_LATER;
    }
    char reason[256];
    wrapper_note("%s cannot be read for the output archive: %s\n", name.c_str(),
                 system_error_text((unsigned long)e, reason, sizeof reason));
    return 1;
  }
  bool zip_reported = false;
  int r = tarvo_zip(ARCHIVE_PACK, TEMP_ZIP, &files, &zip_reported);
  // The zip tool's own failure ends the process with its code, its message the only one.
  if (r && zip_reported) return r;
  if (r) {
    wrapper_note("tarvo_zip() failed: %d\n", r);
    return 1;
  }
  std::string path;
  resolve_logical_name_str(job.zip_filename.c_str(), path);
  r = tarvo_rename(TEMP_ZIP, path.c_str());
  if (r) {
    wrapper_note("failed to rename temp.zip: %d\n", r);
    return slot_file_failure_status(r, path.c_str(), 1);
  }
  return 0;
}
