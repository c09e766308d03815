#include "wrapper/wrapper_args.h"

#include <cstdlib>
#include <cstring>

#include "util/str_util.h"

int split_wrapper_command_line(char* line, char** argv, bool& dropped) {
  size_t len = strlen(line);
  int argc = split_command_line(line, argv, WRAPPER_MAX_ARGS);
  dropped = false;
  if (argc == WRAPPER_MAX_ARGS - 1) {
    const char* last = argv[argc - 1];
    const char* rest = last + strlen(last);
    for (const char* p = rest; p < line + len; p++) {
      if (*p && !is_white_byte((unsigned char)*p) && *p != '"' && *p != '\'') dropped = true;
    }
  }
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
