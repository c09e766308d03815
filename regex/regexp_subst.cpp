// Substitution templates over a match record, and the texts of the error codes.
#include "regex/regexp.h"
#include "regex/regexp_node.h"

#include "util/str_util.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace re_node;

// The group a template position stands for (-1 for none) and how many template bytes it takes.
int template_group(const char* t, int* width) {
  *width = 1;
  // Both & and \0 stand for the whole match.
  if (t[0] == '&') return 0;
  if (t[0] == '\\' && t[1] >= '0' && t[1] <= '9') {
    *width = 2;
    return t[1] - '0';
  }
  return -1;
}

// The literal byte a non-group template position copies (\\ and \& stand for the second byte).
char template_byte(const char* t, int* width) {
  // Called only where template_group found no group. A backslash before any other byte is copied
  // as itself, and the next byte is handled in its own turn. For a backslash at the very end width
  // stays 1, so the caller does not step over the terminator.
  if (t[0] == '\\' && (t[1] == '\\' || t[1] == '&')) {
    *width = 2;
    return t[1];
  }
  *width = 1;
  return t[0];
}

// A group that took no part, an empty one and one whose end lies before its start all count as 0
// bytes.
int32_t group_length(const RE_MATCH& m) {
  return m.start >= 0 && m.end > m.start ? m.end - m.start : 0;
}

bool arguments_ok(const regexp* re, const char* text, const char* templ) {
  if (!re || !text || !templ) {
    report("NULL parameter to regsub");
    return false;
  }
  if (!intact(re)) {
    report("damaged regexp");
    return false;
  }
  return true;
}

}  // namespace

// Runs the match and adds up the bytes the result needs, terminator included. For [&] with the
// match "bbb" that is 1 + 1 + 3 + 1 = 6.
int regsub_size(const regexp* re, const char* text, const char* templ, RE_MATCH* matches) {
  if (!arguments_ok(re, text, templ)) return RE_ERR_ARGUMENT;
  RE_MATCH own[RE_SUB_PAIRS];
  if (!matches) matches = own;
  // The caller's array must hold RE_SUB_PAIRS entries, whatever the template uses.
  int r = regexec(re, text, RE_SUB_PAIRS, matches);
  if (r != 1) return r;
  // Wider than int, because a template can repeat a long group until the sum passes INT_MAX.
  long long size = 1;
  for (const char* t = templ; *t;) {
    int width;
    int g = template_group(t, &width);
    if (g < 0) template_byte(t, &width);
    size += g >= 0 ? group_length(matches[g]) : 1;
    t += width;
  }
  if (size > INT_MAX) {
    report("substitute too long");
    return RE_ERR_TOO_BIG;
  }
  return (int)size;
}

// Writes the result from spans found earlier, without matching again. text and templ must be the
// ones given to regsub_size for its size to fit. On an error after the argument check dest is left
// as an empty string.
int regsub_into(const char* text, const char* templ, const RE_MATCH* matches, char* dest,
                size_t dest_size) {
  if (!text || !templ || !matches || !dest || dest_size == 0) {
    report("NULL parameter to regsub");
    return RE_ERR_ARGUMENT;
  }
  size_t text_len = strlen(text);
  size_t used = 0;
  dest[0] = 0;
  for (const char* t = templ; *t;) {
    int width;
    int g = template_group(t, &width);
    char byte = g < 0 ? template_byte(t, &width) : 0;
    size_t len = g >= 0 ? (size_t)group_length(matches[g]) : 1;
    t += width;
    if (len == 0) continue;
    if (g >= 0 && (size_t)matches[g].end > text_len) {
      dest[0] = 0;
      report("damaged match string");
      return RE_ERR_INTERNAL;
    }
    // Equal is refused too, since the terminator needs a byte. used stays below dest_size, so the
    // subtraction cannot wrap. With 6 bytes and "<bbb" written, 2 are left and '>' fits; with 5
    // only 1 is left and it is refused.
    if (len >= dest_size - used) {
      dest[0] = 0;
      report("substitute destination too small");
      return RE_ERR_ARGUMENT;
    }
    if (g >= 0) {
      memcpy(dest + used, text + matches[g].start, len);
    } else {
      dest[used] = byte;
    }
    used += len;
    dest[used] = 0;
  }
  return 1;
}

// On success the caller owns the block in out and releases it with free. In all other cases out,
// if given, is null.
int regsub(const regexp* re, const char* text, const char* templ, char** out) {
  if (!out) {
    report("NULL parameter to regsub");
    return RE_ERR_ARGUMENT;
  }
  *out = nullptr;
  if (!arguments_ok(re, text, templ)) return RE_ERR_ARGUMENT;
  RE_MATCH pairs[RE_SUB_PAIRS];
  int size = regsub_size(re, text, templ, pairs);
  // A match gives at least 1 for the terminator, so 0 can only mean no match.
  if (size <= 0) return size;
  char* buf = (char*)malloc((size_t)size);
  if (!buf) {
    report("out of memory allocating substitute destination");
    return RE_ERR_MEMORY;
  }
  // Uses the pairs that regsub_size filled, so the sizes and the copied bytes come from the same
  // match.
  int r = regsub_into(text, templ, pairs, buf, (size_t)size);
  if (r != 1) {
    free(buf);
    return r;
  }
  *out = buf;
  return 1;
}

int re_error_text(int code, char* buf, size_t len) {
  char unknown[48];
  const char* text;
  switch (code) {
    case RE_ERR_ARGUMENT: text = "invalid argument"; break;
    case RE_ERR_TOO_BIG: text = "regular expression too big"; break;
    case RE_ERR_MEMORY: text = "out of memory"; break;
    case RE_ERR_PAREN: text = "parenteses () not balanced"; break;
    case RE_ERR_RANGE: text = "invalid character range"; break;
    case RE_ERR_BRACKET: text = "brackets [] not balanced"; break;
    case RE_ERR_QUANTIFIER: text = "quantifier operator invalid"; break;
    case RE_ERR_ESCAPE: text = "invalid escape \\ sequence"; break;
    case RE_ERR_INTERNAL: text = "internal error!"; break;
    default:
      if (code >= 0) {
        text = "no errors detected";
      } else {
        // Negating as unsigned is defined even for INT_MIN, which has no positive int counterpart.
        // Code -50 is shown as 0x32.
        snprintf(unknown, sizeof unknown, "unknown error code (0x%x)!", 0u - (unsigned)code);
        text = unknown;
      }
  }
  size_t full = strlen(text);
  if (buf && len > 0) strlcpy(buf, text, len);
  // The full length without the terminator, even if buf is null or too short, so a caller can
  // detect truncation.
  return (int)full;
}
