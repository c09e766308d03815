#include "platform/job_nesting.h"

// Asking to break away from a job that forbids it fails the creation itself, so only limits
// read and allowing it earn the request.
JOB_PLACEMENT job_placement(const OUTER_JOB& outer) {
  if (!outer.in_job || !outer.limits_known || outer.silent_breakaway) return JOB_PLACE_OWN;
  return outer.breakaway_ok ? JOB_PLACE_BREAKAWAY : JOB_PLACE_OWN;
}
