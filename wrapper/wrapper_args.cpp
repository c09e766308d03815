#include "wrapper/wrapper_args.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program path from r, written at w (never after r); returns where reading goes on.
char* copy_program_path(char* r, char*& w) {
  if (*r == '"') {
    // No escapes in the path: it ends at the next quote, and what follows it starts the
    // first argument even without a blank between.
    for (r++; *r && *r != '"'; r++) *w++ = *r;
    if (*r) r++;
  } else {
    for (; *r && !is_blank(*r); r++) *w++ = *r;
  }
  return r;
}

// One argument from r (not blank), written at w; returns where reading goes on.
char* copy_argument(char* r, char*& w) {
  bool quoted = false;
  while (*r && (quoted || !is_blank(*r))) {
    if (*r == '\\') {
      size_t n = strspn(r, "\\");
      size_t kept = r[n] == '"' ? n / 2 : n;
      for (size_t i = 0; i < kept; i++) *w++ = '\\';
      r += n;
      if (r[0] == '"' && n % 2 == 1) *w++ = *r++;  // an escaped quote is plain
    } else if (*r == '"') {
      r++;
      if (quoted && *r == '"') {
        *w++ = *r++;
        quoted = false;
      } else {
        quoted = !quoted;
      }
    } else {
      *w++ = *r++;
    }
  }
  return r;
}

// Ends the text written at w. Where nothing has shrunk yet, w is at the blank that ended it,
// which the terminator replaces.
void terminate(char*& r, char*& w) {
  if (w == r && *r) r++;
  *w++ = 0;
}

}  // namespace

// The text only shrinks as it is read, so each argument is written back into the line behind
// the reading position.
int split_wrapper_command_line(char* line, char** argv, bool& dropped) {
  dropped = false;
  int argc = 0;
  char* r = line;
  char* w = line;
  if (*r) {
    argv[argc++] = w;
    r = copy_program_path(r, w);
    terminate(r, w);
  }
  for (;;) {
    while (is_blank(*r)) r++;
    if (!*r) break;
    if (argc == WRAPPER_MAX_ARGS - 1) {
      dropped = true;
      break;
    }
    argv[argc++] = w;
    r = copy_argument(r, w);
    terminate(r, w);
  }
  argv[argc] = nullptr;
  return argc;
}

int parse_nthreads(int argc, char** argv) {
  int n = 1;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--nthreads") != 0) continue;
    if (i + 1 >= argc) break;
    n = atoi(argv[++i]);
  }
  return n;
}
