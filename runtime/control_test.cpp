/*
 * Tests how control messages suspend, resume, quit and abort the worker, all in one thread. A
 * delivery puts text in the control_to_app slot of an in-memory area and calls read_control()
 * directly; the results are read from rt and from the counters in fake. An exit comes back as a
 * status, because the fake tarvo_exit throws EXITED instead of ending the process. The tests enter
 * and leave critical sections themselves, to place a message before, inside or after one.
 */
#include <gtest/gtest.h>

#include "runtime/fake_platform.h"

class Control : public ::testing::Test {
 protected:
  void SetUp() override { fake_runtime(area); }
  // Sends one control message and lets the timer's step handle it; the exit status, or 1000.
  int deliver(const char* text) {
    area.control_to_app.send(text);
    // 1000 means read_control() returned; the exit statuses expected here are 0, 194 and -197, so
    // the two can't be confused.
    return exit_status_of([] { read_control(); });
  }
  SHARED_AREA area;
};

TEST_F(Control, SuspendAndResumeActOnWorker) {
  EXPECT_EQ(deliver("<suspend/>"), 1000);
  EXPECT_EQ(rt.status.suspended, 1);
  EXPECT_EQ(fake.suspends, 1);
  EXPECT_EQ(deliver("<resume/>"), 1000);
  EXPECT_EQ(rt.status.suspended, 0);
  EXPECT_EQ(fake.resumes, 1);
  EXPECT_EQ(fake.locks_held, 0);
}

TEST_F(Control, RepeatedSuspendNeedsOneResume) {
  deliver("<suspend/>");
  deliver("<suspend/>");
  deliver("<suspend/>");
  deliver("<resume/>");
  // Checks the balance, not the counts: however the repeats are handled, one resume must leave no
  // stop behind.
  EXPECT_EQ(fake.suspends - fake.resumes, 0);
  EXPECT_EQ(rt.status.suspended, 0);
}

TEST_F(Control, SuspendWhileSuspendedInsideCriticalSectionNeedsOneResume) {
  deliver("<suspend/>");
  tarvo_enter_critical();
  // This one arrives one level deep with the worker already stopped. If it were left pending,
  // leaving the section would stop the worker again with no resume to follow.
  deliver("<suspend/>");
  deliver("<resume/>");
  tarvo_leave_critical();
  EXPECT_EQ(rt.status.suspended, 0);
  EXPECT_EQ(fake.suspends - fake.resumes, 0);
}

TEST_F(Control, SuspendAndResumeInOneMessageLeavesItRunning) {
  deliver("<suspend/><resume/>");
  EXPECT_EQ(rt.status.suspended, 0);
  EXPECT_EQ(fake.suspends, fake.resumes);
}

TEST_F(Control, SuspendInsideCriticalSectionWaitsForItsEnd) {
  tarvo_enter_critical();
  tarvo_enter_critical();
  deliver("<suspend/>");
  EXPECT_EQ(rt.status.suspended, 0);
  EXPECT_EQ(rt.suspend_pending, 1);
  EXPECT_EQ(fake.suspends, 0);
  tarvo_leave_critical();
  EXPECT_EQ(fake.suspends, 0) << "still one level deep";
  tarvo_leave_critical();
  EXPECT_EQ(rt.status.suspended, 1);
  EXPECT_EQ(rt.suspend_pending, 0);
  EXPECT_EQ(fake.suspends, 1);
  EXPECT_EQ(fake.locks_held, 0);
}

TEST_F(Control, ResumeInsideCriticalSectionCancelsPendingSuspend) {
  tarvo_enter_critical();
  deliver("<suspend/>");
  deliver("<resume/>");
  EXPECT_EQ(rt.suspend_pending, 0);
  tarvo_leave_critical();
  EXPECT_EQ(fake.suspends, 0);
  EXPECT_EQ(fake.resumes, 0);
  EXPECT_EQ(rt.status.suspended, 0);
}

// The worker suspends itself after it released the mutex; a resume handled in between must not
// leave it stopped while the status says it runs.
TEST_F(Control, ResumeWhileTheWorkerStopsItselfRunsItAgain) {
  struct { const char* request; int status; } cases[] = {{"<resume/>", 1000}, {"<quit/>", 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.request);
    fake_runtime(area);
    tarvo_enter_critical();
    deliver("<suspend/>");
    int status = 1000;
    // The callback runs inside the fake suspend_worker before stopped is raised. A resume that
    // doesn't wait finds stopped at 0 and does nothing, then the stop completes and stopped stays
    // 1. Calling wait_worker_stopped first makes it 1, and the resume takes it back to 0.
    fake.while_stopping = [&] { status = deliver(c.request); };
    tarvo_leave_critical();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(fake.stopped, 0) << "stopped for good";
    EXPECT_EQ(rt.worker_stopping, 0);
    if (c.status == 1000) {
      EXPECT_EQ(rt.status.suspended, 0);
    }
  }
}

TEST_F(Control, QuitOutsideCriticalSectionResumesThenExitsWithZero) {
  deliver("<suspend/>");
  EXPECT_EQ(deliver("<quit/>"), 0);
  EXPECT_EQ(fake.resumes, 1) << "a suspended worker is resumed before the exit";
}

TEST_F(Control, QuitInsideCriticalSectionExitsWhenItEnds) {
  tarvo_enter_critical();
  EXPECT_EQ(deliver("<quit/>"), 1000);
  EXPECT_EQ(rt.status.quit_requested, 1);
  EXPECT_EQ(exit_status_of([] { tarvo_leave_critical(); }), 0);
}

TEST_F(Control, PendingQuitIsCarriedOutByAnyLaterMessage) {
  tarvo_enter_critical();
  deliver("<quit/>");
  rt.critical_depth = 0;  // the section ended without passing through its check
  // The reread message asks for no exit; status 0 comes from the quit recorded earlier.
  EXPECT_EQ(deliver("<reread_app_info/>"), 0);
}

TEST_F(Control, RecordOnlyModeNeverActsButLeaveCriticalStillExits) {
  fake_runtime(area, false);
  EXPECT_EQ(deliver("<suspend/>"), 1000);
  EXPECT_EQ(rt.status.suspended, 1);
  EXPECT_EQ(deliver("<quit/>"), 1000);
  EXPECT_EQ(deliver("<abort/>"), 1000);
  EXPECT_EQ(fake.suspends + fake.resumes + fake.breakpoints, 0);
  EXPECT_EQ(rt.status.quit_requested, 1);
  EXPECT_EQ(rt.status.abort_requested, 1);
  tarvo_enter_critical();
  EXPECT_EQ(exit_status_of([] { tarvo_leave_critical(); }), 0) << "quit is looked at first";
}

TEST_F(Control, AbortPendingAtEndOfCriticalSectionGives194WithoutDump) {
  tarvo_enter_critical();
  EXPECT_EQ(deliver("<abort/>"), 1000);
  EXPECT_EQ(exit_status_of([] { tarvo_leave_critical(); }), 194);
  EXPECT_EQ(fake.breakpoints, 0);
}

TEST_F(Control, AbortRaisesBreakpointAndFallsBackTo194) {
  // Makes the fake breakpoint throw -197, which tells an end at the breakpoint from the 194
  // fallback reached when it returns.
  fake.breakpoint_returns = false;
  EXPECT_EQ(deliver("<abort/>"), -197);
  EXPECT_EQ(fake.breakpoints, 1);
  // A fresh fake lets the breakpoint return again and sets the counters back to 0, so the counts
  // below belong to this run.
  fake_runtime(area);
  deliver("<suspend/>");
  EXPECT_EQ(deliver("<abort/>"), 194);
  EXPECT_EQ(fake.breakpoints, 1);
  EXPECT_EQ(fake.resumes, 1);
  EXPECT_EQ(fake.locks_held, 0) << "the mutex is released before the fallback exit";
}

TEST_F(Control, RereadAndUnknownText) {
  EXPECT_EQ(deliver("<something_else/>"), 1000);
  EXPECT_EQ(area.control_to_app.full, 0) << "unknown text is consumed";
  EXPECT_EQ(rt.status.reread_app_info, 0);
  deliver("<reread_app_info/>");
  EXPECT_EQ(rt.status.reread_app_info, 1);
}

TEST_F(Control, LeavingMoreOftenThanEnteringKeepsDepthAtZero) {
  tarvo_leave_critical();
  tarvo_leave_critical();
  // Were the depth to fall to -2, the enter below would give -1 instead of 1.
  EXPECT_EQ(rt.critical_depth, 0);
  tarvo_enter_critical();
  EXPECT_EQ(rt.critical_depth, 1);
}

TEST_F(Control, EmptySlotTakesNoLock) {
  read_control();
  EXPECT_EQ(fake.lock_calls, 0);
  deliver("<resume/>");
  EXPECT_EQ(fake.lock_calls, 1);
}
