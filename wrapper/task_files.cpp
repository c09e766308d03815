// The two files a running task writes for the wrapper: its fraction done and its checkpoint.
#include <sys/stat.h>

#include <cstdio>

#include "wrapper/task.h"

double TASK::read_fraction_done() {
  if (desc.fraction_done_filename.empty()) return 0;
  FILE* f = fopen(desc.fraction_done_filename.c_str(), "r");
  if (!f) return 0;
  // Only the last 32 bytes matter; a shorter file is read from its start.
  if (fseek(f, -32, SEEK_END) != 0) fseek(f, 0, SEEK_SET);
  double frac = 0, x;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "%lf", &x) == 1) frac = x;
  }
  fclose(f);
  if (!(frac >= 0)) return 0;  // a "nan" line must not reach the client
  if (frac > 1) return 1;
  return frac;
}

bool TASK::checkpoint_changed() {
  if (desc.checkpoint_filename.empty()) return false;
  struct stat st;
  if (stat(desc.checkpoint_filename.c_str(), &st) != 0) return false;
  int64_t mtime = (int64_t)st.st_mtime;
  bool changed = !checkpoint_first_look && mtime != checkpoint_mtime;
  checkpoint_mtime = mtime;
  checkpoint_first_look = false;
  return changed;
}
