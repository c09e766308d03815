/*
 * Handles text in buffers the caller owns and turns state numbers into fixed texts. The two
 * bounded copies return the length the full result needs, so a value of size or more tells the
 * caller that text was cut. split_command_line stores pointers into the caller's line and writes
 * terminators over it, so the arguments live only as long as that buffer. The name functions share
 * one table lookup and return string literals, which stay valid for the whole run.
 */
#include "util/str_util.h"

#include <cctype>
#include <cstring>

size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t len = strlen(src);
  if (size == 0) return len;
  // Size 0 has returned above, so size - 1 cannot wrap. "abcdef" with size 4 copies 3 bytes and
  // returns 6.
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

size_t strlcat(char* dst, const char* src, size_t size) {
  // The scan is bounded by size, so a destination without a terminator is not read beyond it.
  size_t dlen = strnlen(dst, size);
  size_t slen = strlen(src);
  if (dlen >= size) return dlen + slen;  // no terminator within size: leave it alone
  // Cannot wrap, since dlen is below size here; the 1 keeps a byte for the terminator. "abc" in 5
  // bytes leaves room for one more.
  size_t room = size - dlen - 1;
  size_t n = slen < room ? slen : room;
  memcpy(dst + dlen, src, n);
  dst[dlen + n] = 0;
  return dlen + slen;
}

void trim_whitespace(char* text) {
  char* start = text;
  while (*start && is_white_byte((unsigned char)*start)) start++;
  size_t len = strlen(start);
  while (len > 0 && is_white_byte((unsigned char)start[len - 1])) len--;
  // The ranges overlap when leading white space is dropped, hence memmove; len excludes the
  // terminator, which is written afterwards.
  memmove(text, start, len);
  text[len] = 0;
}

const char* find_nocase(const char* text, const char* pattern) {
  // Only the first 1023 bytes of each take part; longer texts are searched in their prefix.
  char t[1024], p[1024];
  strlcpy(t, text, sizeof t);
  strlcpy(p, pattern, sizeof p);
  for (char* c = t; *c; c++) *c = (char)tolower((unsigned char)*c);
  for (char* c = p; *c; c++) *c = (char)tolower((unsigned char)*c);
  const char* hit = strstr(t, p);
  // Lowering the case byte by byte keeps every position, so the offset in the copy also holds in
  // the caller's text. An empty pattern matches at the start.
  return hit ? text + (hit - t) : nullptr;
}

void move_text_down(char* dst, const char* src) {
  // Forward byte copy: correct because dst lies before src, where memcpy would not be.
  while ((*dst++ = *src++) != 0) {
  }
}

namespace {
// Quotes open only from BETWEEN; inside a word they are ordinary characters, so abc"def stays one
// argument with its quote.
enum SplitState { BETWEEN, IN_SINGLE, IN_DOUBLE, IN_WORD };
}

int split_command_line(char* line, char** argv, int max_args) {
  if (max_args <= 0) return 0;
  int argc = 0;
  SplitState state = BETWEEN;
  for (char* c = line; *c; c++) {
    switch (state) {
      case BETWEEN:
        if (is_white_byte((unsigned char)*c)) break;
        // One slot is kept for the closing null: with max_args 3, "a b c d" stores a and b, and c
        // finds the table full.
        if (argc == max_args - 1) {  // table full: the rest of the line is left unsplit
          argv[argc] = nullptr;
          return argc;
        }
        if (*c == '\'' || *c == '"') {
          state = *c == '\'' ? IN_SINGLE : IN_DOUBLE;
          // Starts behind the quote. Without a closing quote the argument runs to the end of the
          // line, trailing blanks included.
          argv[argc++] = c + 1;
        } else {
          state = IN_WORD;
          argv[argc++] = c;
        }
        break;
      case IN_SINGLE:
      case IN_DOUBLE:
        if (*c == (state == IN_SINGLE ? '\'' : '"')) {
          *c = 0;
          // No blank is needed after a closing quote: 'x'"y"z gives x, y and z.
          state = BETWEEN;
        }
        break;
      case IN_WORD:
        if (is_white_byte((unsigned char)*c)) {
          *c = 0;
          state = BETWEEN;
        }
        break;
    }
  }
  argv[argc] = nullptr;
  return argc;
}

namespace {
struct NAME_ENTRY {
  int value;
  const char* text;
};

// N comes from the array itself, so a new table row needs no count to be updated.
template <size_t N>
const char* lookup_name(const NAME_ENTRY (&table)[N], int value, const char* other) {
  for (const NAME_ENTRY& e : table) {
    if (e.value == value) return e.text;
  }
  return other;
}
}  // namespace

const char* network_status_name(int status) {
  static const NAME_ENTRY names[] = {
      {0, "online"}, {1, "need connection"}, {2, "don't need connection"},
      {3, "reference site lookup pending"}};
  return lookup_name(names, status, "unknown");
}

const char* rpc_reason_name(int reason) {
  static const NAME_ENTRY names[] = {
      {1, "Requested by user"},        {2, "To report completed tasks"},
      {3, "To fetch work"},            {4, "To send trickle-up message"},
      {5, "Requested by account manager"}, {6, "Project initialization"},
      {7, "Requested by project"}};
  return lookup_name(names, reason, "Unknown reason");
}

// Values are compared whole: 3 (1 + 2) gives the fallback, while 4097 has its own text although it
// equals 4096 + 1.
const char* suspend_reason_name(int reason) {
  // Bit values, but a combination of several bits has no name of its own.
  static const NAME_ENTRY names[] = {
      {1, "on batteries"},
      {2, "computer is in use"},
      {4, "user request"},
      {8, "time of day"},
      {16, "CPU benchmarks in progress"},
      {32, "need disk space - check preferences"},
      {128, "no recent user activity"},
      {256, "initial delay"},
      {512, "an exclusive app is running"},
      {1024, "CPU is busy"},
      {2048, "network transfer limit exceeded"},
      {4096, "requested by operating system"},
      {4097, "not connected to WiFi network"},
      {4098, "battery low"},
      {4099, "battery thermal protection"},
      {4100, "GUI not active"}};
  return lookup_name(names, reason, "unknown reason");
}

const char* run_mode_name(int mode) {
  static const NAME_ENTRY names[] = {{1, "always"}, {2, "according to prefs"}, {3, "never"}};
  return lookup_name(names, mode, "unknown");
}

const char* battery_state_name(int state) {
  static const NAME_ENTRY names[] = {
      {1, "discharging"}, {2, "charging"}, {3, "full"}, {4, "overheated"}};
  return lookup_name(names, state, "unknown");
}

const char* result_state_name(int state) {
  static const NAME_ENTRY names[] = {
      {0, "new"},      {1, "downloading"}, {2, "downloaded"}, {3, "compute error"},
      {4, "uploading"}, {5, "uploaded"},   {6, "aborted"},    {7, "upload failed"}};
  return lookup_name(names, state, "unknown");
}

const char* task_scheduler_state_name(int state) {
  static const NAME_ENTRY names[] = {{0, "uninitialized"}, {1, "preempted"}, {2, "scheduled"}};
  return lookup_name(names, state, "unknown");
}

const char* task_process_state_name(int state) {
  static const NAME_ENTRY names[] = {
      {0, "UNINITIALIZED"}, {1, "EXECUTING"},     {2, "EXITED"},        {3, "WAS_SIGNALED"},
      {4, "EXIT_UNKNOWN"},  {5, "ABORT_PENDING"}, {6, "ABORTED"},       {7, "COULDNT_START"},
      {8, "QUIT_PENDING"},  {9, "SUSPENDED"},     {10, "COPY_PENDING"}};
  return lookup_name(names, state, "Unknown");
}
