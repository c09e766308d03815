// TEMPORARY: stands in for the archive steps until they are built; delete this file when
// wrapper/archive_steps.cpp arrives. A job that needs an archive is refused, never run as if
// its archives had been handled.
#include <cstdio>
#include <cstdlib>

#include "wrapper/archive_seam.h"
#include "wrapper/job_desc.h"

static void refuse(const char* step) {
  fprintf(stderr, "%s: archive support is not built into this wrapper\n", step);
  exit(1);
}

void unzip_inputs() {
  if (!job_desc.unzip_filenames.empty()) refuse("unzip_inputs()");
}

void record_initial_files() {
  if (!job_desc.zip_filename.empty()) refuse("record_initial_files()");
}

void zip_outputs() {
  if (!job_desc.zip_filename.empty()) refuse("zip_outputs()");
}
