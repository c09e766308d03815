// Scratch directories of the test programs: one per program under the system's temporary
// folder, named after the process id so that programs running at the same time never share one.
// Process ids come back from run to run (Wine hands out the same small ones again), so a scratch
// directory is always emptied of what an earlier program of the same id left there.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

// Makes dir exist and hold nothing; false when it cannot.
inline bool make_empty_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return !ec && std::filesystem::is_empty(dir, ec) && !ec;
}

inline std::filesystem::path make_test_dir(const std::string& prefix) {
#ifdef _WIN32
  int pid = _getpid();
#else
  int pid = (int)getpid();
#endif
  std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(pid));
  make_empty_dir(dir);
  return dir;
}

// Removes the directory with everything in it; errors are of no interest at the end of a test.
inline void remove_test_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The whole file, bytes as they are on disk; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
