// Small helpers shared by the record readers and writers of this directory and the init data
// reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "util/xml_escape.h"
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
  int size;
};

// The same for texts. A value is taken when its decoded form fits the field, so an escaped
// text longer than the field is still taken. One that does not fit, or is malformed (no end
// tag, markup inside), leaves the field unchanged and costs nothing else: what follows it up
// to the next start or end tag goes with it (so no rest of a secret is left as stray text),
// and a start or end tag met in place of its end tag is handed out again by the next call of
// next_field_tag or next_record_tag, which every loop that reads texts uses.
bool take_text(XML_READER& xp, std::initializer_list<TEXT_FIELD> fields);

// What next_tag keeps of a tag for comparison.
const int RECORD_TAG_LENGTH = 246;

// next_tag for the record loops, giving back first a tag that take_text met. true on failure.
bool next_field_tag(XML_READER& xp);

// next_field_tag for the record readers that skip unknown elements. A start tag longer than
// next_tag keeps matches no field, and skipping it by its cut name would never meet its end
// tag and would eat the rest of the input; so such an element is skipped here by its whole
// name (with the usual note when where is given) and the next item is returned instead.
bool next_record_tag(XML_READER& xp, char* attr_buf = nullptr, int attr_len = 0,
                     const char* where = nullptr);

// The escaped form of a text field, with room for all of it: a value written as it is stored
// could end its element early ("<" or "</name>" inside) and take the fields after it along.
template <int N>
struct ESCAPED {
  char text[6 * N + 8];
  explicit ESCAPED(const char (&field)[N]) { escape_xml_text(field, text, sizeof text); }
};
