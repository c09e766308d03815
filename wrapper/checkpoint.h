// The wrapper's own checkpoint, "wrapper_checkpoint.txt" in the slot directory: one line
// "%d %f\n" with the count of completed tasks and the job's CPU seconds at that point.
#pragma once

#define WRAPPER_CHECKPOINT_FILE "wrapper_checkpoint.txt"
#define WRAPPER_CHECKPOINT_TEMP "wrapper_checkpoint_temp.txt"

// Inside the runtime's critical section: the line goes to a temporary file that then replaces
// the checkpoint, so the file always holds the last complete checkpoint. On success the
// checkpoint is reported done; a failure leaves the old file and just leaves the section.
// 0, or the error of the write (see write_file_via_temp).
int write_wrapper_checkpoint(int ntasks_completed, double cpu);
// Both 0 first; then the file's values when it holds two numbers. 0 when the file opened;
// -108 when there is no checkpoint (a first start); -106 when something is there that could
// not be opened, a passing lock retried for the usual window (or a directory).
int read_wrapper_checkpoint(int& ntasks_completed, double& cpu);
