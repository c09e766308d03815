// The unzip engine's working part.
#pragma once

// Exit codes of the unzip tool.
enum {
  PK_OK = 0,
  PK_WARN = 1,      // processing completed, but a member was skipped (e.g. an unsafe name)
  PK_ERR = 2,       // a member failed: bad CRC, damaged data
  PK_BADERR = 3,    // the archive's structure is damaged
  PK_MEM = 4,
  PK_NOZIP = 9,     // archive missing, or no end record found
  PK_PARAM = 10,
  PK_FIND = 11,     // a requested member is not in the archive
  PK_BOMB = 12,     // members overlap each other or the central directory, or need more
                    // than the bound the caller set
  PK_CLASH = 13,    // a member needs a directory where a file is, or the other way round
  PK_DISK = 50,     // a file could not be written
  PK_EOF = 51,      // the archive ends early
  PK_UNSUPP = 81,   // unsupported method or encryption
};

struct UNZIP_RULES;

// Runs an unzip command with the given number of extracting threads (0: one per processor,
// at most 8), under the rules when given. Returns the exit code.
int unzip_command(int argc, char** argv, unsigned threads = 0,
                  const UNZIP_RULES* rules = nullptr);
