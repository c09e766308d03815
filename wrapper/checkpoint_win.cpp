#include "wrapper/checkpoint.h"

#include <io.h>

#include <cmath>
#include <cstdio>

#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/file_ops.h"

// 0 written; 1 the temporary file could not be created; 2 it was created but is incomplete.
static int write_line(int n, double cpu) {
  FILE* f = fopen(WRAPPER_CHECKPOINT_TEMP, "w");
  if (!f) return 1;
  bool ok = fprintf(f, "%d %f\n", n, cpu) > 0;
  ok = fflush(f) == 0 && ok;
  // On the disk before the rename is: after a power loss the new name must not hold a file
  // whose data never got there.
  ok = _commit(_fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  return ok ? 0 : 2;
}

void write_wrapper_checkpoint(int n, double cpu) {
  tarvo_enter_critical();
  int rc = write_line(n, cpu);
  if (rc == 0 && tarvo_rename(WRAPPER_CHECKPOINT_TEMP, WRAPPER_CHECKPOINT_FILE) != 0) rc = 2;
  if (rc != 0) {
    if (rc == 2) tarvo_delete_file(WRAPPER_CHECKPOINT_TEMP);
    tarvo_leave_critical();
    return;
  }
  tarvo_checkpoint_done();
}

int read_wrapper_checkpoint(int& n, double& cpu) {
  n = 0;
  cpu = 0.0;
  FILE* f = fopen(WRAPPER_CHECKPOINT_FILE, "r");
  if (!f) return ERR_FOPEN;
  int n_read;
  double cpu_read;
  if (fscanf(f, "%d %lf", &n_read, &cpu_read) == 2) {
    // A damaged value must not be carried into every later report: a negative count, or a
    // negative, infinite or NaN CPU time, is taken as none, and the other value is kept.
    n = n_read >= 0 ? n_read : 0;
    cpu = std::isfinite(cpu_read) && cpu_read >= 0 ? cpu_read : 0.0;
  }
  fclose(f);
  return 0;
}
