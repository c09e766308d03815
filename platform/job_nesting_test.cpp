#include "platform/job_nesting.h"

#include <gtest/gtest.h>

namespace {

TEST(JobNesting, BreaksAwayOnlyFromAJobKnownToAllowIt) {
  struct {
    bool in_job, limits_known, breakaway_ok, silent;
    JOB_PLACEMENT want;
  } cases[] = {
      {false, false, false, false, JOB_PLACE_OWN},        // no outer job
      {false, true, true, false, JOB_PLACE_OWN},          // limits of no job mean nothing
      {true, true, true, false, JOB_PLACE_BREAKAWAY},     // allowed on request
      {true, true, false, false, JOB_PLACE_OWN},          // forbidden: nested or parent ids
      {true, true, true, true, JOB_PLACE_OWN},            // outside already, no request
      {true, true, false, true, JOB_PLACE_OWN},
      {true, false, true, false, JOB_PLACE_OWN},          // unreadable: a request could fail
      {true, false, false, false, JOB_PLACE_OWN},
  };
  for (const auto& c : cases) {
    OUTER_JOB outer;
    outer.in_job = c.in_job;
    outer.limits_known = c.limits_known;
    outer.breakaway_ok = c.breakaway_ok;
    outer.silent_breakaway = c.silent;
    EXPECT_EQ(job_placement(outer), c.want)
        << c.in_job << c.limits_known << c.breakaway_ok << c.silent;
  }
}

}  // namespace
