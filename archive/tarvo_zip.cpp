/*
 * Turns a pack or unpack request into a tool-style argument vector and runs the engine on it. Each
 * argument gets its own zero-filled buffer of fixed size, and one that does not fit ends the call
 * before the engine starts. Plain unpacking takes the path with rules, using the default ones.
 */
#include "archive/tarvo_zip.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "archive/unzip_engine.h"
#include "archive/zip_engine.h"
#include "platform/fs.h"

namespace {

bool exists(const char* path) {
  OS_STAT st;
  return os_stat(path, st) && st.kind != OS_NONE;
}

// Copies text into a buffer of the vector; false when it does not fit.
bool put(std::vector<char>& buf, const char* text) {
  size_t n = strlen(text);
  // At most 259 bytes fit: the buffer's untouched last zero ends the string.
  if (n >= ARCHIVE_ARG_SIZE) return false;
  memcpy(buf.data(), text, n);
  return true;
}

}  // namespace

int tarvo_zip(int mode, const char* archive, const std::vector<std::string>* list,
              bool* zip_reported) {
  // Cleared first, so an argument that is too long does not pass for a failure the zip engine
  // reported.
  if (zip_reported) *zip_reported = false;
  size_t count = list ? list->size() : 0;
  bool pack = mode == ARCHIVE_PACK;
  int too_long = pack ? int(ZE_PARMS) : int(PK_PARAM);
  // Tool name, options, archive, the names and a closing null: two names make 6 slots and an argc
  // of 5.
  std::vector<std::vector<char>> bufs(count + 4, std::vector<char>(ARCHIVE_ARG_SIZE, 0));
  std::vector<char*> argv(count + 4);
  for (size_t i = 0; i < bufs.size(); i++) argv[i] = bufs[i].data();
  argv[count + 3] = nullptr;
  if (!archive || !put(bufs[2], archive)) return too_long;
  int argc = int(count + 3);
  if (pack) {
    put(bufs[0], "zip");
    put(bufs[1], "-j9q");
    for (size_t k = 0; k < count; k++) {
      if (!put(bufs[3 + k], (*list)[k].c_str())) return too_long;
    }
    if (exists(archive)) os_remove(archive);
    int rc = zip_main(argc, argv.data());
    if (zip_reported) *zip_reported = rc != 0;
    return rc;
  }
  return tarvo_unzip(archive, list, UNZIP_RULES());
}

int tarvo_unzip(const char* archive, const std::vector<std::string>* list,
                const UNZIP_RULES& rules) {
  size_t count = list ? list->size() : 0;
  std::vector<std::vector<char>> bufs(count + 4, std::vector<char>(ARCHIVE_ARG_SIZE, 0));
  std::vector<char*> argv(count + 4);
  for (size_t i = 0; i < bufs.size(); i++) argv[i] = bufs[i].data();
  argv[count + 3] = nullptr;
  if (!archive || !put(bufs[2], archive)) return PK_PARAM;
  put(bufs[0], "unzip");
  put(bufs[1], "-oq");
  // With two or more entries the slots from 3 on stay empty strings, which parse_options skips.
  if (count == 1) {
    std::string d = "-d" + (*list)[0];
    if (!put(bufs[3], d.c_str())) return PK_PARAM;
  }
  if (!exists(archive)) return 2;
  return unzip_command(int(count + 3), argv.data(), 0, &rules);
}
