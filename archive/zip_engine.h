// The zip engine's working part, which reports its errors instead of ending the process.
#pragma once
#include <string>

// Exit codes of the zip tool.
enum {
  ZE_OK = 0,
  ZE_MEM = 4,
  ZE_BIG = 6,
  ZE_TEMP = 10,
  ZE_READ = 11,
  ZE_NONE = 12,
  ZE_WRITE = 14,
  ZE_CREAT = 15,
  ZE_PARMS = 16,
  ZE_OPEN = 18,
};

struct ZIP_FAILURE {
  int code = ZE_OK;
  std::string what;    // the archive or file concerned
  std::string reason;  // the system's account of an I/O failure, when there is one
};

const char* zip_error_text(int code);

// Runs a zip command. 0, or the exit code with failure filled in; nothing is left behind on
// failure (the archive is written under a temporary name and moved into place at the end),
// except that names not found still give an archive of the others, with ZE_OPEN.
// threads 0 means one per processor, at most 16.
int zip_command(int argc, char** argv, ZIP_FAILURE& failure, unsigned threads = 0);
