// Status codes shared by the runtime and the wrapper: 0 is success, the system's own failures are
// negative with fixed messages, and they also leave the process as exit statuses.
#pragma once

enum {
  ERR_OK = 0,
  ERR_SELECT = -100,
  ERR_MALLOC = -101,
  ERR_READ = -102,
  ERR_WRITE = -103,
  ERR_FREAD = -104,
  ERR_FWRITE = -105,
  ERR_IO = -106,
  ERR_CONNECT = -107,
  ERR_FOPEN = -108,
  ERR_RENAME = -109,
  ERR_UNLINK = -110,
  ERR_OPENDIR = -111,
  ERR_XML_PARSE = -112,
  ERR_NULL = -116,
  ERR_NEG = -117,
  ERR_BUFFER_OVERFLOW = -118,
  ERR_THREAD = -124,
  ERR_SIGNAL_CATCH = -125,
  ERR_FILE_TOO_BIG = -131,
  ERR_GETRUSAGE = -132,
  ERR_READDIR = -143,
  ERR_EXEC = -148,
  ERR_NOT_IMPLEMENTED = -150,
  ERR_NOT_FOUND = -161,
  ERR_FILE_MISSING = -163,
  ERR_INVALID_PARAM = -178,
  ERR_TIMEOUT = -182,
  ERR_MKDIR = -192,
  ERR_ALREADY_RUNNING = -194,
  ERR_RESULT_ABORTED = -197,
  ERR_SHMEM_NAME = -202,
  ERR_FFLUSH = -216,
  ERR_TRUNCATE = -218,
  ERR_BAD_FILENAME = -225,
  ERR_RMDIR = -227,
};

// The fixed message of a known code; "Error %d" for any other value, in a per-thread buffer
// that stays valid until that thread's next fallback lookup.
const char* error_text(int code);
