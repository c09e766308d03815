// The job's tasks and daemons while the wrapper runs them, and what the run loop does to them
// each poll: a task's end and time limit, its CPU time with what earlier tasks left running,
// the client's suspend and resume, and the daemons.
#pragma once

#include <cstddef>
#include <vector>

#include "wrapper/cpu_accounting.h"
#include "wrapper/job_desc.h"
#include "wrapper/task.h"

struct JOB_RUN {
  std::vector<TASK> tasks;  // the job's, by index
  std::vector<TASK> daemons;
  JOB_CPU cpu;  // one account per task

  explicit JOB_RUN(const JOB_DESC& job);
};

// Whether task i has ended: by itself (status its exit code; -1 when that cannot be read), or
// at its time limit (status 0, its tree ended). Its CPU figure is then in cpu_at_exit.
bool check_done(JOB_RUN& run, size_t i, int& status);
// Task i's CPU seconds: its own tree's, and what earlier tasks' processes used since they were
// last counted. Measures the trees.
double task_cpu_seconds(JOB_RUN& run, size_t i);
// The client's suspension applied to the task.
void follow_suspension(TASK& task, bool client_suspended);
// Launches every daemon in order; 0, or the first non-zero launch result.
int start_daemons(JOB_RUN& run, const WRAPPER_INPUTS& in);
// Ends every daemon that was launched, with what it started.
void stop_daemons(JOB_RUN& run);
// Resumes every suspended task that has no container of its own.
void resume_unheld(JOB_RUN& run);
// Ends every process the wrapper started: the daemons, the tasks' trees, anything else, after
// resume_unheld.
void end_all(JOB_RUN& run);
