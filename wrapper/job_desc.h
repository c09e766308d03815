// The job description read from "job.xml": the tasks to run one after another, the daemons that
// run beside them, the input archives and the output archive with its file-name patterns. What
// the file says only, read once and then left as it is; a running task is wrapper/task.h's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wrapper/wrapper_log.h"

struct XML_READER;
struct CHAR_SOURCE;
struct regexp;

enum { MACRO_BUF_SIZE = 8192 };  // exec_dir, setenv and command_line are expanded in this

// read_job_file's and parse_job's result when an output pattern does not compile (after its
// "re_comp_w() failed: N" line): the status the wrapper then ends with.
enum { JOB_BAD_PATTERN = 1 };

// What the macros stand for while job.xml is read.
struct MACRO_INPUTS {
  std::string project_dir;  // $PROJECT_DIR; "." when empty (the init data is not known yet)
  int nthreads = 1;         // $NTHREADS
};

// One task element of job.xml.
struct TASK_DESC {
  std::string application;
  std::string exec_dir;
  std::vector<std::string> setenv_list;
  std::string stdin_filename;
  std::string stdout_filename;
  std::string stderr_filename;
  std::string checkpoint_filename;
  std::string fraction_done_filename;
  std::string command_line;
  double weight = 1.0;
  bool daemon = false;
  bool append_cmdline_args = false;
  bool multi_process = false;
  double time_limit = 0;  // seconds of unsuspended running; 0 means none
};

struct JOB_DESC {
  std::vector<TASK_DESC> tasks;
  std::vector<TASK_DESC> daemons;
  std::vector<std::string> unzip_filenames;
  std::string zip_filename;
  std::vector<regexp*> zip_patterns;  // owned; the wrapper never frees them (it ends first)
};

// Reads "job.xml" (a logical name) into job. 0, -108 (can't open), -112 (does not parse) or
// JOB_BAD_PATTERN.
int read_job_file(const MACRO_INPUTS& macros, JOB_DESC& job);
// The parsing part of read_job_file, over any source.
int parse_job(CHAR_SOURCE& source, const MACRO_INPUTS& macros, JOB_DESC& job);
// Reader just after <task>. 0 at </task>; -112 when the input ends first; -118 when a macro
// expansion would not fit its buffer (with a message).
int parse_task(XML_READER& xp, const MACRO_INPUTS& macros, TASK_DESC& task);
// 0 at their end tag; -112 when the input ends first; parse_zip_output JOB_BAD_PATTERN at once.
int parse_unzip_input(XML_READER& xp, JOB_DESC& job);
int parse_zip_output(XML_READER& xp, JOB_DESC& job);

// In-place replacement in a buffer of size bytes. 0; -118 when the result would not fit, and
// then the text is unchanged.
int replace_all(char* text, size_t size, const char* from, const char* to);
// $PROJECT_DIR, then $NTHREADS. 0 or -118 (text unchanged).
int expand_macros(char* text, size_t size, const MACRO_INPUTS& macros);
