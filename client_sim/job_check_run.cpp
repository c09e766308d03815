/*
 * Turns the check-mode options into a CHECK_SETUP, lets check_job describe the job and prints the
 * text to standard output. The job path and the listed directory are resolved before the current
 * directory changes, so relative ones still mean what the caller typed. A path that can't be used
 * gives 2, apart from check_job's 0 and 1.
 */
#include <cstdio>

#include "client_sim/job_check.h"
#include "platform/fs.h"
#include "util/dir_scan.h"
#include "util/file_ops.h"

static std::string full_path(const char* path) {
  std::string full;
  return os_full_path(path, full) ? full : path;
}

static void list_names(const std::string& dir, std::vector<std::string>& names) {
  DIR_HANDLE* d = dir_open(dir.c_str());
  if (!d) return;
  char name[DIR_PATH_SIZE];
  while (dir_next(name, d, sizeof(name)) == 0) names.push_back(name);
  dir_close(d);
}

static void read_initial_list(const std::string& dir, std::vector<std::string>& names) {
  FILE* f = os_fopen((dir + "\\initial_file_list").c_str(), "r");
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    names.push_back(s);
  }
  fclose(f);
}

int run_job_check(const SIM_OPTIONS& o) {
  std::string job = full_path(o.job_dir);
  // A directory is accepted as well: C:\w becomes C:\w\job.xml.
  if (is_dir(job.c_str())) job += "\\job.xml";
  if (!is_file(job.c_str())) {
    fprintf(stderr, "client_sim: no job file at %s\n", job.c_str());
    return 2;
  }
  CHECK_SETUP s;
  s.project_dir = o.project_dir;
  s.nthreads = o.nthreads;
  if (o.check_files[0]) {
    s.files_dir = full_path(o.check_files);
    if (!is_dir(s.files_dir.c_str())) {
      fprintf(stderr, "client_sim: --files directory not found: %s\n", o.check_files);
      return 2;
    }
    s.have_files = true;
    list_names(s.files_dir, s.files);
    for (const std::string& name : s.files) {
      // The listing gives bare names, so the directory goes in front again before asking about
      // one.
      if (is_dir((s.files_dir + "\\" + name).c_str())) s.dirs.push_back(name);
    }
    read_initial_list(s.files_dir, s.initial);
  }
  // Programs and input archives are found as the wrapper finds them: from the job's directory.
  std::string dir = job.substr(0, job.find_last_of("\\/"));
  // For C:\w\job.xml this enters C:\w.
  if (!os_set_current_dir(dir.c_str())) {
    fprintf(stderr, "client_sim: can't enter %s\n", dir.c_str());
    return 2;
  }
  s.job_file = job;
  std::string out;
  int rc = check_job(s, out);
  fputs(out.c_str(), stdout);
  return rc;
}
