// The two files a running task writes for the wrapper: its fraction done and its checkpoint.
#include <cstdio>

#include "platform/fs.h"
#include "wrapper/task.h"

double TASK::read_fraction_done() {
  if (desc.fraction_done_filename.empty()) return 0;
  FILE* f = os_fopen(desc.fraction_done_filename.c_str(), "r");
  if (!f) return 0;
  // Only the last 32 bytes matter; a shorter file is read from its start.
  if (!os_fseek(f, -32, SEEK_END)) os_fseek(f, 0, SEEK_SET);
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
  OS_STAT st;
  if (!os_stat(desc.checkpoint_filename.c_str(), st) || st.kind == OS_NONE) return false;
  int64_t mtime = st.mtime;
  bool changed = !checkpoint_first_look && mtime != checkpoint_mtime;
  checkpoint_mtime = mtime;
  checkpoint_first_look = false;
  return changed;
}
