#include "wrapper/own_files.h"

#include <string>

#include "platform/fs.h"
#include "runtime/logical_names.h"
#include "wrapper/archive_steps.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/wrapper_log.h"

bool own_name_taken(const char* name) {
  OS_STAT st;
  bool known = os_stat(name, st);
  if (known && (st.kind == OS_NONE || st.kind == OS_REGULAR)) return false;
  if (known && st.kind == OS_DIRECTORY) {
    wrapper_note("%s is a directory, not the wrapper's file: the job cannot go on\n", name);
  } else {
    wrapper_note("%s is not a file the wrapper can use (%s): the job cannot go on\n", name,
                os_error_text().c_str());
  }
  return true;
}

bool own_files_usable(const JOB_DESC& job) {
  const char* names[] = {WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP, INITIAL_FILE_LIST,
                         INITIAL_FILE_LIST_TEMP, OUTPUT_TEMP_ZIP};
  for (const char* name : names) {
    if (own_name_taken(name)) return false;
  }
  if (job.zip_filename.empty()) return true;
  if (own_name_taken(job.zip_filename.c_str())) return false;
  std::string path;
  resolve_logical_name_str(job.zip_filename.c_str(), path);
  return path == job.zip_filename || !own_name_taken(path.c_str());
}
