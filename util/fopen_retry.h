// Opening a file (UTF-8 path) so that a passing lock (a virus scanner, an indexer) never loses
// the operation.
#pragma once

#include <cstdio>

// Reading a missing file fails at once. Otherwise a failed fopen is retried for 5 seconds, with
// random waits of up to 2 seconds before each retry, using a shared open that denies nothing.
FILE* fopen_retry(const char* path, const char* mode);
