// Trickle messages both ways and upload-file requests: files in the slot directory plus short
// notices in the shared area.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/logical_names.h"
#include "runtime/runtime_state.h"
#include "util/dir_scan.h"
#include "util/error_codes.h"
#include "util/fopen_retry.h"
#include "util/str_util.h"
#include "util/xml_reader.h"

static const char UFR_PREFIX[] = "tarvo_ufr_";
static const char UFS_PREFIX[] = "tarvo_ufs_";
enum { UFS_PREFIX_LEN = sizeof(UFS_PREFIX) - 1 };

// Appended by the timer thread, searched by the worker: an append may move the entries, so
// both sides hold the lock.
static std::vector<std::pair<std::string, int>> upload_statuses;
static std::mutex upload_statuses_lock;

int tarvo_send_trickle_up(const char* variety, const char* text) {
  if (!rt.options.enable_trickle_up) return -191;
  FILE* f = fopen_retry("trickle_up.xml", "wb");
  if (!f) return ERR_FOPEN;
  fprintf(f, "<variety>%s</variety>\n", variety);
  size_t n = fwrite(text, strlen(text), 1, f);
  fclose(f);
  if (n != 1) return ERR_WRITE;
  rt.have_new_trickle_up = 1;
  return 0;
}

void send_trickle_notices() {
  if (rt.standalone || !rt.area) return;
  char msg[SLOT_SIZE] = "";
  if (rt.have_new_trickle_up) strlcat(msg, "<have_new_trickle_up/>\n", sizeof(msg));
  if (rt.have_new_upload_file) strlcat(msg, "<have_new_upload_file/>\n", sizeof(msg));
  if (!msg[0] || !rt.area->trickle_from_app.send(msg)) return;
  rt.have_new_trickle_up = 0;
  rt.have_new_upload_file = 0;
}

int tarvo_upload_file(const std::string& name) {
  std::string physical;
  int rc = resolve_logical_name_str(name.c_str(), physical);
  if (rc) return rc;
  char marker[256];
  int n = snprintf(marker, sizeof(marker), "%s%s", UFR_PREFIX, name.c_str());
  if (n < 0 || n >= static_cast<int>(sizeof(marker))) return ERR_BUFFER_OVERFLOW;
  FILE* f = fopen_retry(marker, "w");
  if (!f) return ERR_FOPEN;
  rt.have_new_upload_file = 1;
  fclose(f);
  return 0;
}

int tarvo_upload_status(const std::string& name) {
  std::lock_guard<std::mutex> hold(upload_statuses_lock);
  for (const auto& entry : upload_statuses) {
    if (entry.first == name) return entry.second;
  }
  return ERR_NOT_FOUND;
}

static std::string current_directory() {
  char dir[4096];
  if (absolute_path("", dir, sizeof(dir)) != 0) return "";
  return dir;
}

// The timer thread writes these lines while the worker may be suspended inside a write to
// standard error, holding the stream's lock: formatted here, they go past it.
static void log_raw(const char* what, const char* text) {
  char line[1024];
  snprintf(line, sizeof(line), " %s%s\n", what, text);
  write_log_prefixed_raw(line);
}

static void read_upload_status_file(const char* entry) {
  FILE* f = fopen_retry(entry, "r");
  if (!f) {
    log_raw("handle_file_upload_status: can't open ", entry);
    return;
  }
  char line[256];
  bool got = fgets(line, sizeof(line), f) != nullptr;
  fclose(f);
  int status;
  if (got && find_int(line, "<status>", status)) {
    std::lock_guard<std::mutex> hold(upload_statuses_lock);
    upload_statuses.emplace_back(entry + UFS_PREFIX_LEN, status);
    return;
  }
  log_raw("handle_upload_file_status: can't parse ", got ? line : entry);
}

void handle_upload_file_status() {
  DIR_SCANNER scanner(current_directory());
  std::string name;
  while (scanner.scan(name)) {
    char entry[256];
    if (strlcpy(entry, name.c_str(), sizeof(entry)) >= sizeof(entry)) continue;
    if (strncmp(entry, UFS_PREFIX, UFS_PREFIX_LEN) != 0) continue;
    read_upload_status_file(entry);
  }
}

void read_trickle_down() {
  char msg[SLOT_SIZE];
  if (!rt.area || !rt.area->trickle_to_app.receive(msg)) return;
  if (strstr(msg, "<have_trickle_down/>")) rt.have_trickle_down = 1;
  if (strstr(msg, "<upload_file_status/>")) handle_upload_file_status();
}

int tarvo_receive_trickle_down(char* buffer, int size) {
  if (!rt.options.enable_trickle_down || !rt.have_trickle_down) return 0;
  DIR_SCANNER scanner(current_directory());
  std::string name;
  while (scanner.scan(name)) {
    if (!strstr(name.c_str(), "trickle_down")) continue;
    // A name that would not fit is refused rather than handed over cut or unterminated.
    if (size <= 0 || name.size() >= static_cast<size_t>(size)) {
      char prefix[256];
      fprintf(stderr, "%s tarvo_receive_trickle_down: name too long for the buffer: %s\n",
              log_prefix(prefix, sizeof(prefix)), name.c_str());
      continue;
    }
    strlcpy(buffer, name.c_str(), size);
    return 1;
  }
  rt.have_trickle_down = 0;
  return 0;
}
