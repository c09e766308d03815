// The members of a zip archive as its central directory lists them: enough for a report.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ZIP_MEMBER {
  std::string name;
  double size;             // uncompressed bytes
  double compressed_size;
};

// 0, or -1 when data holds no readable central directory (out then holds the members read
// before the fault). Sizes come from ZIP64 extra fields where the 32-bit ones are saturated.
int list_zip_members(const unsigned char* data, size_t length, std::vector<ZIP_MEMBER>& out);
