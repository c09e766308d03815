/*
 * Turns a status code into a message for logs and users. error_text first asks known_text, a fixed
 * table in the form of a switch, and formats the number itself when the table has no entry, so its
 * caller gets a string for every int. Table messages are literals that stay valid for the whole
 * run, while a formatted one lives in a buffer that the same thread reuses.
 */
#include "util/error_codes.h"

#include <cstdio>

namespace {

// The fallback text is per thread, so one thread's lookup never rewrites another's.
thread_local char fallback_text[32];

// Gives null for a code without an entry, which is how error_text knows to format one. Each case
// returns directly, so their order has no effect, and a number entered twice would not compile.
const char* known_text(int code) {
  switch (code) {
    // The numbering has gaps: -234, -233 and -228, for example, have no entry and reach the
    // default.
    case -235: return "a /proc entry was not parsed correctly";
    case -232: return "job was aborted on client exit";
    case -231: return "encryption error";
    case -230: return "DB connection lost during enumeration";
    case -229: return "symlink() failed";
    // remove_dir reports this for any failure, without the system's own error value.
    case -227: return "rmdir() failed";
    case -226: return "application exited too many times";
    case -225: return "file name is empty or has '..'";
    case -224: return "permanent HTTP error";
    case -223: return "chown() failed";
    case -222: return "getgrnam() failed";
    case -218: return "truncate() failed";
    // truncate_file gives this one code for a length out of range, a file it cannot open and a
    // resize that fails.
    case -217: return "fsync() failed";
    case -216: return "fflush() failed";
    case -213: return "Couldn't write account file";
    case -212: return "Invalid account key";
    case -211: return "Couldn't parse master page";
    case -210: return "Couldn't download master page";
    case -209: return "Couldn't start master page download";
    case -208: return "account creation disabled";
    case -206: return "bad password";
    case -205: return "bad email address";
    case -204: return "operation in progress";
    case -203: return "no available network connection";
    case -202: return "can't get shared mem segment name";
    case -201: return "user permission";
    case -200: return "wrong size";
    case -199: return "retry";
    case -198: return "insufficient resources";
    case -197: return "result aborted via GUI";
    case -196: return "user already did result for this workunit";
    case -195: return "no app version";
    case -194: return "already running";
    case -193: return "invalid event";
    case -192: return "mkdir() failed";
    case -191: return "no option";
    case -190: return "bad major version";
    case -189: return "invalid URL";
    case -187: return "result upload failed";
    case -186: return "result download failed";
    case -185: return "result start failed";
    case -184: return "transient HTTP error";
    case -183: return "project down";
    case -182: return "timeout";
    case -181: return "listen() failed";
    case -180: return "bind() failed";
    case -179: return "signal op";
    case -178: return "invalid parameter";
    case -176: return "timer init";
    case -175: return "SOCKS: connection refused";
    case -174: return "SOCKS: can't reach host";
    case -173: return "SOCKS: unsupported";
    case -172: return "SOCKS: unknown server version";
    case -171: return "SOCKS: bad user password";
    case -170: return "SOCKS: request failed";
    case -169: return "SOCKS: unknown error";
    case -168: return "ftok() failed";
    case -167: return "semop() failed";
    case -166: return "semctl() failed";
    case -165: return "semget() failed";
    case -163: return "file missing";
    case -162: return "no exit status in scheduler request";
    // file_size returns this whenever the status query fails, and read_whole_file passes it on.
    case -161: return "not found";
    case -160: return "state files have redundant entries";
    case -159: return "can't init database";
    case -158: return "bad result state";
    case -157: return "async select() failed";
    case -156: return "scheduler shared memory contents bad";
    case -155: return "authentication error";
    case -154: return "fcntl() failed";
    case -153: return "socket() failed";
    case -152: return "netopen() failed";
    case -151: return "gethostname() failed";
    case -150: return "system call not implemented";
    case -149: return "process didn't exit";
    case -148: return "exec() failed";
    case -147: return "fork() failed";
    case -146: return "shmat() failed";
    case -145: return "shmctl() failed";
    case -144: return "shmget() failed";
    // dir_next gives this once when its search cannot start; running out of names is the separate
    // result 1, which has no text here.
    case -143: return "readdir() failed";
    case -140: return "scanf()/fscanf() failed";
    case -139: return "gets()/fgets() failedj";
    case -138: return "can't connect to database";
    case -137: return "database lookup not unique";
    case -136: return "no database rows found in lookup/enumerate";
    case -134: return "hex format key data bad";
    case -133: return "benchmark failed";
    case -132: return "getrusage() failed";
    case -131: return "file size too big";
    case -130: return "already attached to project";
    case -129: return "user preferences say can't start work";
    case -128: return "permanent upload error";
    case -127: return "transient upload error";
    case -125: return "caught signal";
    case -124: return "thread failure";
    case -123: return "no signature";
    case -122: return "dup() failed";
    case -121: return "open() failed";
    case -120: return "RSA key check failed for file";
    case -119: return "md5 checksum failed for file";
    // Also the result for a path that would not fit its buffer, as in make_dirs and absolute_path.
    // There the length is checked and the operation refused.
    case -118: return "buffer overflow";
    case -117: return "unexpected negative value";
    case -116: return "unexpected null pointer";
    case -115: return "file upload timed out";
    case -114: return "file download timed out";
    case -113: return "can't resolve hostname";
    case -112: return "unexpected XML tag or syntax";
    // dir_size uses this both when its search pattern does not fit and when the search cannot
    // start.
    case -111: return "opendir() failed";
    // tarvo_delete_file returns this only after its retries have run out.
    case -110: return "unlink() failed";
    case -109: return "rename() failed";
    // allocate_file also returns this for an invalid length or when setting the length fails, so
    // it does not always mean that opening went wrong.
    case -108: return "fopen() failed";
    case -107: return "connect() failed";
    case -106: return "system I/O error";
    case -105: return "fwrite() failed";
    case -104: return "fread() failed";
    case -103: return "write() failed";
    case -102: return "read() failed";
    case -101: return "malloc() failed";
    case -100: return "select() failed";
    case 0: return "Success";
    // The positive entries are HTTP statuses. Functions such as tarvo_rename and copy_file return
    // positive Windows error values instead, and those share this number range: a sharing
    // violation, 32, has no entry and becomes "Error 32".
    case 404: return "HTTP file not found";
    case 407: return "HTTP proxy authentication failure";
    case 416: return "HTTP range request error";
    case 500: return "HTTP internal server error";
    case 501: return "HTTP not implemented";
    case 502: return "HTTP bad gateway";
    case 503: return "HTTP service unavailable";
    case 504: return "HTTP gateway timeout";
    default: return nullptr;
  }
}

}  // namespace

const char* error_text(int code) {
  const char* text = known_text(code);
  if (text) return text;
  // The longest result, "Error -2147483648", takes 17 characters and a terminator, well within the
  // 32 bytes. A pointer kept from error_text(7) reads "Error 9" after the same thread calls
  // error_text(9), so copy the text if it must last.
  snprintf(fallback_text, sizeof fallback_text, "Error %d", code);
  return fallback_text;
}
