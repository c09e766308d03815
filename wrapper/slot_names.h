// The names in the slot directory that the wrapper, the runtime and the client rely on, and so
// that no file from outside (an input archive's member, an output selection) may take. Names
// are compared as Windows compares them: without regard to case, each component's trailing
// dots and spaces ignored, '\' and '/' alike, and a short (8.3) spelling counts as the name.
// Pure: the callers list, resolve and decide.
#pragma once

#include <set>
#include <string>

struct JOB_DESC;

struct SLOT_NAMES {
  std::set<std::string> keys;  // slot_name_key of each name
};

// The spelling under which two relative paths reach the same file: components upper-cased,
// their trailing dots and spaces dropped, "." and empty components dropped, joined by '/'.
std::string slot_name_key(const std::string& path);

// The files of every slot: job.xml, init_data.xml, the wrapper's checkpoint and file list with
// their temporaries, stderr.txt and the other standard-stream logs, temp.zip, trickle_up.xml,
// and the libraries the crash monitor and the wrapper load by name. Every "tarvo_" name (the
// markers, the lock file, upload files) is taken besides, whatever the set holds.
void add_control_names(SLOT_NAMES& names);
// The files this job names inside the slot: each task's and daemon's program and its output,
// error, checkpoint and fraction-done files, the input archives and the output archive. Paths
// outside the slot (absolute, through "..", under $PROJECT_DIR) are left out.
void add_job_names(SLOT_NAMES& names, const JOB_DESC& job);
// One more relative name (a link's target in the slot, the wrapper's own program); an empty,
// absolute or escaping path is left out.
void add_slot_name(SLOT_NAMES& names, const std::string& path);

// True when the relative path is one of the names, lies below one (which would have to become
// a directory), is a "tarvo_" name, or could be the short spelling of any of them.
bool slot_name_taken(const SLOT_NAMES& names, const std::string& path);

// Whether component, a short (8.3) spelling such as "WRAPPE~1.TXT", could stand for the long
// name (both as their keys): Windows numbers them and Wine hashes them, so only the part before
// '~' and the extension are compared.
bool could_be_short_name(const std::string& component, const std::string& long_name);
