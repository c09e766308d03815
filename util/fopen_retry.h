// Opening a file (UTF-8 path) so that a passing lock (a virus scanner, an indexer) never loses
// the operation.
#pragma once

#include <cstdio>

// Reading a missing file fails at once. Otherwise a failed fopen is retried in the windows of
// retry_window.h (30 seconds while another program holds the file, else 5), using a shared
// open that denies nothing. On failure os_error_code() holds the last try's code.
FILE* fopen_retry(const char* path, const char* mode);
