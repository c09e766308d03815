#include "runtime/init_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define make_dir(p) _mkdir(p)
#define change_dir(p) _chdir(p)
#define process_id() _getpid()
#else
#include <sys/stat.h>
#include <unistd.h>
#define make_dir(p) mkdir(p, 0700)
#define change_dir(p) chdir(p)
#define process_id() getpid()
#endif

#include "util/error_codes.h"
#include "util/test_dir.h"

// What the reader keeps of a tag for comparison.
const int RECORD_TAG = 246;

namespace {

// The process id keeps test programs running side by side apart, and the counter keeps names
// within one program apart. It is shared by all stems: parse_4242_0 may be followed by
// write_4242_1.
std::string unique_name(const char* stem) {
  static int n = 0;
  return std::string(stem) + "_" + std::to_string(process_id()) + "_" + std::to_string(n++);
}

// Binary mode keeps newlines as the test gives them on Windows too. ASSERT_TRUE returns from the
// function it stands in, which therefore has to be void.
void write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs(text.c_str(), f);
  fclose(f);
}

int parse_text(const std::string& text, APP_INIT_DATA& d) {
  std::string path = unique_name("parse") + ".xml";
  write_file(path, text);
  FILE* f = fopen(path.c_str(), "r");
  int rc = parse_init_data_file(f, d);
  fclose(f);
  remove(path.c_str());
  return rc;
}

// The plain fields all get values other than those clear() sets, so a field that the writer, the
// reader or copy() forgets shows up as a difference. The fractions have few decimals, such as
// 33.25, and so survive the writer's six. A field added to the record belongs here and in the
// round-trip test.
APP_INIT_DATA full_record() {
  APP_INIT_DATA d;
  d.major_version = 7;
  d.minor_version = 2;
  d.release = 4;
  d.app_version = 812;
  strcpy(d.app_name, "wrapper_app");
  strcpy(d.symstore, "http://sym.example.org/");
  strcpy(d.acct_mgr_url, "http://am.example.org/");
  // Has to come from strdup or malloc, because the record's destructor passes it to free().
  d.project_preferences = strdup("<project_preferences>\n<color>blue</color>\n</project_preferences>\n");
  d.userid = 11;
  d.teamid = 12;
  d.hostid = 13;
  // Three markup characters and a byte above 0x7f, so the round trip covers the escaping of both
  // kinds.
  strcpy(d.user_name, "Ann <&> \xe9");
  strcpy(d.team_name, "T&T");
  strcpy(d.project_dir, "C:/data/projects/p.example.org");
  strcpy(d.tarvo_dir, "C:/data");
  strcpy(d.wu_name, "wu_1");
  strcpy(d.result_name, "wu_1_0");
  strcpy(d.authenticator, "0123456789abcdef");
  d.slot = 3;
  d.client_pid = 4242;
  d.user_total_credit = 1000.5;
  d.user_expavg_credit = 10.25;
  d.host_total_credit = 500;
  d.host_expavg_credit = 5.5;
  d.resource_share_fraction = 0.5;
  d.host_info.p_ncpus = 4;
  strcpy(d.host_info.domain_name, "box");
  d.host_info.coprocs.nvidia.count = 1;
  strcpy(d.host_info.coprocs.nvidia.name, "GTX");
  d.host_info.coprocs.nvidia.peak_flops = 1e12;
  // With n_rsc at 2, entries 0 and 1 are in use. Entry 1 repeats the nvidia record, and its
  // peak_flops is compared after the round trip.
  d.host_info.coprocs.n_rsc = 2;
  d.host_info.coprocs.coprocs[1] = d.host_info.coprocs.nvidia;
  d.proxy_info.use_socks_proxy = true;
  strcpy(d.proxy_info.socks_server_name, "socks.lan");
  d.proxy_info.present = true;
  d.proxy_info.http_server_port = 0;
  d.proxy_info.socks_server_port = 1080;
  d.global_prefs.init();
  d.global_prefs.clear_bools();  // what the reader starts from
  d.global_prefs.max_cpus = 3;
  d.global_prefs.run_on_batteries = true;
  d.global_prefs.cpu_times.days[1] = TIME_SPAN{true, 9, 18};
  d.starting_elapsed_time = 12.5;
  d.using_sandbox = true;
  d.rsc_fpops_est = 1e13;
  d.rsc_fpops_bound = 1e14;
  d.rsc_memory_bound = 5e8;
  d.rsc_disk_bound = 1e9;
  d.computation_deadline = 1700000000;
  d.fraction_done_start = 0.25;
  d.fraction_done_end = 0.75;
  strcpy(d.gpu_type, "NVIDIA");
  d.gpu_device_num = 0;
  d.gpu_opencl_dev_index = 1;
  d.gpu_usage = 0.5;
  d.ncpus = 2;
  d.vbox_window = true;
  d.checkpoint_period = 120;
  strcpy(d.comm_obj_name, "tarvo_3");
  d.wu_cpu_time = 33.25;
  return d;
}

// Reads back in text mode, so on Windows the line ends come out as plain newlines and the expected
// texts hold on both platforms. It uses EXPECT_EQ because the ASSERT macros can't stand in a
// function that returns a value.
std::string write_text(const APP_INIT_DATA& d) {
  std::string path = unique_name("write") + ".xml";
  FILE* f = fopen(path.c_str(), "w");
  EXPECT_EQ(0, write_init_data_file(f, d));
  fclose(f);
  f = fopen(path.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  remove(path.c_str());
  return text;
}

}  // namespace

TEST(InitData, WrittenFileReadsBackAsTheSameRecord) {
  APP_INIT_DATA a = full_record();
  std::string text = write_text(a);
  APP_INIT_DATA b;
  ASSERT_EQ(0, parse_text(text, b)) << text;
#define SAME_INT(f) EXPECT_EQ(a.f, b.f) << #f
#define SAME_DOUBLE(f) EXPECT_DOUBLE_EQ(a.f, b.f) << #f
#define SAME_TEXT(f) EXPECT_STREQ(a.f, b.f) << #f
  SAME_INT(major_version); SAME_INT(minor_version); SAME_INT(release); SAME_INT(app_version);
  SAME_TEXT(app_name); SAME_TEXT(symstore); SAME_TEXT(acct_mgr_url);
  SAME_INT(userid); SAME_INT(teamid); SAME_INT(hostid);
  SAME_TEXT(user_name); SAME_TEXT(team_name); SAME_TEXT(project_dir); SAME_TEXT(tarvo_dir);
  SAME_TEXT(wu_name); SAME_TEXT(result_name); SAME_TEXT(authenticator);
  SAME_INT(slot); SAME_INT(client_pid);
  SAME_DOUBLE(user_total_credit); SAME_DOUBLE(user_expavg_credit);
  SAME_DOUBLE(host_total_credit); SAME_DOUBLE(host_expavg_credit);
  SAME_DOUBLE(resource_share_fraction); SAME_DOUBLE(starting_elapsed_time);
  SAME_INT(using_sandbox); SAME_DOUBLE(rsc_fpops_est); SAME_DOUBLE(rsc_fpops_bound);
  SAME_DOUBLE(rsc_memory_bound); SAME_DOUBLE(rsc_disk_bound); SAME_DOUBLE(computation_deadline);
  SAME_DOUBLE(fraction_done_start); SAME_DOUBLE(fraction_done_end); SAME_TEXT(gpu_type);
  SAME_INT(gpu_device_num); SAME_INT(gpu_opencl_dev_index); SAME_DOUBLE(gpu_usage);
  SAME_DOUBLE(ncpus); SAME_INT(vbox_window); SAME_DOUBLE(checkpoint_period);
  SAME_TEXT(comm_obj_name); SAME_DOUBLE(wu_cpu_time);
  SAME_INT(host_info.p_ncpus); SAME_TEXT(host_info.domain_name);
  SAME_INT(host_info.coprocs.n_rsc); SAME_TEXT(host_info.coprocs.nvidia.name);
  SAME_DOUBLE(host_info.coprocs.coprocs[1].peak_flops);
  SAME_INT(proxy_info.present); SAME_INT(proxy_info.use_socks_proxy);
  SAME_TEXT(proxy_info.socks_server_name); SAME_INT(proxy_info.socks_server_port);
  SAME_INT(proxy_info.http_server_port);
  SAME_INT(global_prefs.max_cpus); SAME_INT(global_prefs.run_on_batteries);
  // full_record doesn't set run_if_user_active, network_wifi_only or vm_max_used_frac by name;
  // they keep what init() and clear_bools() gave them, and the reader has to arrive at the same
  // values.
  SAME_INT(global_prefs.run_if_user_active); SAME_INT(global_prefs.network_wifi_only);
  SAME_INT(global_prefs.cpu_times.days[1].present);
  SAME_DOUBLE(global_prefs.cpu_times.days[1].end_hour);
  SAME_DOUBLE(global_prefs.vm_max_used_frac);
  // The element comes back with the writer's own pair of tags around the stored one.
  ASSERT_TRUE(b.project_preferences);
  // The stored text has its own tags and the writer adds a pair around it. The reader puts back
  // the outer start tag, takes the rest of its line as the empty line, then the inner start tag
  // and the color line, and stops at the first end tag, the inner one. The outer end tag is left
  // to the parse loop, which passes over it.
  EXPECT_STREQ("<project_preferences>\n\n<project_preferences>\n<color>blue</color>\n"
               "</project_preferences>\n",
               b.project_preferences);
}

TEST(InitData, WriterTemplates) {
  APP_INIT_DATA a;
  std::string text = write_text(a);
  EXPECT_EQ(0u, text.find("<app_init_data>\n<major_version>0</major_version>\n"));
  EXPECT_EQ(std::string::npos, text.find("<app_name>"));  // empty texts are left out
  EXPECT_EQ(std::string::npos, text.find("<project_preferences>"));
  // gpu_type is the exception among the texts: its element is there even when empty. The -1 is the
  // start value from clear().
  EXPECT_NE(std::string::npos, text.find("<gpu_type></gpu_type>\n<gpu_device_num>-1</gpu_device_num>\n"));
  EXPECT_NE(std::string::npos, text.find("</global_preferences>\n</app_init_data>\n"));
  strcpy(a.user_name, "a<b");
  text = write_text(a);
  EXPECT_NE(std::string::npos, text.find("<user_name>a&lt;b</user_name>\n"));
}

TEST(InitData, WriterProducesTheTemplateInOrder) {
  APP_INIT_DATA d;
  d.major_version = 7;
  d.minor_version = 1;
  d.release = 3;
  d.app_version = 500;
  d.userid = 11;
  d.teamid = 12;
  d.hostid = 13;
  strcpy(d.app_name, "app");
  strcpy(d.symstore, "sym");
  strcpy(d.acct_mgr_url, "am");
  // Has no tags of its own, so the expected text shows exactly which pair the writer adds.
  d.project_preferences = strdup("<p/>\n");
  strcpy(d.team_name, "T&T");
  strcpy(d.user_name, "a<b");
  strcpy(d.project_dir, "pd");
  strcpy(d.tarvo_dir, "td");
  strcpy(d.authenticator, "au");
  strcpy(d.wu_name, "wu");
  strcpy(d.result_name, "rn");
  strcpy(d.comm_obj_name, "co");
  d.slot = 2;
  d.client_pid = 99;
  d.wu_cpu_time = 1.5;
  d.starting_elapsed_time = 2.5;
  d.using_sandbox = true;
  d.user_total_credit = 1;
  d.user_expavg_credit = 2;
  d.host_total_credit = 3;
  d.host_expavg_credit = 4;
  d.resource_share_fraction = 0.5;
  d.checkpoint_period = 60;
  d.fraction_done_start = 0.1;
  d.fraction_done_end = 0.9;
  strcpy(d.gpu_type, "NVIDIA");
  d.gpu_device_num = 1;
  d.gpu_opencl_dev_index = 0;
  d.gpu_usage = 0.5;
  d.ncpus = 2;
  d.rsc_fpops_est = 1e12;
  d.rsc_fpops_bound = 1e13;
  d.rsc_memory_bound = 1e9;
  d.rsc_disk_bound = 2e9;
  d.computation_deadline = 1.7e9;
  d.vbox_window = false;
  std::string text = write_text(d);
  size_t host = text.find("<host_info>\n");
  // Without this stop a missing host_info would make the substr below take the whole text and fail
  // with a misleading difference.
  ASSERT_NE(std::string::npos, host);
  // Compares everything before host_info in one piece, which fixes order, line ends and number
  // format together. Large doubles must appear in full: 1e12 is written as 1000000000000.000000,
  // without an exponent.
  EXPECT_EQ(
      "<app_init_data>\n"
      "<major_version>7</major_version>\n"
      "<minor_version>1</minor_version>\n"
      "<release>3</release>\n"
      "<app_version>500</app_version>\n"
      "<userid>11</userid>\n"
      "<teamid>12</teamid>\n"
      "<hostid>13</hostid>\n"
      "<app_name>app</app_name>\n"
      "<symstore>sym</symstore>\n"
      "<acct_mgr_url>am</acct_mgr_url>\n"
      "<project_preferences>\n"
      "<p/>\n"
      "</project_preferences>\n"
      "<team_name>T&amp;T</team_name>\n"
      "<user_name>a&lt;b</user_name>\n"
      "<project_dir>pd</project_dir>\n"
      "<tarvo_dir>td</tarvo_dir>\n"
      "<authenticator>au</authenticator>\n"
      "<wu_name>wu</wu_name>\n"
      "<result_name>rn</result_name>\n"
      "<comm_obj_name>co</comm_obj_name>\n"
      "<slot>2</slot>\n"
      "<client_pid>99</client_pid>\n"
      "<wu_cpu_time>1.500000</wu_cpu_time>\n"
      "<starting_elapsed_time>2.500000</starting_elapsed_time>\n"
      "<using_sandbox>1</using_sandbox>\n"
      "<user_total_credit>1.000000</user_total_credit>\n"
      "<user_expavg_credit>2.000000</user_expavg_credit>\n"
      "<host_total_credit>3.000000</host_total_credit>\n"
      "<host_expavg_credit>4.000000</host_expavg_credit>\n"
      "<resource_share_fraction>0.500000</resource_share_fraction>\n"
      "<checkpoint_period>60.000000</checkpoint_period>\n"
      "<fraction_done_start>0.100000</fraction_done_start>\n"
      "<fraction_done_end>0.900000</fraction_done_end>\n"
      "<gpu_type>NVIDIA</gpu_type>\n"
      "<gpu_device_num>1</gpu_device_num>\n"
      "<gpu_opencl_dev_index>0</gpu_opencl_dev_index>\n"
      "<gpu_usage>0.500000</gpu_usage>\n"
      "<ncpus>2.000000</ncpus>\n"
      "<rsc_fpops_est>1000000000000.000000</rsc_fpops_est>\n"
      "<rsc_fpops_bound>10000000000000.000000</rsc_fpops_bound>\n"
      "<rsc_memory_bound>1000000000.000000</rsc_memory_bound>\n"
      "<rsc_disk_bound>2000000000.000000</rsc_disk_bound>\n"
      "<computation_deadline>1700000000.000000</computation_deadline>\n"
      "<vbox_window>0</vbox_window>\n",
      text.substr(0, host));
  // Then the three nested records, in this order, and the end tag.
  size_t proxy = text.find("<proxy_info>\n"), prefs = text.find("<global_preferences>\n");
  // npos is the largest size_t, so a missing proxy_info passes this line but fails the next one. A
  // missing global_preferences would pass both and is caught by the check of the file's end.
  EXPECT_LT(host, proxy);
  EXPECT_LT(proxy, prefs);
  EXPECT_NE(std::string::npos, text.find("</global_preferences>\n</app_init_data>\n"));
}

TEST(InitData, RootOnlyGivesTheStartValues) {
  APP_INIT_DATA d;
  d.slot = 9;
  ASSERT_EQ(0, parse_text("<?xml version=\"1.0\"?>\n<app_init_data>\n</app_init_data>\n", d));
  EXPECT_EQ(0, d.slot);
  // Set by the parser after clear(), which leaves 0.
  EXPECT_DOUBLE_EQ(1, d.fraction_done_end);
  EXPECT_EQ(-1, d.gpu_device_num);
  // The 300 seconds belong to read_init_data; the parser alone starts from 0.
  EXPECT_DOUBLE_EQ(0, d.checkpoint_period);
  EXPECT_EQ(nullptr, d.project_preferences);
  // Comes from global_prefs.defaults(), which clear() calls, as the file has no preferences.
  EXPECT_DOUBLE_EQ(90, d.global_prefs.disk_max_used_pct);
}

// The runtime counts the period in whole seconds of an int: no value of the file may reach
// that conversion out of its range.
TEST(InitData, CheckpointPeriodIsClampedToWhatTheRuntimeCanCount) {
  struct CASE {
    const char* text;
    double period;
  } cases[] = {
      {"600", 600},          {"0.5", 0.5},          {"nan", 0},
      {"-5", 0},             {"-inf", 0},           {"1e300", MAX_CHECKPOINT_PERIOD},
      {"inf", MAX_CHECKPOINT_PERIOD},
      {"31536000", MAX_CHECKPOINT_PERIOD}, {"4294967296", MAX_CHECKPOINT_PERIOD},
  };
  for (const CASE& c : cases) {
    APP_INIT_DATA d;
    ASSERT_EQ(0, parse_text(std::string("<app_init_data><checkpoint_period>") + c.text +
                                "</checkpoint_period></app_init_data>",
                            d))
        << c.text;
    EXPECT_EQ(c.period, d.checkpoint_period) << c.text;
  }
  EXPECT_LT(MAX_CHECKPOINT_PERIOD, 2147483647.0);
}

TEST(InitData, NamesAreDecodedTwice) {
  APP_INIT_DATA d;
  ASSERT_EQ(0, parse_text("<app_init_data><user_name>&amp;lt;x</user_name>"
                          "<team_name>a&amp;amp;b</team_name>"
                          "<wu_name>&amp;lt;</wu_name></app_init_data>", d));
  // The reader turns &amp;lt;x into &lt;x, and the second decoding, done for the user and team
  // names alone, turns that into a less-than sign and x. The team name goes from a&amp;amp;b over
  // a&amp;b to a&b in the same way.
  EXPECT_STREQ("<x", d.user_name);
  EXPECT_STREQ("a&b", d.team_name);
  EXPECT_STREQ("&lt;", d.wu_name);  // other texts only once
}

TEST(InitData, ErrorsAndSkips) {
  APP_INIT_DATA d;
  d.slot = 5;
  EXPECT_EQ(ERR_XML_PARSE, parse_text("<other><slot>1</slot></other>", d));
  EXPECT_EQ(5, d.slot);  // untouched without the root

  ASSERT_EQ(0, parse_text("<app_init_data>stray<slot>abc</slot><client_pid>7</client_pid><unknown><slot>4</slot>"
                          "</unknown><hostid>2</hostid></app_init_data>", d));
  EXPECT_EQ(0, d.slot);  // inside the unknown element, skipped; the bad value dropped
  EXPECT_EQ(7, d.client_pid);
  EXPECT_EQ(2, d.hostid);

  // A tag cut to 246 characters matches no field and only its own element is skipped.
  std::string long_tag = "slot" + std::string(300, 's');
  // The tag begins with the name of a real field but is 304 characters long. The fields on both
  // sides of it must still be read.
  EXPECT_EQ(0, parse_text("<app_init_data><hostid>3</hostid><" + long_tag + ">1</" +
                          long_tag + "><slot>4</slot></app_init_data>", d));
  EXPECT_EQ(3, d.hostid);
  EXPECT_EQ(4, d.slot);

  EXPECT_EQ(ERR_XML_PARSE, parse_text("<app_init_data><slot>1</slot>", d));
  EXPECT_EQ(1, d.slot);  // what was read so far stays
  // Without an end tag the line reader runs to the end of the file, and its ERR_XML_PARSE is
  // passed on. The next case gets the same code from the nested preferences parser.
  EXPECT_EQ(ERR_XML_PARSE,
            parse_text("<app_init_data>\n<project_preferences>\n<a>1</a>\n", d));
  EXPECT_EQ(ERR_XML_PARSE,
            parse_text("<app_init_data>\n<global_preferences>\n<max_cpus>1</max_cpus>\n", d));
  // Failures inside host_info and proxy_info do not end the parse by themselves.
  ASSERT_EQ(0, parse_text("<app_init_data><host_info><p_ncpus>2</p_ncpus></host_info>"
                          "<proxy_info><no_proxy>x</no_proxy></proxy_info>"
                          "<slot>8</slot></app_init_data>", d));
  EXPECT_EQ(2, d.host_info.p_ncpus);
  EXPECT_STREQ("x", d.proxy_info.no_proxy);
  EXPECT_EQ(8, d.slot);
}

TEST(InitData, OverlongTagSkipsOnlyItsElement) {
  const std::string cut(RECORD_TAG, 'x');  // the part that is compared
  // name has 251 characters and other has 252, yet both are the same 246 once cut. Skipping
  // therefore has to find the right end tag although the names it compares can be equal.
  const std::string name = cut + "_tail";
  const std::string other = cut + "_other";
  // Each element is put between a hostid and a slot of 4. The 9s inside are bait: a skip that ends
  // too early would store one of them or stop at the wrong end tag.
  struct CASE { const char* what; std::string element; } cases[] = {
      {"text", "<" + name + ">1</" + name + ">"},
      {"children", "<" + name + "><slot>9</slot><a><b/></a></" + name + ">"},
      {"same name nested", "<" + name + "><" + name + ">2</" + name + "><slot>9</slot></" +
                               name + ">"},
      {"same cut, other name", "<" + name + "><" + other + ">2</" + other + "></" + name + ">"},
      {"attributes", "<" + name + " a=\"1\">\n<slot>9</slot>\n</" + name + ">"},
      {"empty element", "<" + name + "/>"},
      {"stray end tag", "</" + name + ">"},
      {"exactly kept length", "<" + cut + ">1</" + cut + ">"},
      {"in global_preferences", "<global_preferences><" + name + "><max_cpus>9</max_cpus></" +
                                    name + "><max_cpus>2</max_cpus></global_preferences>"},
      {"in day_prefs", "<global_preferences><day_prefs><day_of_week>1</day_of_week><" + name +
                           ">x</" + name + "><start_hour>5</start_hour></day_prefs>"
                           "<max_cpus>2</max_cpus></global_preferences>"},
  };
  for (const CASE& c : cases) {
    APP_INIT_DATA d;
    // Keeps the expected complaints about skipped tags out of the test output; their wording is
    // checked once, after the loop.
    testing::internal::CaptureStderr();
    int rc = parse_text("<app_init_data>\n<hostid>3</hostid>\n" + c.element +
                        "\n<slot>4</slot>\n</app_init_data>\n", d);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, rc) << c.what;
    EXPECT_EQ(3, d.hostid) << c.what;
    EXPECT_EQ(4, d.slot) << c.what;
  }
  APP_INIT_DATA d;
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, parse_text("<app_init_data><global_preferences><day_prefs><day_of_week>1"
                          "</day_of_week><" + name + ">x</" + name + "><start_hour>5</start_hour>"
                          "</day_prefs><max_cpus>2</max_cpus></global_preferences>"
                          "</app_init_data>", d));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(2, d.global_prefs.max_cpus);
  // Read after the overlong tag inside day_prefs, so the skip stayed within that day. day_of_week
  // 1 selects entry 1.
  EXPECT_DOUBLE_EQ(5, d.global_prefs.cpu_times.days[1].start_hour);
  // Exactly one line is logged, and it shows the tag in its cut form, without the tail.
  EXPECT_EQ("Unrecognized XML tag '<" + cut + ">' in GLOBAL_PREFS::parse_day; skipping\n", err);
  // Unterminated, it still ends the parse as a missing end tag.
  EXPECT_EQ(ERR_XML_PARSE, parse_text("<app_init_data><" + name + "><slot>1</slot>", d));
}

TEST(InitData, EscapedNamesLongerThanTheFieldReadBack) {
  APP_INIT_DATA a;
  // Fits the 256-byte field decoded, but 100 ampersands alone take 500 characters when escaped, so
  // the file holds over 650 for this name. The limit must apply to the decoded text, and the
  // writer's buffer must hold the escaped one.
  std::string name = std::string(100, '&') + std::string(150, 'n') + "<>";  // 252 characters
  strcpy(a.user_name, name.c_str());
  strcpy(a.team_name, name.c_str());
  std::string text = write_text(a);
  APP_INIT_DATA b;
  ASSERT_EQ(0, parse_text(text, b));
  EXPECT_EQ(name, b.user_name);
  EXPECT_EQ(name, b.team_name);
  // One that does not fit even decoded leaves the field as it was, the rest still read.
  ASSERT_EQ(0, parse_text("<app_init_data><user_name>" + std::string(256, 'u') +
                          "</user_name><slot>2</slot></app_init_data>", b));
  // 256 characters need 257 bytes with the terminator, one more than the field has. b held the
  // long name from the parse before; it is empty now because each parse with the right root clears
  // the record first.
  EXPECT_STREQ("", b.user_name);
  EXPECT_EQ(2, b.slot);
}

TEST(InitData, OverlongSecretsAreNotWrittenToTheLog) {
  // Values that cannot be taken, with the part that would be left over at their end: longer
  // than the field; longer than what the reader holds of one value (256 KiB), with a short rest;
  // the same with a rest longer than one item of the reader (4 KiB); broken by markup.
  const size_t reader_limit = 0x40000;
  struct SECRET { const char* what; std::string text; } secrets[] = {
      {"past the field", std::string(400, 'a') + "SECRET_TAIL"},
      {"past the reader", std::string(reader_limit + 100, 'a') + "SECRET_TAIL"},
      {"long rest", std::string(reader_limit + 5000, 'a') + "SECRET_TAIL"},
      {"markup inside", "a<b/>SECRET_TAIL"},
  };
  for (const SECRET& s : secrets) {
    // The first value goes through the record's own table of texts, the other two through
    // proxy_info.parse, so both paths are tried with all four secrets.
    struct CASE { const char* what; std::string element; } cases[] = {
        {"authenticator", "<authenticator>" + s.text + "</authenticator>"},
        {"http password", "<proxy_info><http_user_passwd>" + s.text +
                              "</http_user_passwd></proxy_info>"},
        {"socks password", "<proxy_info><socks5_user_passwd>" + s.text +
                               "</socks5_user_passwd></proxy_info>"},
    };
    for (const CASE& c : cases) {
      APP_INIT_DATA d;
      testing::internal::CaptureStderr();
      // The stray word is there to be logged: it proves that the capture works and that unexpected
      // text does reach the log from this parser.
      int rc = parse_text("<app_init_data>stray\n" + c.element + "<slot>3</slot></app_init_data>", d);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(0, rc) << c.what << ", " << s.what;
      EXPECT_EQ(3, d.slot) << c.what << ", " << s.what;
      EXPECT_STREQ("", d.authenticator) << s.what;
      EXPECT_STREQ("", d.proxy_info.http_user_passwd) << s.what;
      EXPECT_STREQ("", d.proxy_info.socks5_user_passwd) << s.what;
      // The message is cut to 200 characters because a failing log could hold more than 256 KiB.
      EXPECT_EQ(std::string::npos, err.find("SECRET"))
          << c.what << ", " << s.what << ": " << err.substr(0, 200);
      // Stronger than the search for SECRET: a leaked run of the letter a would pass that one and
      // fail here.
      EXPECT_EQ("unexpected text in init_data.xml: stray\n", err) << c.what << ", " << s.what;
    }
  }
}

TEST(InitData, ProjectPreferencesKeepTheirText) {
  std::string long_line(700, 'L');
  // stored has an empty line after the start tag where a newline followed that tag in the file; in
  // the one-line case the content follows directly and there is none. In the case with 240
  // letters, 3 + 240 + 4 = 247 characters come before the end tag, so a piece of 255 ends after
  // its first 8 characters. A search within single pieces would miss it.
  struct CASE { const char* what; std::string file_text; std::string stored; } cases[] = {
      {"last line without newline",
       "<project_preferences>\n<color>red</color></project_preferences>\n",
       "<project_preferences>\n\n<color>red</color>\n</project_preferences>\n"},
      {"one line", "<project_preferences><a/></project_preferences>\n",
       "<project_preferences>\n<a/>\n</project_preferences>\n"},
      // End tags past the reader's line pieces are still found.
      {"long line", "<project_preferences>\n<v>" + long_line + "</v></project_preferences>\n",
       "<project_preferences>\n\n<v>" + long_line + "</v>\n</project_preferences>\n"},
      {"end tag across 255-byte pieces",
       "<project_preferences>\n<v>" + std::string(240, 'L') + "</v></project_preferences>\n",
       "<project_preferences>\n\n<v>" + std::string(240, 'L') + "</v>\n</project_preferences>\n"},
      {"long line before", "<project_preferences>\n<v>" + long_line + "</v>\n"
                           "</project_preferences>\n",
       "<project_preferences>\n\n<v>" + long_line + "</v>\n</project_preferences>\n"},
  };
  for (const CASE& c : cases) {
    APP_INIT_DATA d;
    ASSERT_EQ(0, parse_text("<app_init_data>\n" + c.file_text + "<slot>5</slot>\n"
                            "</app_init_data>\n", d)) << c.what;
    ASSERT_TRUE(d.project_preferences) << c.what;
    EXPECT_EQ(c.stored, d.project_preferences) << c.what;
    // Shows that the line reader left the stream where the XML reader can go on, right after the
    // end tag's line.
    EXPECT_EQ(5, d.slot) << c.what;
  }
  // What a writer holds without a final newline survives writing and reading.
  APP_INIT_DATA a;
  // The writer adds no newline after the stored text, so its end tag follows on the same line and
  // the reader has to keep what stands before it.
  a.project_preferences = strdup("<color>red</color>");
  APP_INIT_DATA b;
  ASSERT_EQ(0, parse_text(write_text(a), b));
  ASSERT_TRUE(b.project_preferences);
  EXPECT_NE(nullptr, strstr(b.project_preferences, "<color>red</color>"));
}

TEST(InitData, SecondProjectPreferencesReplacesTheFirst) {
  APP_INIT_DATA d;
  ASSERT_EQ(0, parse_text("<app_init_data>\n<project_preferences>\n<a/>\n</project_preferences>\n"
                          "<project_preferences>\n<b/>\n</project_preferences>\n"
                          "</app_init_data>\n", d));
  ASSERT_TRUE(d.project_preferences);
  EXPECT_NE(nullptr, strstr(d.project_preferences, "<b/>"));
  EXPECT_EQ(nullptr, strstr(d.project_preferences, "<a/>"));
}

TEST(InitData, CopyIsIndependent) {
  // On the heap so that it can be deleted while out is still in use: a copy that shared the text
  // would be left with a dangling pointer.
  APP_INIT_DATA* a = new APP_INIT_DATA(full_record());
  APP_INIT_DATA out;
  // Gives copy() an earlier text to free before it stores the new one.
  out.project_preferences = strdup("old");
  ASSERT_EQ(0, copy_init_data(out, *a));
  ASSERT_NE(a->project_preferences, out.project_preferences);
  std::string expected = a->project_preferences;
  EXPECT_STREQ(a->authenticator, out.authenticator);
  EXPECT_STREQ("GTX", out.host_info.coprocs.nvidia.name);
  EXPECT_EQ(3, out.global_prefs.max_cpus);
  EXPECT_DOUBLE_EQ(0.75, out.fraction_done_end);
  delete a;  // frees the source's text
  EXPECT_EQ(expected, out.project_preferences);
  // Copying a record without preferences must also remove the text out already has, not just skip
  // the field.
  APP_INIT_DATA none;
  ASSERT_EQ(0, copy_init_data(out, none));
  EXPECT_EQ(nullptr, out.project_preferences);
}

// Gives each test an empty directory of its own and makes it the current one, because
// read_init_data looks for its file there. The tests therefore see no file but the one they write,
// and relative paths in them lead into that directory.
class ReadInitData : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = unique_name("slot");
    ASSERT_TRUE(make_empty_dir(dir_));  // a stale one of an earlier run with the same id
    ASSERT_EQ(0, change_dir(dir_.c_str()));
  }
  void TearDown() override {
    remove("init_data.xml");
    // The file goes first, because rmdir needs an empty directory, and the process steps out
    // before the directory is removed. Going up also puts the next test's directory beside this
    // one rather than inside it.
    ASSERT_EQ(0, change_dir(".."));
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(ReadInitData, MissingFileGivesStandaloneDefaults) {
  APP_INIT_DATA d;
  d.slot = 3;
  // Old values must go even though no file is found: the record is reset before the file is looked
  // for.
  d.project_preferences = strdup("x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_FOPEN, read_init_data(d, "12:00:00 (1):"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ("12:00:00 (1): Can't open init data file - running in standalone mode\n", err);
  EXPECT_EQ(0, d.slot);
  EXPECT_DOUBLE_EQ(300, d.checkpoint_period);
  EXPECT_EQ(nullptr, d.project_preferences);
}

TEST_F(ReadInitData, ReadsTheFileOrReportsTheParseError) {
  write_file("init_data.xml", "<app_init_data><slot>6</slot></app_init_data>\n");
  APP_INIT_DATA d;
  EXPECT_EQ(0, read_init_data(d, "p"));
  EXPECT_EQ(6, d.slot);
  EXPECT_DOUBLE_EQ(0, d.checkpoint_period);  // the parse cleared it

  write_file("init_data.xml", "<not_init/>\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(ERR_XML_PARSE, read_init_data(d, "p"));
  std::string err = testing::internal::GetCapturedStderr();
  // The parser writes its line without a prefix; read_init_data then adds its own with the prefix
  // it was given.
  EXPECT_EQ("no start tag in app init data\np Can't parse init data file - running in standalone mode\n", err);
  // Without the right root the parser touches nothing, so these are the values read_init_data set
  // before opening the file: 300 rather than the 0 of the parse above, and slot 0 rather than 6.
  EXPECT_DOUBLE_EQ(300, d.checkpoint_period);
  EXPECT_EQ(0, d.slot);
}

// A text this system wrote must read back, and must not take the fields after it along,
// whatever it holds.
TEST(InitData, EveryWrittenTextReadsBackWhateverItHolds) {
  // Written as they stand, the third would end the record early and the fourth would bring in a
  // second shared-memory name. All are shorter than 64 characters and so fit gpu_type, the
  // smallest field in the table.
  const char* hostile[] = {"a<b", "x&y>z", "</app_init_data>", "<comm_obj_name>evil</comm_obj_name>"};
  // Each function returns the array inside the record it is given, so one entry serves to fill a
  // and to look into b. Lambdas without captures convert to plain function pointers. With nine
  // fields and four values the loops make 36 round trips.
  struct { const char* name; char* (*field)(APP_INIT_DATA&); } texts[] = {
      {"app_name", [](APP_INIT_DATA& d) { return d.app_name; }},
      {"symstore", [](APP_INIT_DATA& d) { return d.symstore; }},
      {"acct_mgr_url", [](APP_INIT_DATA& d) { return d.acct_mgr_url; }},
      {"project_dir", [](APP_INIT_DATA& d) { return d.project_dir; }},
      {"tarvo_dir", [](APP_INIT_DATA& d) { return d.tarvo_dir; }},
      {"authenticator", [](APP_INIT_DATA& d) { return d.authenticator; }},
      {"wu_name", [](APP_INIT_DATA& d) { return d.wu_name; }},
      {"result_name", [](APP_INIT_DATA& d) { return d.result_name; }},
      {"gpu_type", [](APP_INIT_DATA& d) { return d.gpu_type; }},
  };
  for (const auto& t : texts) {
    for (const char* value : hostile) {
      APP_INIT_DATA a = full_record();
      strcpy(t.field(a), value);
      APP_INIT_DATA b;
      ASSERT_EQ(0, parse_text(write_text(a), b)) << t.name << " = " << value;
      EXPECT_STREQ(value, t.field(b)) << t.name;
      // The other fields checked here show whether a value spilled over: comm_obj_name follows
      // most of these texts in the file, and host_info comes after all of them.
      EXPECT_STREQ("tarvo_3", b.comm_obj_name) << t.name << " = " << value;
      EXPECT_EQ(a.host_info.p_ncpus, b.host_info.p_ncpus) << t.name << " = " << value;
      EXPECT_DOUBLE_EQ(a.wu_cpu_time, b.wu_cpu_time) << t.name << " = " << value;
    }
  }
  // comm_obj_name gets its own check, since the loop relies on it keeping the value from
  // full_record.
  APP_INIT_DATA a = full_record();
  strcpy(a.comm_obj_name, "shm<1>&");
  APP_INIT_DATA b;
  ASSERT_EQ(0, parse_text(write_text(a), b));
  EXPECT_STREQ("shm<1>&", b.comm_obj_name);
}
