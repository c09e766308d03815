#include "wrapper/checkpoint.h"

#include <cstdio>

#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/file_ops.h"

static bool write_line(int n, double cpu) {
  FILE* f = fopen(WRAPPER_CHECKPOINT_TEMP, "w");
  if (!f) return false;
  bool ok = fprintf(f, "%d %f\n", n, cpu) > 0;
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  return ok;
}

void write_wrapper_checkpoint(int n, double cpu) {
  tarvo_enter_critical();
  if (!write_line(n, cpu) || tarvo_rename(WRAPPER_CHECKPOINT_TEMP, WRAPPER_CHECKPOINT_FILE)) {
    tarvo_delete_file(WRAPPER_CHECKPOINT_TEMP);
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
    n = n_read;
    cpu = cpu_read;
  }
  fclose(f);
  return 0;
}
