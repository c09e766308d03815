#include "wrapper/slot_names.h"

#include <algorithm>
#include <vector>

#include "platform/fs.h"
#include "wrapper/job_desc.h"

namespace {

const char* const CONTROL_NAMES[] = {
    "job.xml", "init_data.xml", "wrapper_checkpoint.txt", "wrapper_checkpoint_temp.txt",
    "initial_file_list", "initial_file_list_temp", "stderr.txt", "stderr.old", "stdout.txt",
    "stdout.old", "stderrgfx.txt", "stderrgfx.old", "stdoutgfx.txt", "stdoutgfx.old",
    "temp.zip", "trickle_up.xml",
    // Loaded by bare name when the client's directory lacks them, and so found in the slot.
    "dbghelp.dll", "symsrv.dll", "srcsrv.dll", "version.dll", "wtsapi32.dll", "user32.dll",
};
const char MARKER_PREFIX[] = "TARVO_";  // as a key

std::vector<std::string> split(const std::string& key) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= key.size()) {
    size_t stop = key.find('/', start);
    if (stop == std::string::npos) stop = key.size();
    parts.push_back(key.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

bool starts_with(const std::string& s, const std::string& head) {
  return s.compare(0, head.size(), head) == 0;
}

// A long name's part as a short name spells it: spaces and dots gone, a character that short
// names do not allow (any non-ASCII one included) as '_'.
std::string short_spelling(const std::string& part) {
  std::string out;
  for (size_t i = 0; i < part.size(); i++) {
    unsigned char c = static_cast<unsigned char>(part[i]);
    if (c == ' ' || c == '.') continue;
    if (c >= 0x80) {
      while (i + 1 < part.size() && (static_cast<unsigned char>(part[i + 1]) & 0xc0) == 0x80) i++;
      out += '_';
    } else {
      out += std::string("+,;=[]").find(char(c)) == std::string::npos ? char(c) : '_';
    }
  }
  return out;
}

// A name from the job or the system that stays inside the slot.
bool inside_slot(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  if (path.size() >= 2 && path[1] == ':') return false;
  if (path.find("$PROJECT_DIR") != std::string::npos) return false;
  for (const std::string& part : split(slot_name_key(path))) {
    if (part == "..") return false;
  }
  return true;
}

void add_task_names(SLOT_NAMES& names, const TASK_DESC& t) {
  for (const std::string* p : {&t.application, &t.stdout_filename, &t.stderr_filename,
                               &t.checkpoint_filename, &t.fraction_done_filename}) {
    add_slot_name(names, *p);
  }
}

}  // namespace

std::string slot_name_key(const std::string& path) {
  std::string key;
  size_t start = 0;
  while (start < path.size()) {
    size_t stop = path.find_first_of("/\\", start);
    if (stop == std::string::npos) stop = path.size();
    std::string part = path.substr(start, stop - start);
    if (part != "..") {
      // Windows drops them: "job.xml. " is job.xml, and "..." the directory itself.
      while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    }
    if (!part.empty()) {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = stop + 1;
  }
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return os_fold_case(key);
}

void add_control_names(SLOT_NAMES& names) {
  for (const char* n : CONTROL_NAMES) add_slot_name(names, n);
}

void add_job_names(SLOT_NAMES& names, const JOB_DESC& job) {
  add_slot_name(names, "job.xml");
  for (const TASK_DESC& t : job.tasks) add_task_names(names, t);
  for (const TASK_DESC& t : job.daemons) add_task_names(names, t);
  for (const std::string& n : job.unzip_filenames) add_slot_name(names, n);
  add_slot_name(names, job.zip_filename);
}

void add_slot_name(SLOT_NAMES& names, const std::string& path) {
  if (!inside_slot(path)) return;
  std::string key = slot_name_key(path);
  if (!key.empty()) names.keys.insert(key);
}

bool could_be_short_name(const std::string& component, const std::string& long_name) {
  size_t tilde = component.find('~');
  if (tilde == std::string::npos || tilde == 0) return false;
  size_t dot = component.find('.');
  std::string stem = component.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : component.substr(dot + 1);
  if (stem.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
  size_t long_dot = long_name.rfind('.');
  std::string base = short_spelling(long_name.substr(0, long_dot));
  std::string long_ext = long_dot == std::string::npos
                             ? std::string()
                             : short_spelling(long_name.substr(long_dot + 1)).substr(0, 3);
  return starts_with(base, component.substr(0, tilde)) && long_ext == ext;
}

bool slot_name_taken(const SLOT_NAMES& names, const std::string& path) {
  std::string key = slot_name_key(path);
  if (key.empty()) return false;
  std::vector<std::string> parts = split(key);
  const std::string marker = MARKER_PREFIX;
  const std::string& first = parts[0];
  if (starts_with(first, marker)) return true;
  size_t tilde = first.find('~');
  // A short spelling of a "tarvo_" name begins with as much of the prefix as it holds.
  std::string stem = tilde == std::string::npos ? std::string() : first.substr(0, tilde);
  if (!stem.empty() && (starts_with(marker, stem) || starts_with(stem, marker))) return true;
  // Only as deep as the deepest name: a path of thousands of components costs one pass.
  size_t depth = 0;
  for (const std::string& k : names.keys) {
    depth = std::max(depth, size_t(std::count(k.begin(), k.end(), '/')) + 1);
  }
  if (parts.size() > depth) parts.resize(depth);
  std::string prefix;
  for (const std::string& part : parts) {
    std::string parent = prefix;
    prefix = prefix.empty() ? part : prefix + "/" + part;
    if (names.keys.count(prefix)) return true;
    if (part.find('~') == std::string::npos) continue;
    for (const std::string& k : names.keys) {
      size_t slash = k.rfind('/');
      std::string k_parent = slash == std::string::npos ? std::string() : k.substr(0, slash);
      std::string k_last = slash == std::string::npos ? k : k.substr(slash + 1);
      if (k_parent == parent && could_be_short_name(part, k_last)) return true;
    }
  }
  return false;
}
