/*
 * Judges a job's names, patterns, environment and text encoding by comparing strings, without
 * opening files. protected_slot_names gathers the names a job relies on, in the form
 * member_refusal takes to test one archive member at a time; the other functions stand alone.
 * Problems come back as text for the user, and an empty string or list means none was found.
 */
#include "client_sim/slot_hazards.h"

#include <cctype>

#include "archive/zip_format.h"
#include "wrapper/checkpoint.h"
#include "wrapper/job_desc.h"
#include "wrapper/slot_names.h"

namespace {

// A name spelt as the file system finds it: '/' for '\', "./" and empty parts gone, each part
// without trailing dots and spaces, in lower case.
std::string folded(const std::string& name) {
  std::string out, part;
  // A part that is just "." is trimmed to nothing and vanishes with its separator: "Dir\.\Out.TXT.
  // " becomes "dir/out.txt".
  auto flush = [&]() {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (!part.empty()) out += (out.empty() ? "" : "/") + part;
    part.clear();
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      // tolower is undefined for negative values other than EOF, which a plain char above 127 can
      // have.
      part += char(tolower((unsigned char)c));
    }
  }
  flush();
  return out;
}

}  // namespace

std::vector<std::string> protected_slot_names(const JOB_DESC& job) {
  std::vector<std::string> names = {"job.xml", "init_data.xml", "stderr.txt", "temp.zip",
                                    WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP,
                                    "initial_file_list", "initial_file_list_temp"};
  if (!job.zip_filename.empty()) names.push_back(job.zip_filename);
  for (const std::string& n : job.unzip_filenames) names.push_back(n);
  for (const auto* list : {&job.tasks, &job.daemons}) {
    for (const TASK_DESC& t : *list) {
      for (const std::string* n : {&t.application, &t.stdout_filename, &t.stderr_filename,
                                   &t.checkpoint_filename, &t.fraction_done_filename}) {
        if (!n->empty()) names.push_back(*n);
      }
    }
  }
  return names;
}

std::string member_refusal(const std::string& member, const std::vector<std::string>& protected_names) {
  int check = zip_check_name(member);
  if (check != ZIP_NAME_OK) return zip_name_problem(check);
  if (!member.empty() && member[0] == ' ') return "the name starts with a space";
  // The wrapper's own list decides, so the checker refuses exactly what unpacking refuses.
  std::string key = slot_name_key(member);
  // This pass exists to name the file that clashes; the set built below gives just a yes or no.
  for (const std::string& p : protected_names) {
    if (!p.empty() && slot_name_key(p) == key) return "it would replace the job's own file " + p;
  }
  SLOT_NAMES names;
  add_control_names(names);
  for (const std::string& p : protected_names) add_slot_name(names, p);
  if (slot_name_taken(names, member)) return "it would replace the runtime's own file";
  return "";
}

std::string glob_meaning(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] != '*') continue;
    char before = i ? pattern[i - 1] : '\0';
    char after = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (before == '.' || before == ')' || before == ']' || before == '\\') continue;
    // A star inside the name counts when a dot follows: "out_*.txt" yields "^out_.*\.txt$", while
    // "a*b" and the regular expression "out.*" yield nothing.
    if (i != 0 && after != '.') continue;
    std::string regex = "^";
    for (char c : pattern) {
      if (c == '*') regex += ".*";
      else if (c == '?') regex += ".";
      else if (c == '.') regex += "\\.";
      else regex += c;
    }
    return regex + "$";
  }
  return "";
}

std::vector<std::string> environment_problems(const std::vector<std::string>& setenv) {
  std::vector<std::string> out;
  if (setenv.empty()) return out;  // the wrapper's own environment, whole
  for (const char* needed : {"SystemRoot", "TEMP", "PATH"}) {
    bool given = false;
    for (const std::string& e : setenv) {
      // Windows ignores case in variable names, so "Path=C:\bin" satisfies PATH; an entry without
      // '=' is taken whole as a name.
      std::string name = folded(e.substr(0, e.find('=')));
      given = given || name == folded(needed);
    }
    if (!given) {
      out.push_back(std::string("<setenv> replaces the whole environment and leaves out ") + needed +
                    ": many programs fail without it");
    }
  }
  for (const std::string& e : setenv) {
    if (e.find('%') != std::string::npos) {
      out.push_back("\"" + e + "\": the wrapper does not expand %NAME%; the task sees the text as written");
    }
  }
  return out;
}

std::string foreign_text_encoding(const std::string& bytes) {
  // 0x100 is no byte value, so a position past the end matches none of the tests and short files
  // need no length checks.
  auto at = [&](size_t i) { return i < bytes.size() ? (unsigned char)bytes[i] : 0x100; };
  // Has to come before the UTF-16 test, since both marks begin with FF FE; the two zero bytes
  // after them tell UTF-32 apart.
  if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) return "UTF-32, little-endian";
  if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) return "UTF-32, big-endian";
  if (at(0) == 0xFF && at(1) == 0xFE) return "UTF-16, little-endian";
  if (at(0) == 0xFE && at(1) == 0xFF) return "UTF-16, big-endian";
  // Without a byte-order mark: '<' and a NUL beside it.
  if (at(0) == '<' && at(1) == 0) return "UTF-16, little-endian";
  if (at(0) == 0 && at(1) == '<') return "UTF-16, big-endian";
  return "";
}
