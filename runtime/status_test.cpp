/*
 * Checks the exact text of status messages and the bookkeeping behind progress, network use and
 * checkpoints. SetUp() prepares rt through fake_runtime() with the fixture's own shared area, so
 * the test plays the client: it calls a setter or report function, then empties the slot with
 * take() and compares the text. CPU time comes from the fake platform, which makes the totals
 * predictable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/fake_platform.h"
#include "util/error_codes.h"

class Status : public ::testing::Test {
 protected:
  void SetUp() override { fake_runtime(area); }
  // A member, so it lives as long as the test whose reports are written into it.
  SHARED_AREA area;
};

TEST_F(Status, ProgressReportIsExactlyThreeLines) {
  // The pid and byte counts passed on are 0, so no further lines may follow these three.
  EXPECT_EQ(tarvo_report_progress(12.5, 10, 0.25), 0);
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
            "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
            "<fraction_done>2.500000e-01</fraction_done>\n");
}

TEST_F(Status, FullReportCarriesPidAndBytesInOrder) {
  // The fraction 1.5 lies outside 0 to 1 on purpose: this path sends the number as given, neither
  // scaled nor limited.
  EXPECT_EQ(tarvo_report_status(1, 2, 1.5, 4711, 100, 2.5), 0);
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>1.000000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>2.000000e+00</checkpoint_cpu_time>\n"
            "<fraction_done>1.500000e+00</fraction_done>\n"
            "<other_pid>4711</other_pid>\n"
            "<bytes_sent>100.000000</bytes_sent>\n"
            "<bytes_received>2.500000</bytes_received>\n");
}

TEST_F(Status, SecondReportBeforeClientReadsIsRefused) {
  EXPECT_EQ(tarvo_report_progress(1, 0, 0.1), 0);
  EXPECT_EQ(tarvo_report_progress(2, 0, 0.2), ERR_WRITE);
  // The slot must still hold the first report; the refused one may not overwrite it.
  EXPECT_NE(take(area.status_from_app).find("1.000000e+00"), std::string::npos);
}

TEST_F(Status, StandaloneReportsSucceedWithoutSending) {
  rt.standalone = 1;
  // Cleared together with setting standalone, to keep the rule that the pointer is null exactly in
  // that mode. The fixture's area stays readable and shows that nothing was sent.
  rt.area = nullptr;
  EXPECT_EQ(tarvo_report_progress(1, 0, 0.1), 0);
  EXPECT_TRUE(send_status_update(1, 0));
  EXPECT_EQ(area.status_from_app.full, 0);
}

TEST_F(Status, TimerUpdateScalesFractionAndCarriesNetworkAndBytes) {
  // The job's range is 0.5 to 1, so a fraction of 0.5 must arrive as 0.5 + 0.5 * 0.5 = 0.75.
  rt.fraction_done_start = 0.5;
  rt.fraction_done_end = 1;
  tarvo_set_fraction_done(0.5);
  tarvo_need_network();
  // Nothing received, so the expected text has no bytes_received line.
  tarvo_network_usage(3, 0);
  EXPECT_TRUE(send_status_update(7, 6));
  EXPECT_FALSE(send_status_update(8, 6)) << "slot still full";
  EXPECT_EQ(take(area.status_from_app),
            "<current_cpu_time>7.000000e+00</current_cpu_time>\n"
            "<checkpoint_cpu_time>6.000000e+00</checkpoint_cpu_time>\n"
            "<want_network>1</want_network>\n"
            "<fraction_done>7.500000e-01</fraction_done>\n"
            "<bytes_sent>3.000000</bytes_sent>\n");
}

TEST_F(Status, UnknownFractionIsLeftOutOfTimerUpdate) {
  // Relies on the fixture leaving fraction_done at its negative start value.
  EXPECT_TRUE(send_status_update(1, 0));
  EXPECT_EQ(take(area.status_from_app).find("fraction_done"), std::string::npos);
}

// Walks the whole exchange: available at first, unavailable once requested, available again after
// the client's message passes through read_control(), and no want_network line once the
// application is done.
TEST_F(Status, NetworkHandshake) {
  EXPECT_EQ(tarvo_network_poll(), 0);
  tarvo_need_network();
  EXPECT_EQ(tarvo_network_poll(), 1);
  area.control_to_app.send("<network_available/>");
  read_control();
  EXPECT_EQ(tarvo_network_poll(), 0);
  tarvo_network_done();
  EXPECT_TRUE(send_status_update(1, 0));
  EXPECT_EQ(take(area.status_from_app).find("want_network"), std::string::npos);
}

TEST_F(Status, CheckpointIntervalFromPeriodAndMinimum) {
  // A period of 0.9 is cut to 0 and so becomes 300, while 59.9 becomes 59. The minimum of 600
  // lifts 120 but leaves 900 alone, and a minimum of 45 replaces a zero period before the default
  // can apply.
  struct { double period; int minimum; int interval; } cases[] = {
      {0.9, 0, 300}, {59.9, 0, 59}, {0, 0, 300}, {120, 600, 600}, {900, 600, 900}, {0, 45, 45}};
  for (auto c : cases) {
    rt.checkpoint_period = c.period;
    rt.min_checkpoint_period = c.minimum;
    EXPECT_EQ(checkpoint_interval(), c.interval) << c.period << " " << c.minimum;
  }
}

TEST_F(Status, MinimumPeriodRaisesButNeverLowersCountdown) {
  rt.seconds_to_checkpoint = 120;
  tarvo_set_min_checkpoint_period(600);
  EXPECT_EQ(rt.seconds_to_checkpoint, 600);
  // Now the countdown is already above the minimum, and the same call must leave it alone.
  rt.seconds_to_checkpoint = 900;
  tarvo_set_min_checkpoint_period(600);
  EXPECT_EQ(rt.seconds_to_checkpoint, 900);
}

TEST_F(Status, CheckpointOpensAndClosesCriticalSectionAndRecordsCpu) {
  rt.initial_cpu_seconds = 100;
  rt.checkpoint_period = 60;
  // Not ready yet, so this call may not enter the critical section; otherwise the depth checked
  // below would be 2.
  EXPECT_EQ(tarvo_time_to_checkpoint(), 0);
  rt.ready_to_checkpoint = 1;
  rt.seconds_to_checkpoint = 0;
  EXPECT_EQ(tarvo_time_to_checkpoint(), 1);
  EXPECT_EQ(rt.critical_depth, 1);
  fake.cpu_seconds = 5;
  EXPECT_EQ(tarvo_checkpoint_done(), 0);
  EXPECT_EQ(rt.critical_depth, 0);
  EXPECT_EQ(rt.ready_to_checkpoint, 0);
  // The countdown restarts from the 60-second period, as no minimum is set.
  EXPECT_EQ(rt.seconds_to_checkpoint, 60);
  EXPECT_DOUBLE_EQ(rt.last_checkpoint_cpu_seconds, 105);
  double cpu = 0;
  tarvo_wu_cpu_seconds(cpu);
  // The query returns the total that the checkpoint recorded, 100 + 5.
  EXPECT_DOUBLE_EQ(cpu, 105);
}

TEST_F(Status, GraphicsSettersOnlyOutsideStandalone) {
  tarvo_set_web_graphics_url("http://host/g");
  EXPECT_EQ(rt.web_graphics_url_pending, 1);
  EXPECT_STREQ(rt.web_graphics_url, "http://host/g");
  // Switched only after the first setter succeeded, so the second one shows the refusal: its flag
  // stays 0.
  rt.standalone = 1;
  tarvo_set_remote_desktop_addr("host:5900");
  EXPECT_EQ(rt.remote_desktop_addr_pending, 0);
}

// "%f" of a large count is long; the part must reach the message whole, as the client parses it.
TEST_F(Status, LargeByteCountsArriveWhole) {
  const double big = 1e300;
  char whole[1024];
  snprintf(whole, sizeof(whole), "<bytes_sent>%f</bytes_sent>\n", big);
  // 1e300 prints as 301 digits, a point and six decimals, which a short buffer for the part would
  // cut.
  ASSERT_GT(strlen(whole), 300u);
  EXPECT_EQ(tarvo_report_status(1, 0, 0.5, 0, big, 0), 0);
  EXPECT_NE(take(area.status_from_app).find(whole), std::string::npos);
  // The same count again through the timer's path, which reads it from rt; the take() above has
  // freed the slot for it.
  tarvo_network_usage(big, 0);
  EXPECT_TRUE(send_status_update(1, 0));
  EXPECT_NE(take(area.status_from_app).find(whole), std::string::npos);
}
