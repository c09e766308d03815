// What a failure on a slot file means for the job: another program holding the file past
// every retry (a virus scanner, the indexer) is no fault of the job, which runs again later.
#pragma once

// WRAPPER_TRY_LATER (run_loop.h) when the system's code says another program holds the file
// at path, else failed_status. A directory at path refuses access for good: no hold that
// passes, so a failed job, not a start again and again.
int slot_file_failure_status(int system_code, const char* path, int failed_status);
