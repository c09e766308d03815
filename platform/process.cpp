/*
 * Works out what a child process is given, from its arguments alone and without asking the system.
 * The environment is a list of entries until environment_block() flattens it, so
 * with_system_root() has to come before that. The handle list and the interpreter's path are
 * independent of both.
 */
#include "platform/process.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::vector<char> environment_block(const std::vector<std::string>& entries) {
  std::vector<char> block;
  for (const std::string& e : entries) {
    block.insert(block.end(), e.begin(), e.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

namespace {

bool names_variable(const std::string& entry, const char* name) {
  size_t n = strlen(name);
  // The "=" must follow the name directly: for "windir", the entry "windirs=x" has an "s" at
  // position 6 and does not match.
  if (entry.size() <= n || entry[n] != '=') return false;
  for (size_t i = 0; i < n; i++) {
    if (tolower((unsigned char)entry[i]) != tolower((unsigned char)name[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> with_system_root(std::vector<std::string> entries,
                                          const std::string& system_root) {
  if (entries.empty() || system_root.empty()) return entries;
  for (const char* name : {"SystemRoot", "windir"}) {
    bool named = std::any_of(entries.begin(), entries.end(),
                             [&](const std::string& e) { return names_variable(e, name); });
    if (!named) entries.push_back(std::string(name) + "=" + system_root);
  }
  return entries;
}

std::vector<void*> inherited_handles(const SPAWN_DESC& desc) {
  std::vector<void*> handles;
  if (!desc.set_streams) return handles;
  for (void* h : {desc.std_in, desc.std_out, desc.std_err}) {
    // Output and error often share one handle, which then goes in once.
    if (h && std::find(handles.begin(), handles.end(), h) == handles.end()) handles.push_back(h);
  }
  return handles;
}

std::string command_interpreter_of(bool wow64, const std::string& windows_dir,
                                   const std::string& system_dir) {
  return (wow64 ? windows_dir + "\\Sysnative" : system_dir) + "\\cmd.exe";
}
