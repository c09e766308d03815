// Archives for the scenarios: an input archive made the way a project would ship it, and the
// members of an output archive read back.
#pragma once

#include <map>
#include <string>
#include <vector>

// Packs the named files of dir (relative paths, kept as stored names) into dir\archive.
// 0, or the zip engine's exit code.
int make_zip(const std::string& dir, const std::string& archive,
             const std::vector<std::string>& members);
// Member path -> content of the archive at path (empty when it cannot be unpacked; ok false).
std::map<std::string, std::string> zip_members(const std::string& path, bool& ok);
