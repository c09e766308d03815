#include "host_records/xml_fields.h"

#include <cstdio>

#include "util/str_util.h"
#include "util/xml_escape.h"

namespace {

// Room for one text value as it stands in the input: the longest field holds 1024 bytes, and
// escaping makes at most six characters of one byte. Longer values are dropped.
const int TEXT_ROOM = 6 * 1024 + 256;
const int ATTR_SIZE = 256;  // attributes of a tag, as the loops collect them

// A tag that a failed text read met where its end tag belonged. It starts the next field or
// ends the record, so it is handed out again instead of read past. A reader belongs to one
// thread; the copy of the tag keeps a hold that no loop took from applying to later input.
struct HELD_TAG {
  const XML_READER* reader;
  char tag[256];
  char attrs[ATTR_SIZE];
};
thread_local HELD_TAG held;

bool is_end_of(const char* tag, const char* name) {
  return tag[0] == '/' && strcmp(tag + 1, name) == 0;
}

void hold(XML_READER& xp) {
  held.reader = &xp;
  xp.is_tag = true;
  strlcpy(held.tag, xp.parsed_tag, sizeof held.tag);
}

bool take_held(XML_READER& xp, char* attr_buf, int attr_len) {
  if (held.reader != &xp) return false;
  held.reader = nullptr;
  if (!xp.is_tag || strncmp(xp.parsed_tag, held.tag, sizeof held.tag - 1) != 0) return false;
  if (attr_buf && attr_len > 0) strlcpy(attr_buf, held.attrs, (size_t)attr_len);
  return true;
}

XML_ITEM scan_into_tag(XML_READER& xp) {
  return xp.scan_item(xp.parsed_tag, sizeof xp.parsed_tag, held.attrs, sizeof held.attrs);
}

// After a value that did not read: item (a tag in parsed_tag) and what follows belong to it
// and are dropped, up to its own end tag, taken with it, or another start or end tag, which
// is held. An empty element, or another tag with a slash inside, is taken for part of it.
void drop_rest_of_value(XML_READER& xp, const char* name, XML_ITEM item) {
  for (;; item = scan_into_tag(xp)) {
    if (item == XML_EOF) return;
    if (item != XML_TAG) continue;  // text, or a piece of an item too long to hold
    // A '<' inside a tag was a stray one in the text before it: the tag starts after it.
    if (char* lt = strrchr(xp.parsed_tag, '<')) memmove(xp.parsed_tag, lt + 1, strlen(lt));
    const char* tag = xp.parsed_tag;
    if (is_end_of(tag, name)) return;
    if (tag[0] == '/' || !strchr(tag, '/')) {
      hold(xp);
      return;
    }
  }
}

void read_text(XML_READER& xp, const TEXT_FIELD& f) {
  if (strchr(xp.parsed_tag, '/')) {  // the empty element
    if (f.size > 0) f.buf[0] = 0;
    return;
  }
  char raw[TEXT_ROOM];
  XML_ITEM item = xp.scan_item(raw, sizeof raw, held.attrs, sizeof held.attrs);
  if (item == XML_TAG) {
    if (is_end_of(raw, f.name)) {
      if (f.size > 0) f.buf[0] = 0;
      return;
    }
    strlcpy(xp.parsed_tag, raw, sizeof xp.parsed_tag);
  } else if (item == XML_TEXT || item == XML_CDATA) {
    XML_ITEM next = scan_into_tag(xp);
    if (next != XML_TAG || !is_end_of(xp.parsed_tag, f.name)) {
      drop_rest_of_value(xp, f.name, next);
      return;
    }
    if (item == XML_TEXT) unescape_xml_text(raw);
    size_t n = strlen(raw);
    if (n < (size_t)f.size) memcpy(f.buf, raw, n + 1);
    return;
  }
  drop_rest_of_value(xp, f.name, item);
}

}  // namespace

bool take_text(XML_READER& xp, std::initializer_list<TEXT_FIELD> fields) {
  for (const TEXT_FIELD& f : fields) {
    if (!is_element(xp, f.name)) continue;
    held.reader = nullptr;
    read_text(xp, f);
    return true;
  }
  return false;
}

bool next_field_tag(XML_READER& xp) {
  if (!take_held(xp, nullptr, 0)) return xp.next_tag();
  xp.parsed_tag[RECORD_TAG_LENGTH] = 0;
  return false;
}

bool next_record_tag(XML_READER& xp, char* attr_buf, int attr_len, const char* where) {
  for (;;) {
    if (!take_held(xp, attr_buf, attr_len) &&
        xp.next_item(xp.parsed_tag, sizeof xp.parsed_tag, xp.is_tag, attr_buf, attr_len)) {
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
    // The reader's skipper takes the whole name; a stray end tag or an empty element has
    // nothing more to skip.
    xp.skip_element(xp.parsed_tag, false, where ? where : "");
  }
}
