#include "wrapper/slot_failure.h"

#include "platform/fs.h"
#include "wrapper/run_loop.h"

int slot_file_failure_status(int system_code, const char* path, int failed_status) {
  if (!os_error_is_busy(system_code)) return failed_status;
  OS_STAT st;
  if (os_stat(path, st) && st.kind == OS_DIRECTORY) return failed_status;
  return WRAPPER_TRY_LATER;
}
