// Where a task's processes go when the wrapper may itself run inside a job (a client started
// from the task scheduler, RunAs or a remote session): before Windows 8 a process belongs to one
// job only, so a task gets a job of its own only by being created outside the caller's.
#pragma once

// What the caller's own job allows, as far as it can be read.
struct OUTER_JOB {
  bool in_job = false;            // the caller is in a job
  bool limits_known = false;      // and its limits could be read
  bool breakaway_ok = false;      // a child may be created outside it when it asks
  bool silent_breakaway = false;  // every child is created outside it anyway
};

enum JOB_PLACEMENT {
  // Created as usual, then placed in a job of its own: inside the caller's job where the system
  // nests jobs, else (the assignment refused) followed through parent ids.
  JOB_PLACE_OWN,
  // Created outside the caller's job, then placed in a job of its own.
  JOB_PLACE_BREAKAWAY,
};

JOB_PLACEMENT job_placement(const OUTER_JOB& outer);
