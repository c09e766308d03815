// The job checker: reads a job.xml with the wrapper's own reader and says what the wrapper
// would do with it, and whether it would refuse it.
#pragma once

#include <string>
#include <vector>

#include "client_sim/sim_options.h"

struct CHECK_SETUP {
  std::string job_file;      // path of job.xml; programs are resolved from the current directory
  std::string project_dir;   // for $PROJECT_DIR in application
  int nthreads = 1;          // for $NTHREADS
  bool have_files = false;   // files below were listed
  std::string files_dir;     // where they were listed
  std::vector<std::string> files;    // names the output patterns are tried on
  std::vector<std::string> dirs;     // those of them that are directories (never packed)
  std::vector<std::string> initial;  // names of an initial_file_list there (never packed)
};

// Appends the description to out. 0 when the wrapper would run the job, 1 when it would refuse
// it. Reads job_file through the wrapper's parser; the parser's own messages are captured and
// shown. A pattern that does not compile ends the process with status 1 (as it ends the
// wrapper), after out and the reason have been printed.
int check_job(const CHECK_SETUP& setup, std::string& out);

// Check mode of the program: lists the directories, prints the description. Its exit status.
int run_job_check(const SIM_OPTIONS& options);
