#include "util/xml_escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void escape_xml_text(const char* in, char* out, int out_len) {
  if (out_len <= 0) return;
  int pos = 0;
  for (const unsigned char* p = (const unsigned char*)in; *p; p++) {
    char item[8];
    int n;
    unsigned c = *p;
    if (c == '<') {
      n = snprintf(item, sizeof item, "&lt;");
    } else if (c == '&') {
      n = snprintf(item, sizeof item, "&amp;");
    } else if (c >= 128 || c == '\t' || c == '\n' || c == '\r') {
      n = snprintf(item, sizeof item, "&#%u;", c);
    } else if (c >= 32) {
      item[0] = (char)c;
      n = 1;
    } else {
      n = 0;  // other control bytes cannot appear in XML text
    }
    // With out_len >= 8 the limit below always leaves room; the check guards smaller buffers.
    if (pos + n >= out_len) break;
    memcpy(out + pos, item, n);
    pos += n;
    if (pos > out_len - 8) break;
  }
  out[pos] = 0;
}

namespace {

struct ENTITY {
  const char* text;
  char value;
};

const ENTITY entities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

// A numeric reference after "&#": decimal as atoi reads it, low 8 bits kept. A zero byte would
// cut the text short, so it is dropped. Returns where reading goes on: after the next ';'
// further on, or after the number when there is none.
const char* numeric_reference(const char* p, char*& w) {
  char* end;
  long v = strtol(p, &end, 10);  // atoi's reading, without its undefined overflow
  char byte = (char)(unsigned char)((unsigned long)v & 0xFF);
  if (byte) *w++ = byte;
  const char* semi = strchr(p, ';');
  return semi ? semi + 1 : end;
}

}  // namespace

void unescape_xml_text(char* text) {
  const char* r = text;
  char* w = text;
  while (*r) {
    if (*r != '&') {
      *w++ = *r++;
      continue;
    }
    bool done = false;
    for (const ENTITY& e : entities) {
      size_t n = strlen(e.text);
      if (strncmp(r, e.text, n) == 0) {
        *w++ = e.value;
        r += n;
        done = true;
        break;
      }
    }
    if (done) continue;
    if (r[1] == '#') {
      r = numeric_reference(r + 2, w);
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
}
