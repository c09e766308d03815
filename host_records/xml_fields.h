// Small helpers shared by the record readers of this directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "util/xml_reader.h"

// The current tag is the start of element name, in either form (with text, or empty "name/").
// Parse loops test this before a typed read so that a value that fails to read is dropped
// instead of being taken for an unknown element.
inline bool is_element(const XML_READER& xp, const char* name) {
  size_t n = strlen(name);
  if (strncmp(xp.parsed_tag, name, n)) return false;
  return xp.parsed_tag[n] == 0 || (xp.parsed_tag[n] == '/' && xp.parsed_tag[n + 1] == 0);
}

template <typename T>
struct FIELD {
  const char* name;
  T* value;
};

inline bool read_value(XML_READER& xp, const char* name, int& v) { return xp.read_int(name, v); }
inline bool read_value(XML_READER& xp, const char* name, double& v) {
  return xp.read_double(name, v);
}
inline bool read_value(XML_READER& xp, const char* name, bool& v) { return xp.read_bool(name, v); }
inline bool read_value(XML_READER& xp, const char* name, uint64_t& v) {
  return xp.read_uint64(name, v);
}

// When the current tag starts one of the fields, reads its value (kept only when well formed)
// and returns true.
template <typename T>
bool take_field(XML_READER& xp, std::initializer_list<FIELD<T>> fields) {
  for (const FIELD<T>& f : fields) {
    if (!is_element(xp, f.name)) continue;
    T v;
    if (read_value(xp, f.name, v)) *f.value = v;
    return true;
  }
  return false;
}

struct TEXT_FIELD {
  const char* name;
  char* buf;
  int size;  // at most 1024
};

// The same for texts; a value that does not fit or is malformed leaves the field unchanged.
inline bool take_text(XML_READER& xp, std::initializer_list<TEXT_FIELD> fields) {
  for (const TEXT_FIELD& f : fields) {
    if (!is_element(xp, f.name)) continue;
    char tmp[1024];
    int size = f.size < (int)sizeof tmp ? f.size : (int)sizeof tmp;
    if (xp.read_str(f.name, tmp, size)) memcpy(f.buf, tmp, strlen(tmp) + 1);
    return true;
  }
  return false;
}
