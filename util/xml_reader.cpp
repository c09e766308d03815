/*
 * Reads simple XML as a stream, one item at a time, from a FILE or from text in memory. next_tag
 * puts a tag into parsed_tag; a typed reader then compares that tag, reads the value and consumes
 * the matching end tag, while skip_element passes over an element with all its content. Both paths
 * rest on scan_tag, which also recognises comments and CDATA. The find_ functions need no reader
 * and search a string already loaded, and the last two functions copy an element's raw lines.
 */
#include "util/xml_reader.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/error_codes.h"
#include "util/mfile.h"
#include "util/str_util.h"
#include "util/xml_escape.h"

namespace {

const int value_size = 256;       // values, end tags and skipped tags
const int max_tag_length = 246;   // what next_tag keeps of a tag
const int string_size = 0x40000;  // read_string's temporary
const int max_skip_depth = 100;   // nesting skipped element by element; deeper input goes on as read

// Input ends at EOF or at a NUL byte, so a NUL in a file stops the scanner as well.
bool is_end(int c) { return c == -1 || c == 0; }

// "/" followed by tag into a value-sized buffer; false when it does not fit.
bool make_end_tag(const char* tag, char* end) {
  int n = snprintf(end, value_size, "/%s", tag);
  return n >= 0 && n < value_size;
}

// The scanner keeps a slash with the name even after a space, so <tag/> and <tag /> both arrive as
// "tag/".
bool is_empty_element(const char* parsed, const char* tag) {
  size_t n = strlen(tag);
  return strncmp(parsed, tag, n) == 0 && parsed[n] == '/' && parsed[n + 1] == 0;
}

}  // namespace

// ---- CHAR_SOURCE

void CHAR_SOURCE::attach_buffer(char* buf, int32_t len) {
  out_buf = buf;
  out_len = len;
  // printf appends at the terminator, so the buffer must start out empty.
  if (buf && len > 0) buf[0] = 0;
}

int CHAR_SOURCE::get_char() {
  if (file) return fgetc(file);
  if (!in_text || *in_text == 0) return -1;
  // The cast keeps byte 0xFF at 255, apart from the -1 for the end. The position never moves past
  // the terminator.
  return (unsigned char)*in_text++;
}

int CHAR_SOURCE::unget_char(int c) {
  if (file) return ungetc(c, file);
  if (in_text && in_text > text_start) in_text--;
  return c;
}

char* CHAR_SOURCE::read_line(char* buf, int len) {
  if (len <= 0) return nullptr;
  if (file) return fgets(buf, len, file);
  if (!in_text || *in_text == 0) return nullptr;
  const char* nl = strchr(in_text, '\n');
  size_t line = nl ? (size_t)(nl - in_text) + 1 : strlen(in_text);
  size_t n = line < (size_t)len - 1 ? line : (size_t)len - 1;
  memcpy(buf, in_text, n);
  buf[n] = 0;
  in_text += n;
  return buf;
}

void CHAR_SOURCE::printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  if (mfile) {
    mfile->vprintf(format, args);
  } else if (file) {
    vfprintf(file, format, args);
  } else if (out_buf && out_len > 0) {
    // The text already in the buffer marks where to append; what does not fit is cut.
    size_t used = strnlen(out_buf, (size_t)out_len);
    if (used < (size_t)out_len - 1) {
      vsnprintf(out_buf + used, (size_t)out_len - used, format, args);
    } else {
      out_buf[out_len - 1] = 0;
    }
  }
  va_end(args);
}

// ---- scanner

XML_ITEM XML_READER::skip_comment() {
  char window[value_size];
  int n = 0;
  for (;;) {
    int c = source->get_char();
    if (is_end(c)) return XML_EOF;
    window[n++] = (char)c;
    if (n >= 3 && memcmp(window + n - 3, "-->", 3) == 0) return XML_COMMENT;
    // The window slides so that a comment of any length fits: at 33 characters the last 17 stay,
    // more than the two needed to complete an end mark.
    if (n > 32) {
      memmove(window, window + 16, n - 16);
      n -= 16;
    }
  }
}

// room: characters that may be stored from buf[0]; beyond it they are dropped, so an
// over-long section never shows its "]]>" and reads to the end of input.
XML_ITEM XML_READER::read_cdata(char* buf, int room) {
  int n = 0;
  for (;;) {
    int c = source->get_char();
    if (is_end(c)) {
      buf[n] = 0;
      return XML_EOF;
    }
    if (n >= room) continue;
    buf[n++] = (char)c;
    if (c == '>' && n >= 3 && memcmp(buf + n - 3, "]]>", 3) == 0) {
      buf[n - 3] = 0;
      return XML_CDATA;
    }
  }
}

// Reads up to '>', with the '<' already consumed. The name goes to buf; after the first white
// space only slashes still do, and the rest goes to attr_buf if there is one: <b x="1"/> gives
// "b/" and x="1". A name that does not fit stops with XML_OVERFLOW in the middle of the tag, while
// attributes are cut silently.
XML_ITEM XML_READER::scan_tag(char* buf, int len, char* attr_buf, int attr_len) {
  if (attr_len <= 0) attr_buf = nullptr;
  int n = 0, an = 0;
  bool after_space = false;
  for (int i = 0;; i++) {
    int c = source->get_char();
    if (is_end(c) || c == '>') {
      buf[n] = 0;
      if (attr_buf) attr_buf[an] = 0;
      return is_end(c) ? XML_EOF : XML_TAG;
    }
    if (is_white_byte(c)) {
      if (after_space && attr_buf && an < attr_len - 1) attr_buf[an++] = (char)c;
      after_space = true;
    } else if (c == '/' || !after_space) {
      if (n >= len - 1) {
        buf[n] = 0;
        if (attr_buf) attr_buf[an] = 0;
        return XML_OVERFLOW;
      }
      buf[n++] = (char)c;
    } else if (attr_buf && an < attr_len - 1) {
      attr_buf[an++] = (char)c;
    }
    if (i == 2 && n == 3 && memcmp(buf, "!--", 3) == 0) {
      buf[0] = 0;
      return skip_comment();
    }
    if (i == 7 && n == 8 && memcmp(buf, "![CDATA[", 8) == 0) {
      if (attr_buf) attr_buf[0] = 0;
      // The content overwrites the mark from buf[0]. Holding the 8-character mark takes a len of
      // at least 9, so the room is never negative.
      return read_cdata(buf, len - 9);
    }
  }
}

// Skips leading white space and comments, then returns one tag, CDATA section or run of text,
// trimmed. Text must be followed by '<': running into the end of input gives XML_EOF even though
// buf holds what was read.
XML_ITEM XML_READER::scan_item(char* buf, int len, char* attr_buf, int attr_len) {
  if (len <= 0) return XML_OVERFLOW;
  for (;;) {
    int c;
    do c = source->get_char();
    while (is_white_byte(c));
    if (is_end(c)) {
      buf[0] = 0;
      return XML_EOF;
    }
    if (c != '<') {
      int n = 0;
      for (;;) {
        if (n >= len - 1) {
          buf[n] = 0;
          return XML_OVERFLOW;
        }
        buf[n++] = (char)c;
        c = source->get_char();
        if (is_end(c)) {
          buf[n] = 0;
          return XML_EOF;
        }
        if (c == '<') break;
      }
      // The '<' goes back so that the next call sees a whole tag.
      source->unget_char(c);
      buf[n] = 0;
      trim_whitespace(buf);
      return XML_TEXT;
    }
    XML_ITEM item = scan_tag(buf, len, attr_buf, attr_len);
    if (item == XML_COMMENT) continue;
    if (item == XML_TAG || item == XML_CDATA) trim_whitespace(buf);
    return item;
  }
}

// Returns true on failure, the opposite of the typed readers, and then leaves is_tag_out as it
// was.
bool XML_READER::next_item(char* buf, int len, bool& is_tag_out, char* attr_buf, int attr_len) {
  XML_ITEM item = scan_item(buf, len, attr_buf, attr_len);
  if (item == XML_EOF || item == XML_OVERFLOW) return true;
  is_tag_out = item == XML_TAG;
  return false;
}

bool XML_READER::next_tag(char* attr_buf, int attr_len) {
  bool failed = next_item(parsed_tag, sizeof parsed_tag, is_tag, attr_buf, attr_len);
  parsed_tag[max_tag_length] = 0;
  return failed;
}

bool XML_READER::tag_is(const char* name) const { return strcmp(parsed_tag, name) == 0; }

bool XML_READER::expect_root(const char* name) {
  char buf[value_size];
  bool tag;
  if (next_item(buf, sizeof buf, tag) || !tag) return false;
  if (strstr(buf, "?xml")) {
    if (next_item(buf, sizeof buf, tag) || !tag) return false;
  }
  return strcmp(buf, name) == 0;
}

// ---- typed readers

template <class T, class CONVERT>
bool XML_READER::read_number(const char* tag, T& x, CONVERT convert) {
  // x is written only after the end tag has matched, so a wrong tag, a bad value or a missing end
  // leaves the caller's old value.
  if (strcmp(parsed_tag, tag) != 0) return false;
  char end_tag[value_size], buf[value_size];
  if (!make_end_tag(tag, end_tag)) return false;
  bool tag_item;
  if (next_item(buf, sizeof buf, tag_item)) return false;
  // An end tag right after the start tag, an element with no text, reads as 0.
  if (tag_item) {
    if (strcmp(buf, end_tag) != 0) return false;
    x = 0;
    return true;
  }
  T value;
  if (!convert(buf, value)) return false;
  if (next_item(buf, sizeof buf, tag_item) || !tag_item || strcmp(buf, end_tag) != 0) {
    return false;
  }
  x = value;
  return true;
}

bool XML_READER::read_int(const char* tag, int& x) {
  return read_number(tag, x, [](const char* text, int& v) {
    char* end;
    errno = 0;
    // Base 0 honours a prefix: 0x10 is 16 and 010 is 8. errno catches values beyond long, and the
    // INT tests matter where long is wider than int.
    long l = strtol(text, &end, 0);
    if (errno || *end || l < INT_MIN || l > INT_MAX) return false;
    v = (int)l;
    return true;
  });
}

bool XML_READER::read_double(const char* tag, double& x) {
  return read_number(tag, x, [](const char* text, double& v) {
    char* end;
    errno = 0;
    v = strtod(text, &end);
    return errno == 0 && *end == 0;
  });
}

bool XML_READER::read_uint64(const char* tag, uint64_t& x) {
  return read_number(tag, x, [](const char* text, uint64_t& v) {
    char* end;
    errno = 0;
    unsigned long long u = strtoull(text, &end, 0);
    if (errno || *end) return false;
    v = u;
    return true;
  });
}

bool XML_READER::read_bool(const char* tag, bool& b) {
  // The empty element means true, while a start tag directly followed by its end tag is rejected
  // below, unlike in read_number.
  if (is_empty_element(parsed_tag, tag)) {
    b = true;
    return true;
  }
  if (strcmp(parsed_tag, tag) != 0) return false;
  char end_tag[value_size], buf[value_size];
  if (!make_end_tag(tag, end_tag)) return false;
  bool tag_item;
  if (next_item(buf, sizeof buf, tag_item) || tag_item) return false;
  char* end;
  long v = strtol(buf, &end, 0);
  if (*end) return false;
  if (next_item(buf, sizeof buf, tag_item) || !tag_item || strcmp(buf, end_tag) != 0) {
    return false;
  }
  b = v != 0;
  return true;
}

bool XML_READER::read_text_value(const char* tag, char* buf, int len) {
  if (len <= 0) return false;
  if (is_empty_element(parsed_tag, tag)) {
    buf[0] = 0;
    return true;
  }
  if (strcmp(parsed_tag, tag) != 0) return false;
  char end_tag[value_size], end_buf[value_size];
  if (!make_end_tag(tag, end_tag)) return false;
  // Reads straight into the caller's buffer, so a later failure leaves it changed. Text of len
  // characters or more is an overflow, not a cut.
  XML_ITEM item = scan_item(buf, len, nullptr, 0);
  if (item == XML_EOF || item == XML_OVERFLOW) return false;
  if (item == XML_TAG) {
    if (strcmp(buf, end_tag) != 0) return false;
    buf[0] = 0;
    return true;
  }
  bool tag_item;
  if (next_item(end_buf, sizeof end_buf, tag_item) || !tag_item || strcmp(end_buf, end_tag) != 0) {
    return false;
  }
  // CDATA is literal, so only ordinary text has its entities decoded. Trimming came before, so
  // white space written as a reference survives at the edges.
  if (item == XML_TEXT) unescape_xml_text(buf);
  return true;
}

bool XML_READER::read_str(const char* tag, char* buf, int len) {
  return read_text_value(tag, buf, len);
}

bool XML_READER::read_string(const char* tag, std::string& text) {
  // Tested before the allocation, so a tag that does not match costs no 256 KiB block.
  if (!is_empty_element(parsed_tag, tag) && strcmp(parsed_tag, tag) != 0) return false;
  char* buf = (char*)malloc(string_size);
  if (!buf) return false;
  bool ok = read_text_value(tag, buf, string_size);
  if (ok) {
    // The exception is caught here so that buf is still freed.
    try {
      text = buf;
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  free(buf);
  return ok;
}

// ---- skipping

void XML_READER::skip_element(const char* tag, bool verbose, const char* where) {
  if (verbose) fprintf(stderr, "Unrecognized XML tag '<%s>' in %s; skipping\n", tag, where);
  skip_nested(tag, where, 0);
}

void XML_READER::skip_element(bool verbose, const char* where) {
  char tag[value_size];
  strlcpy(tag, parsed_tag, sizeof tag);
  skip_element(tag, verbose, where);
}

void XML_READER::skip_nested(const char* tag, const char* where, int depth) {
  // A slash marks an end tag or an empty element, neither of which has content to skip.
  if (strchr(tag, '/')) return;
  // The end tag and the tags read are held whole, however long the name: the record readers
  // skip a start tag too long for next_tag by the full name they read, since its cut name
  // would never meet the end tag. Usual names take the fixed 256-byte buffers.
  size_t size = strlen(tag) + 2;
  char fixed_end[value_size], fixed_buf[value_size];
  char *end_tag = fixed_end, *buf = fixed_buf, *heap = nullptr;
  if (size > (size_t)value_size) {
    // One block serves both buffers. size covers the slash, the name and the terminator, so a
    // 300-character name takes 2 * 302 bytes.
    heap = (char*)malloc(2 * size);
    if (!heap) return;
    end_tag = heap;
    buf = heap + size;
  } else {
    size = value_size;
  }
  snprintf(end_tag, size, "/%s", tag);
  for (;;) {
    int c;
    do c = source->get_char();
    while (is_white_byte(c));
    if (is_end(c)) break;
    if (c != '<') continue;
    XML_ITEM item = scan_tag(buf, (int)size, nullptr, 0);
    if (item == XML_EOF) break;
    // Comments and CDATA are already consumed, so a '<' inside them starts nothing. After an
    // overflow the rest of the tag passes as text.
    if (item != XML_TAG) continue;
    trim_whitespace(buf);
    if (strcmp(buf, end_tag) == 0) break;
    // Bounded so that hostile nesting cannot exhaust the stack.
    if (depth < max_skip_depth) skip_nested(buf, where, depth + 1);
  }
  free(heap);
}

// ---- text-buffer helpers

bool find_tag(const char* text, const char* tag) { return strstr(text, tag) != nullptr; }

bool find_int(const char* text, const char* tag, int& x) {
  const char* p = strstr(text, tag);
  if (!p) return false;
  errno = 0;
  long v = strtol(p + strlen(tag), nullptr, 0);
  if (errno || v < INT_MIN || v > INT_MAX) return false;
  x = (int)v;
  return true;
}

bool find_double(const char* text, const char* tag, double& x) {
  const char* p = strstr(text, tag);
  if (!p) return false;
  errno = 0;
  double v = strtod(p + strlen(tag), nullptr);
  // strtod accepts inf and nan, which are refused here.
  if (errno || !std::isfinite(v)) return false;
  x = v;
  return true;
}

// Tries the two empty forms first, then a number after the start tag: <x>2</x> gives true,
// <x>0</x> false. b is untouched when the result is false.
bool find_bool(const char* text, const char* name, bool& b) {
  if (!strstr(text, name)) return false;
  char tag[value_size];
  int n = snprintf(tag, sizeof tag, "<%s/>", name);
  if (n < 0 || n >= value_size) return false;
  if (strstr(text, tag)) {
    b = true;
    return true;
  }
  snprintf(tag, sizeof tag, "<%s />", name);
  if (strstr(text, tag)) {
    b = true;
    return true;
  }
  snprintf(tag, sizeof tag, "<%s>", name);
  int v;
  if (!find_int(text, tag, v)) return false;
  b = v != 0;
  return true;
}

// tag may be given without its '>', since the value starts after the next '>' from the match;
// attributes are passed over that way. A long value is cut to len - 1 raw characters, then trimmed
// and decoded, in that order.
bool find_str(const char* text, const char* tag, char* buf, int len) {
  if (len <= 0) return false;
  const char* p = strstr(text, tag);
  if (!p) return false;
  const char* start = strchr(p, '>');
  if (!start) return false;
  start++;
  const char* end = strchr(start, '<');
  if (!end) return false;
  size_t n = (size_t)(end - start);
  if (n > (size_t)len - 1) n = (size_t)len - 1;
  memcpy(buf, start, n);
  buf[n] = 0;
  trim_whitespace(buf);
  unescape_xml_text(buf);
  return true;
}

bool find_string(const char* text, const char* tag, std::string& s) {
  char buf[1024];
  if (!find_str(text, tag, buf, sizeof buf)) return false;
  s = buf;
  return true;
}

// Takes what stands between the first two double quotes after the name, without decoding entities:
// x="12" yields 12. buf is empty when the name or either quote is missing.
void find_attr(const char* text, const char* attr_name, char* buf, int len) {
  if (len <= 0) return;
  buf[0] = 0;
  const char* p = strstr(text, attr_name);
  if (!p) return;
  const char* open = strchr(p, '"');
  if (!open) return;
  const char* close = strchr(open + 1, '"');
  if (!close) return;
  size_t n = (size_t)(close - open - 1);
  if (n > (size_t)len - 1) n = (size_t)len - 1;
  memcpy(buf, open + 1, n);
  buf[n] = 0;
}

// ---- whole-element readers

namespace {

// Text grown by realloc; len leaves out the terminator, cap has room for it. There is no
// destructor, so the user of the struct must free p or pass it on.
struct GROWING_TEXT {
  char* p = nullptr;
  size_t len = 0, cap = 0;

  bool append(const char* s) {
    size_t n = strlen(s);
    if (len + n + 1 > cap) {
      // Doubling keeps reallocations few: 5 characters into an empty buffer ask for 12 bytes.
      size_t want = (len + n + 1) * 2;
      char* q = (char*)realloc(p, want);
      // A failed realloc leaves p valid, and the caller still has to free it.
      if (!q) return false;
      p = q;
      cap = want;
    }
    memcpy(p + len, s, n + 1);
    len += n;
    return true;
  }
};

}  // namespace

// The stream must stand after the start tag, which is written anew here. On success *out is a
// malloc block that the caller frees; on failure *out is not set.
int read_whole_element(FILE* stream, const char* name, char** out) {
  // Room for every name whose end tag a 256-byte line piece can hold; the end line is the
  // longest of the three.
  const int tag_size = value_size + 8;
  char start_tag[tag_size], end_tag[tag_size], end_line[tag_size];
  int n = snprintf(end_line, sizeof end_line, "</%s>\n", name);
  if (!stream || n < 0 || n >= tag_size) return ERR_XML_PARSE;
  snprintf(start_tag, sizeof start_tag, "<%s>\n", name);
  snprintf(end_tag, sizeof end_tag, "</%s>", name);
  GROWING_TEXT text;
  if (!text.append(start_tag)) return ERR_MALLOC;
  char line[value_size];
  while (fgets(line, sizeof line, stream)) {
    bool last = strstr(line, end_tag) != nullptr;
    // The line holding the end tag is replaced by a plain end line, so nothing that follows the
    // tag gets into the copy.
    if (!text.append(last ? end_line : line)) {
      free(text.p);
      return ERR_MALLOC;
    }
    if (last) {
      *out = text.p;
      return 0;
    }
  }
  free(text.p);
  return ERR_XML_PARSE;
}

// The line with end_tag is consumed but not copied. Without one, text keeps the lines up to the
// end of input and the result is an error.
int copy_element_contents(CHAR_SOURCE& source, const char* end_tag, std::string& text) {
  text.clear();
  char line[value_size];
  try {
    while (source.read_line(line, sizeof line)) {
      if (strstr(line, end_tag)) return 0;
      text += line;
    }
  } catch (const std::bad_alloc&) {
    return ERR_MALLOC;
  }
  fprintf(stderr, "copy_element_contents(): no end tag\n");
  return ERR_XML_PARSE;
}
