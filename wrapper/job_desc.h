// The job description read from "job.xml": the tasks to run one after another, the daemons that
// run beside them, the input archives and the output archive with its file-name patterns.
// Parsing only; the Windows side of a task (launch, supervision) lives in task_launch.cpp and
// task_supervise.cpp, which is why process and thread handles are opaque pointers here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/process_table.h"

struct XML_READER;
struct CHAR_SOURCE;
struct regexp;

enum { MACRO_BUF_SIZE = 8192 };  // exec_dir, setenv and command_line are expanded in this

struct TASK {
  // From job.xml.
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
  // Run-time state.
  double cpu_seen = 0;
  double cpu_at_exit = 0;
  double cpu_base = 0;
  bool is_suspended = false;
  double time_limit = 0;  // from job.xml; 0 means none
  double run_seconds = 0;
  void* process_handle = nullptr;
  uint32_t process_id = 0;  // 0: never launched
  void* thread_handle = nullptr;
  void* job_handle = nullptr;  // the job object holding every process of the task; null: none
  long long process_create_time = 0;
  // Every process and thread of the task's tree, ended ones included: two sources that are
  // never added to each other.
  CPU_LEDGER cpu_by_process;
  CPU_LEDGER cpu_by_thread;
  std::map<int, void*> member_handles;  // the job's other living processes, kept between polls
  // How much of the task's own tree is in some task's figure (cpu_seen at its end, then at
  // each later task's end), and whether none of its processes is left: what its leftovers use
  // beyond that is counted with the task running then.
  double tree_cpu_at_exit = 0;
  bool tree_ended = false;
  int64_t checkpoint_mtime = 0;
  bool checkpoint_first_look = true;

  // Reader just after <task>. 0 at </task>; -112 when the input ends first; -118 when a macro
  // expansion would not fit its buffer (with a message).
  int parse(XML_READER& xp);

  // task_launch.cpp: 0, or -148 (with messages); a missing program ends the process.
  int launch(int argc, char** argv);
  // task_supervise.cpp
  bool check_done(int& status);
  void terminate();
  void pause();
  void unpause();
  double cpu_seconds();
  // task_files.cpp
  double read_fraction_done();
  bool checkpoint_changed();
};

struct JOB_DESC {
  std::vector<TASK> tasks;
  std::vector<TASK> daemons;
  std::vector<std::string> unzip_filenames;
  std::string zip_filename;
  std::vector<regexp*> zip_patterns;  // owned; never freed (the process ends by termination)
};

// The one job of the process and the inputs of macro expansion.
extern JOB_DESC job_desc;
extern int nthreads;                    // $NTHREADS; 1 unless --nthreads says otherwise
extern std::string macro_project_dir;   // $PROJECT_DIR; the init data's, once known

// Before the runtime sends standard error to "stderr.txt", a program started by the client
// usually has no standard error at all. While this is set, wrapper_log also appends each line
// to "stderr.txt" in the current directory (the slot), so a job that fails that early leaves
// its reason there.
extern bool log_to_slot_file;
// A line to standard error, and to "stderr.txt" while log_to_slot_file is set.
void wrapper_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads "job.xml" (a logical name) into job_desc. 0, -108 (can't open) or -112 (does not parse).
int read_job_file();
// The parsing part of read_job_file, over any source, into job.
int parse_job(CHAR_SOURCE& source, JOB_DESC& job);
int parse_unzip_input(XML_READER& xp, JOB_DESC& job);
int parse_zip_output(XML_READER& xp, JOB_DESC& job);

// In-place replacement in a buffer of size bytes. 0; -118 when the result would not fit, and
// then the text is unchanged.
int replace_all(char* text, size_t size, const char* from, const char* to);
// $PROJECT_DIR (or "." when unknown), then $NTHREADS. 0 or -118 (text unchanged).
int expand_macros(char* text, size_t size);
