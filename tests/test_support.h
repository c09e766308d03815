// Small helpers shared by the test programs that start task_app or read its logs.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// A path the build gives as "/linux/path" as Windows sees it under Wine ("Z:\linux\path").
inline std::string windows_path_of(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

// Every line of text that starts with start, without that start.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& start) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.compare(0, start.size(), start) == 0) out.push_back(line.substr(start.size()));
    at = end + 1;
  }
  return out;
}
