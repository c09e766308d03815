// Helpers shared by the archive tests: whole-file reads, scratch directories, tree listings.
#pragma once
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;

inline std::string read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_bytes(const fs::path& p, const std::string& data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// A fresh directory under the current one, unique to this process and tag.
inline fs::path scratch_dir(const std::string& tag) {
  fs::path p = fs::current_path() / ("scratch_" + tag + "_" + std::to_string(current_process_id()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// Relative UTF-8 name of every regular file below root, with its bytes.
inline std::map<std::string, std::string> file_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_u8string();
    out[rel] = read_bytes(e.path());
  }
  return out;
}

inline std::string u8(const fs::path& p) { return p.u8string(); }
