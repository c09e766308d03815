/*
 * Feeds literal message texts to both parsers and checks the values found, the defaults for absent
 * tags and the refusal code, which is written as the number -112 that the header promises.
 */
#include "client_sim/status_parse.h"

#include <gtest/gtest.h>

TEST(StatusParse, ApplicationReportWithOtherPidAndBytes) {
  // s starts uninitialised, so the check on the absent want_network relies on the parser setting
  // that field itself.
  APP_STATUS s;
  const char* text =
      "<current_cpu_time>1.250000e+01</current_cpu_time>\n"
      "<checkpoint_cpu_time>1.000000e+01</checkpoint_cpu_time>\n"
      "<fraction_done>2.500000e-01</fraction_done>\n"
      "<other_pid>4242</other_pid>\n<bytes_sent>100.000000</bytes_sent>\n"
      "<bytes_received>2048.500000</bytes_received>\n";
  ASSERT_EQ(0, parse_status_message(text, s));
  EXPECT_TRUE(s.has_cpu && s.has_checkpoint_cpu && s.has_fraction);
  EXPECT_DOUBLE_EQ(12.5, s.current_cpu_time);
  EXPECT_DOUBLE_EQ(10, s.checkpoint_cpu_time);
  EXPECT_DOUBLE_EQ(0.25, s.fraction_done);
  EXPECT_EQ(4242, s.other_pid);
  EXPECT_DOUBLE_EQ(100, s.bytes_sent);
  EXPECT_DOUBLE_EQ(2048.5, s.bytes_received);
  EXPECT_FALSE(s.want_network);
}

TEST(StatusParse, TimerUpdateWithoutFractionButWantingTheNetwork) {
  APP_STATUS s;
  // CPU time alone is enough for success; the missing fraction only leaves has_fraction false.
  ASSERT_EQ(0, parse_status_message("<current_cpu_time>3.000000e+00</current_cpu_time>\n"
                                    "<checkpoint_cpu_time>0.000000e+00</checkpoint_cpu_time>\n"
                                    "<want_network>1</want_network>\n", s));
  EXPECT_TRUE(s.has_cpu);
  EXPECT_FALSE(s.has_fraction);
  EXPECT_TRUE(s.want_network);
  EXPECT_EQ(0, s.other_pid);
  EXPECT_DOUBLE_EQ(0, s.bytes_sent);
}

TEST(StatusParse, TextsWithoutProgressAreRefused) {
  APP_STATUS s;
  EXPECT_EQ(-112, parse_status_message("", s));
  // Text that holds some other tag is refused just like empty text.
  EXPECT_EQ(-112, parse_status_message("<web_graphics_url>x</web_graphics_url>", s));
}

TEST(StatusParse, TrickleNotices) {
  TRICKLE_NOTICE n;
  ASSERT_EQ(0, parse_trickle_notice("<have_new_trickle_up/>\n<have_new_upload_file/>\n", n));
  EXPECT_TRUE(n.new_trickle_up);
  EXPECT_TRUE(n.new_upload_file);
  // n still holds two true flags here, so a false new_trickle_up shows that the call overwrites
  // the old answer.
  ASSERT_EQ(0, parse_trickle_notice("<have_new_upload_file/>\n", n));
  EXPECT_FALSE(n.new_trickle_up);
  EXPECT_TRUE(n.new_upload_file);
  EXPECT_EQ(-112, parse_trickle_notice("<have_trickle_down/>", n));
}
