/*
 * Prepares what an application finds when it starts: a numbered directory, copied job files,
 * init_data.xml and the shared block. The caller passes the directory from one function to the
 * next, and INIT_VALUES carries the segment name so that init_data.xml can point to the block
 * created here. The block is created once for a name, while init_data.xml can be rewritten before
 * each start.
 */
#include "client_sim/slot_setup.h"

#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/system.h"
#include "runtime/init_data.h"
#include "runtime/shared_area.h"
#include "util/file_ops.h"
#include "util/str_util.h"

int make_fresh_slot(const char* root, std::string& dir, std::string& err) {
  if (!is_dir(root)) {
    int rc = make_dir(root);
    if (rc) {
      err = std::string("can't create the slots directory ") + root;
      return rc;
    }
  }
  int rc = 0;
  for (int n = 0; n < 100000; n++) {
    std::string candidate = std::string(root) + "\\" + std::to_string(n);
    // Creating the directory also claims its number, so two simulators on one root do not share a
    // slot. With "0" and "1" present, the third try makes "2".
    if (os_make_new_dir(candidate.c_str())) {
      dir = candidate;
      return 0;
    }
    // Read before file_exists, which may change the system's last error.
    rc = os_error_code();
    if (!file_exists(candidate.c_str())) {  // not merely taken
      err = "can't create slot directory " + candidate;
      return rc;
    }
  }
  err = std::string("no free slot number in ") + root;
  return rc;  // that of the last number, already taken
}

int copy_tree(const std::string& from, const std::string& to, std::string& err) {
  OS_DIR* d = os_dir_open(from.c_str());
  if (!d) {
    err = "can't list " + from;
    return os_error_code();
  }
  OS_DIR_ENTRY entry;
  int rc = 0;
  while (rc == 0 && os_dir_next(d, entry)) {
    const std::string& name = entry.name;
    std::string src = from + "\\" + name, dst = to + "\\" + name;
    if (is_dir(src.c_str())) {
      rc = make_dir(dst.c_str());
      // A failing inner call has already put its own path in err.
      if (rc == 0) rc = copy_tree(src, dst, err);
      else err = "can't create " + dst;
    } else {
      rc = copy_file(src.c_str(), dst.c_str());
      if (rc) err = "can't copy " + src + " to " + dst;
    }
  }
  os_dir_close(d);
  return rc;
}

int write_slot_init_data(const std::string& dir, const INIT_VALUES& v) {
  static APP_INIT_DATA data;  // large, and one is written at a time
  // The static object still holds what the previous call left in it, so its preferences are
  // released before clear() resets it.
  data.free_project_preferences();
  data.clear();
  data.major_version = 7;
  strlcpy(data.app_name, "client_sim", sizeof(data.app_name));
  strlcpy(data.comm_obj_name, v.segment.c_str(), sizeof(data.comm_obj_name));
  strlcpy(data.project_dir, v.project_dir.c_str(), sizeof(data.project_dir));
  strlcpy(data.wu_name, v.wu_name.c_str(), sizeof(data.wu_name));
  strlcpy(data.result_name, (v.wu_name + "_0").c_str(), sizeof(data.result_name));
  data.client_pid = v.client_pid;
  data.checkpoint_period = v.checkpoint_period;
  data.wu_cpu_time = v.wu_cpu_time;
  data.fraction_done_start = v.fraction_done_start;
  data.fraction_done_end = v.fraction_done_end;
  data.slot = v.slot;
  std::string path = dir + "\\init_data.xml";
  FILE* f = os_fopen(path.c_str(), "w");
  if (!f) return -108;
  int rc = write_init_data_file(f, data);
  // Buffered text may reach the disk only now, so a failing fclose counts as a write error unless
  // there is an earlier one to report.
  if (fclose(f) != 0 && rc == 0) rc = -108;
  return rc;
}

SHARED_AREA* create_shared_area(const std::string& segment, void*& mapping, std::string& err) {
  std::string name = "shm_" + segment;
  void* base = nullptr;
  // A successful attach proves that the name is taken; the probe is then undone and the other
  // block left uncleared.
  void* existing = attach_segment(name.c_str(), &base);
  if (existing) {
    detach_segment(existing, base);
    err = "shared-memory segment " + name +
          " already exists: another client uses that name (choose another with --segment)";
    return nullptr;
  }
  mapping = create_segment(name.c_str(), SHARED_AREA_SIZE, &base, true);
  if (!mapping) {
    char code[32];
    snprintf(code, sizeof(code), "%lu", last_system_error());
    err = "can't create shared-memory segment " + name + " (error " + code + ")";
    return nullptr;
  }
  SHARED_AREA* area = static_cast<SHARED_AREA*>(base);
  area->clear_all();
  return area;
}
