/*
 * Drives timer_handler() by hand, one call per tick, against a fake platform and a SHARED_AREA
 * held by the fixture, so ten ticks stand for a second without real waiting. A test sets options
 * or fills a slot, runs ticks, then looks at rt, the fake's counters and the slots meant for the
 * client. The counts are exact: work done once a second falls on ticks divisible by ten, so
 * several tests stop one tick short and then run one more.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/fake_platform.h"

// Runs ticks as the timer thread would; the exit status if one of them ends the process.
static int run_ticks(int n) {
  for (int i = 0; i < n; i++) {
    int status = exit_status_of([] { timer_handler(); });
    // 1000 means that the handler returned normally; another value is the exit code of the tick
    // that ended the process, and the remaining ticks are not run.
    if (status != 1000) return status;
    // Counted after the handler, whereas elapsed_ticks is counted inside it before the control
    // slot is read: a tick that brings a suspend is elapsed but not running.
    if (!rt.status.suspended) rt.running_ticks++;
  }
  return 1000;
}

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_runtime(area);
    // Otherwise a status report would fill the slot every second; tests about the periodic report
    // turn it back on.
    rt.options.send_periodic_status = 0;
  }
  SHARED_AREA area;
};

// Tick 300 still passes, as the deadline itself is allowed. Ticks 301 to 309 are late, but the
// check runs only on whole seconds, so tick 310 is the first to exit.
TEST_F(Timer, NoHeartbeatDeclaresClientDeadOnFirstSecondAfterTick300) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_ticks(309), 1000);
  EXPECT_EQ(run_ticks(1), 0);
  EXPECT_EQ(rt.tick_count, 310);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": No heartbeat from client for 30 sec - exiting\n"), std::string::npos);
  EXPECT_NE(err.find(" timer handler: client dead, exiting\n"), std::string::npos);
}

// The message is read in tick 251, which moves the deadline to 551; the last check here, at tick
// 550, still passes.
TEST_F(Timer, HeartbeatRenewsDeadline) {
  run_ticks(250);
  area.heartbeat_to_app.send("<heartbeat/>");
  EXPECT_EQ(run_ticks(300), 1000);
  EXPECT_EQ(rt.heartbeat_deadline, 251 + 300);
}

// A nonzero critical_depth skips the check, but ticks go on counting and the deadline does not
// move. So the first whole second after leaving, tick 410, ends the process.
TEST_F(Timer, CriticalSectionPostponesDeadClientCheck) {
  testing::internal::CaptureStderr();
  tarvo_enter_critical();
  EXPECT_EQ(run_ticks(400), 1000);
  tarvo_leave_critical();
  EXPECT_EQ(run_ticks(10), 0);
  EXPECT_EQ(rt.tick_count, 410);
  testing::internal::GetCapturedStderr();
}

// With a client_pid set, the deadline is not consulted. The process is looked up on multiples of
// 100, which gives 10 lookups in 1000 ticks, and a client lost after tick 1000 goes unnoticed
// until tick 1100.
TEST_F(Timer, ClientProcessIsCheckedEveryTenSecondsIgnoringHeartbeats) {
  testing::internal::CaptureStderr();
  rt.client_pid = 4242;
  EXPECT_EQ(run_ticks(1000), 1000) << "no heartbeat needed while the process lives";
  EXPECT_EQ(fake.client_checks, 10);
  fake.client_alive = false;
  area.heartbeat_to_app.send("<heartbeat/>");
  EXPECT_EQ(run_ticks(99), 1000);
  EXPECT_EQ(run_ticks(1), 0);
  EXPECT_EQ(rt.tick_count, 1100);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(": TARVO client no longer exists - exiting\n"), std::string::npos);
}

// The suspend is read in tick 1 and the dead client found in tick 100, so the single resume comes
// from handle_dead_client and not from a control message.
TEST_F(Timer, DeadClientResumesSuspendedWorkerBeforeExit) {
  testing::internal::CaptureStderr();
  rt.client_pid = 4242;
  fake.client_alive = false;
  area.control_to_app.send("<suspend/>");
  EXPECT_EQ(run_ticks(100), 0);
  EXPECT_EQ(fake.suspends, 1);
  EXPECT_EQ(fake.resumes, 1);
  testing::internal::GetCapturedStderr();
}

TEST_F(Timer, RecordOnlyModeFlagsLostClientAndRepeatsTheLines) {
  // Replaces the setup made by SetUp. With act_on_control off, a lost client is logged and flagged
  // but the process goes on, so the next second finds it lost again.
  fake_runtime(area, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_ticks(330), 1000);
  EXPECT_EQ(rt.status.heartbeat_lost, 1);
  std::string err = testing::internal::GetCapturedStderr();
  size_t n = 0;
  // Only the second of the two lines logged per failed check holds this text, so n counts failed
  // checks.
  for (size_t at = err.find("client dead"); at != std::string::npos; at = err.find("client dead", at + 1)) n++;
  EXPECT_EQ(n, 3u) << "ticks 310, 320 and 330";
}

TEST_F(Timer, HeartbeatSlotCarriesWssAndNetworkFlag) {
  area.heartbeat_to_app.send("<heartbeat/><suspend_network>1</suspend_network><wss>1000</wss>");
  run_ticks(1);
  EXPECT_EQ(rt.status.suspend_network, 1);
  EXPECT_DOUBLE_EQ(rt.status.wss, 1000);
  int deadline = rt.heartbeat_deadline;
  // Any message read first clears suspend_network, so leaving the tag out means 0, while a missing
  // wss or max_wss would keep its old value.
  area.heartbeat_to_app.send("<wss>2000</wss><max_wss>3000</max_wss>");
  run_ticks(1);
  EXPECT_EQ(area.heartbeat_to_app.full, 0) << "consumed without a heartbeat";
  EXPECT_EQ(rt.status.suspend_network, 0);
  EXPECT_DOUBLE_EQ(rt.status.wss, 2000);
  EXPECT_DOUBLE_EQ(rt.status.max_wss, 3000);
  EXPECT_EQ(rt.heartbeat_deadline, deadline) << "only <heartbeat/> renews";
}

TEST_F(Timer, SuspendedStopsCountersAndPeriodicStatus) {
  rt.options.send_periodic_status = 1;
  rt.client_pid = 1;
  run_ticks(10);
  // Taking the message empties the slot, so a full slot further down could only come from the
  // suspended ticks.
  EXPECT_NE(take(area.status_from_app), "");
  area.control_to_app.send("<suspend/>");
  run_ticks(30);
  EXPECT_EQ(area.status_from_app.full, 0);
  // The suspend arrives in tick 11 after that tick was counted as elapsed.
  EXPECT_EQ(rt.elapsed_ticks, 11);
  EXPECT_EQ(rt.running_ticks, 10);
  EXPECT_EQ(rt.tick_count, 40);
  area.control_to_app.send("<resume/>");
  run_ticks(10);
  // The resume arrives in tick 41 after that tick was seen as suspended.
  EXPECT_EQ(rt.elapsed_ticks, 20);
  // Ticks 1 to 10 and 41 to 50: the resume has already taken effect when run_ticks looks at the
  // end of tick 41.
  EXPECT_EQ(rt.running_ticks, 20);
  EXPECT_NEAR(tarvo_elapsed_seconds(), 2.0, 1e-9);
  EXPECT_NE(take(area.status_from_app), "") << "periodic status again";
}

TEST_F(Timer, PeriodicStatusCarriesCpuTimeOncePerSecond) {
  rt.options.send_periodic_status = 1;
  rt.client_pid = 1;
  rt.initial_cpu_seconds = 10;
  rt.last_checkpoint_cpu_seconds = 10;
  fake.cpu_seconds = 2.5;
  run_ticks(9);
  EXPECT_EQ(area.status_from_app.full, 0);
  run_ticks(1);
  // The CPU time is the initial 10 plus the measured 2.5; the checkpoint time is sent as stored,
  // with nothing added.
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n");
}

// The counter goes from 3 to 0 at ticks 10, 20 and 30, and the last step sets the ready flag.
TEST_F(Timer, CheckpointCountdownRunsOncePerSecond) {
  rt.client_pid = 1;
  rt.seconds_to_checkpoint = 3;
  run_ticks(29);
  EXPECT_EQ(rt.ready_to_checkpoint, 0);
  run_ticks(1);
  EXPECT_EQ(rt.ready_to_checkpoint, 1);
  run_ticks(20);
  EXPECT_EQ(rt.seconds_to_checkpoint, 0) << "no countdown while ready";
}

TEST_F(Timer, FinishTickSendsFinalStatusThenStops) {
  rt.client_pid = 1;
  rt.fraction_done_start = 0.5;
  rt.fraction_done_end = 1;
  rt.fraction_done = 1;
  fake.cpu_seconds = 3;
  rt.finish_requested = 1;
  // A finish request is served before the tick is counted, so the final status does not wait for a
  // whole second.
  run_ticks(1);
  EXPECT_EQ(rt.timer_stopped, 1);
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>3.000000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>1.000000e+00</fraction_done>\n");
  int ticks = rt.tick_count;
  area.control_to_app.send("<quit/>");
  EXPECT_EQ(run_ticks(50), 1000);
  EXPECT_EQ(rt.tick_count, ticks);
  EXPECT_EQ(area.control_to_app.full, 1) << "a stopped timer reads nothing";
}

TEST_F(Timer, FinalStatusKeepsTheCpuTimeTheApplicationReported) {
  rt.client_pid = 1;
  rt.fraction_done = 1;
  fake.cpu_seconds = 0.5;  // the supervising process itself hardly runs
  tarvo_report_progress(120, 100, 0.9);
  // Empties the slot, so that the text compared below can only be the final status.
  take(area.status_from_app);
  rt.finish_requested = 1;
  run_ticks(1);
  // The larger value wins for both times: 120 over the measured 0.5, and 100 over the stored
  // checkpoint time of 0.
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>1.200000e+02</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+02</checkpoint_cpu_time>\n"
            "<fraction_done>1.000000e+00</fraction_done>\n");
}

TEST_F(Timer, GraphicsTextsWaitForEmptySlotUrlFirst) {
  rt.client_pid = 1;
  tarvo_set_web_graphics_url("http://h/g");
  tarvo_set_remote_desktop_addr("h:5900");
  run_ticks(10);
  EXPECT_EQ(take(area.graphics_from_app), "<web_graphics_url>http://h/g</web_graphics_url>");
  // The address found the slot full in the first second and stayed pending; a text is dropped from
  // pending once sent, so the third second sends nothing.
  run_ticks(10);
  EXPECT_EQ(take(area.graphics_from_app), "<remote_desktop_addr>h:5900</remote_desktop_addr>");
  run_ticks(10);
  EXPECT_EQ(area.graphics_from_app.full, 0);
}

TEST_F(Timer, SlotStepsFollowTheOptions) {
  rt.client_pid = 1;
  rt.options.enable_trickle_down = 0;
  rt.options.enable_control_messages = 0;
  area.control_to_app.send("<quit/>");
  EXPECT_EQ(run_ticks(20), 1000);
  EXPECT_EQ(fake.trickle_reads, 0);
  // Notices go out once a second under the trickle-up option, here at ticks 10 and 20, while the
  // trickle-down slot is read on each tick.
  EXPECT_EQ(fake.trickle_notices, 2);
  EXPECT_EQ(area.control_to_app.full, 1);
  rt.options.enable_trickle_down = 1;
  run_ticks(5);
  EXPECT_EQ(fake.trickle_reads, 5);
}

TEST_F(Timer, TimerCallbackRunsOncePerSecond) {
  // Static, so that the lambda can reach it without a capture; it is reset because a static keeps
  // its value if the test is repeated.
  static int calls;
  calls = 0;
  rt.client_pid = 1;
  tarvo_set_timer_callback([] { calls++; });
  run_ticks(35);
  EXPECT_EQ(calls, 3);
}
