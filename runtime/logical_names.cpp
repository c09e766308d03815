/*
 * Both functions store the name itself first, then let a link found on the file's first line
 * replace it. A file that is missing or empty therefore resolves to its own name with result 0.
 */
#include "runtime/logical_names.h"

#include <cstdio>

#include "util/error_codes.h"
#include "util/fopen_retry.h"
#include "util/str_util.h"
#include "util/xml_reader.h"

enum { LINE_SIZE = 512 };

// The first line of name, or false when it cannot be read.
static bool read_first_line(const char* name, char* line) {
  FILE* f = fopen_retry(name, "r");
  if (!f) return false;
  // At most 511 characters are kept; an empty file makes fgets return null.
  bool got = fgets(line, LINE_SIZE, f) != nullptr;
  fclose(f);
  return got;
}

int resolve_logical_name(const char* name, char* path, int size) {
  if (!name) return ERR_NULL;
  if (size <= 0) return 0;
  strlcpy(path, name, size);
  char line[LINE_SIZE];
  if (!read_first_line(name, line)) return 0;
  find_str(line, "<soft_link>", path, size);
  return 0;
}

int resolve_logical_name_str(const char* name, std::string& path) {
  if (!name) return ERR_NULL;
  path = name;
  char line[LINE_SIZE];
  if (!read_first_line(name, line)) return 0;
  find_string(line, "<soft_link>", path);
  return 0;
}
