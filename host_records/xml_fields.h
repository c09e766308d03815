// Small helpers shared by the record readers of this directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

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

inline bool skip_whole_element(XML_READER& xp, const char* name);

struct TEXT_FIELD {
  const char* name;
  char* buf;
  int size;
};

// What one text value may hold before it is decoded (as read_string).
const int TEXT_VALUE_SIZE = 0x40000;

// The same for texts. The value is read whole, so an escaped text longer than the field whose
// decoded form fits is still taken. A value that does not fit after decoding, or is malformed,
// leaves the field unchanged; nothing of it is left in the input to be reported as stray text
// (a secret, for instance).
inline bool take_text(XML_READER& xp, std::initializer_list<TEXT_FIELD> fields) {
  for (const TEXT_FIELD& f : fields) {
    if (!is_element(xp, f.name)) continue;
    char* value = (char*)malloc(TEXT_VALUE_SIZE);
    if (!value || !xp.read_str(f.name, value, TEXT_VALUE_SIZE)) {
      // A failed read stops short of the end tag, in the value when it was too long for the
      // reader: the rest goes with the element. An empty element has nothing to skip.
      if (!strchr(xp.parsed_tag, '/')) skip_whole_element(xp, f.name);
    } else if (strlen(value) < (size_t)f.size) {
      memcpy(f.buf, value, strlen(value) + 1);
    }
    free(value);
    return true;
  }
  return false;
}

// What next_tag keeps of a tag for comparison.
const int RECORD_TAG_LENGTH = 246;

// Reads the rest of the element whose start tag was name, at any nesting of the same name.
// False when the input ends first.
inline bool skip_whole_element(XML_READER& xp, const char* name) {
  const int size = (int)sizeof xp.parsed_tag + 2;
  char* buf = (char*)malloc(size);
  if (!buf) return false;
  int depth = 0;
  for (;;) {
    XML_ITEM item = xp.scan_item(buf, size, nullptr, 0);
    if (item == XML_EOF) break;
    if (item != XML_TAG) continue;  // text, or a piece of an item too long to hold
    if (buf[0] == '/' && strcmp(buf + 1, name) == 0) {
      if (depth-- == 0) {
        free(buf);
        return true;
      }
    } else if (strcmp(buf, name) == 0) {
      depth++;
    }
  }
  free(buf);
  return false;
}

// next_tag for the record readers that skip unknown elements. A start tag longer than
// next_tag keeps matches no field, and skipping it by its cut name would never meet its end
// tag and would eat the rest of the input; so such an element is skipped here by its whole
// name (with the usual note when where is given) and the next item is returned instead.
// true on failure, as next_tag.
inline bool next_record_tag(XML_READER& xp, char* attr_buf = nullptr, int attr_len = 0,
                            const char* where = nullptr) {
  for (;;) {
    if (xp.next_item(xp.parsed_tag, sizeof xp.parsed_tag, xp.is_tag, attr_buf, attr_len)) {
      xp.parsed_tag[RECORD_TAG_LENGTH] = 0;
      return true;
    }
    size_t n = strlen(xp.parsed_tag);
    if (!xp.is_tag || n <= (size_t)RECORD_TAG_LENGTH) {
      xp.parsed_tag[RECORD_TAG_LENGTH] = 0;
      return false;
    }
    if (where) {
      fprintf(stderr, "Unrecognized XML tag '<%.*s>' in %s; skipping\n", RECORD_TAG_LENGTH,
              xp.parsed_tag, where);
    }
    // A stray end tag or an empty element has nothing more to skip.
    if (xp.parsed_tag[0] == '/' || xp.parsed_tag[n - 1] == '/') continue;
    char* name = (char*)malloc(n + 1);
    if (!name) return true;
    memcpy(name, xp.parsed_tag, n + 1);
    bool ended = skip_whole_element(xp, name);
    free(name);
    if (!ended) {
      xp.parsed_tag[0] = 0;
      return true;
    }
  }
}
