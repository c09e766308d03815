// A task or daemon of the job as it runs: its description, its process tree, and what the run
// loop follows of it (suspension, running time, checkpoints). Launch in task_launch.cpp,
// supervision in task_supervise.cpp, the files the task writes in task_files.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process.h"
#include "wrapper/job_desc.h"

// TASK::launch's result when the program file is missing (after its "application ... missing"
// line): the status the wrapper then ends with.
enum { LAUNCH_PROGRAM_MISSING = 1 };

// What a launch takes from the wrapper.
struct WRAPPER_INPUTS {
  int argc = 0;
  char** argv = nullptr;    // appended to the command line of a task that asks for them
  std::string project_dir;  // $PROJECT_DIR in application: the init data's
};

struct TASK {
  const TASK_DESC desc;      // as job.xml says
  std::string command_line;  // desc's, with the wrapper's arguments once launched, if asked
  PROCESS_TREE tree;
  bool launched = false;
  double cpu_at_exit = 0;  // the task's CPU figure when it was found ended
  double cpu_base = 0;     // the job's CPU time before the task
  bool is_suspended = false;
  double run_seconds = 0;  // unsuspended polls since the launch
  int64_t checkpoint_mtime = 0;
  bool checkpoint_first_look = true;

  explicit TASK(const TASK_DESC& d) : desc(d), command_line(d.command_line) {}

  // task_launch.cpp: 0, -148 (with messages), or LAUNCH_PROGRAM_MISSING; WRAPPER_TRY_LATER
  // when the program stays held by another program.
  int launch(const WRAPPER_INPUTS& in);
  int append_arguments(const std::string& path, const WRAPPER_INPUTS& in);
  // task_supervise.cpp
  void terminate();  // every process the wrapper started, daemons included
  void pause();
  void unpause();
  // task_files.cpp
  double read_fraction_done();
  bool checkpoint_changed();
};
