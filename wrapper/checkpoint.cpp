#include "wrapper/checkpoint.h"

#include <cmath>
#include <cstdio>

#include "platform/fs.h"
#include "runtime/tarvo_api.h"
#include "util/error_codes.h"
#include "util/file_ops.h"

int write_wrapper_checkpoint(int n, double cpu) {
  tarvo_enter_critical();
  // Inside the critical section a long wait would hold back the client's quit or suspension;
  // a checkpoint that cannot be put in place now is replaced by the next one.
  int rc = write_file_via_temp(WRAPPER_CHECKPOINT_FILE, WRAPPER_CHECKPOINT_TEMP,
                               [&](FILE* f) { return fprintf(f, "%d %f\n", n, cpu) > 0; }, true);
  if (rc != 0) {
    if (rc != ERR_FOPEN && rc != ERR_FWRITE) tarvo_delete_file(WRAPPER_CHECKPOINT_TEMP);  // not renamed
    tarvo_leave_critical();
    return rc;
  }
  tarvo_checkpoint_done();
  return 0;
}

int read_wrapper_checkpoint(int& n, double& cpu) {
  n = 0;
  cpu = 0.0;
  // Only a missing file is a first start: one held by a scanner at a restart is waited for, and
  // taking it for none would run the completed tasks again.
  OS_STAT st;
  if (!os_stat(WRAPPER_CHECKPOINT_FILE, st)) return ERR_IO;  // there, or cannot be told
  if (st.kind == OS_NONE) return ERR_FOPEN;
  if (st.kind != OS_REGULAR) return ERR_IO;
  FILE* f = fopen_retry(WRAPPER_CHECKPOINT_FILE, "r");
  if (!f) return ERR_IO;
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
