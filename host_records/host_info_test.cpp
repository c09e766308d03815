/*
 * Checks the host and proxy records by parsing short XML texts and by writing records into memory
 * buffers or a temporary file and reading them back. Round trips cover escaping and the fields
 * that are written but not parsed, while two exact-text tests fix the order and format of the
 * written elements. Parse texts omit the start tag, since the parsers expect it to be consumed
 * already; round trips therefore cut it from the written text before parsing.
 */
#include "host_records/host_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/error_codes.h"

namespace {

// Forwards any extra arguments, so one helper serves both HOST_INFO::parse with its flag and
// PROXY_INFO::parse without one. The record is not cleared here, so a second call on the same
// object shows what parse itself keeps or resets.
template <class T, class... A>
int parse_after_start(T& rec, const std::string& text, A... args) {
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  return rec.parse(xp, args...);
}

// Builds an element with just a vendor, which is enough for it to be accepted; the index in the
// vendor text lets a test tell which slot it landed in.
std::string cpu_prop(int i) {
  return "<opencl_cpu_prop><platform_vendor>v" + std::to_string(i) +
         "</platform_vendor></opencl_cpu_prop>\n";
}

}  // namespace

TEST(HostInfo, ParseTakesValuesAndCorrectsThem) {
  HOST_INFO h;
  // One text covers several corrections: a negative speed loses its sign, the features are
  // lowered, and the &amp; entity is decoded. p_ncpus occurs twice and the later value, 4,
  // replaces 8.
  ASSERT_EQ(0, parse_after_start(h,
      "<p_fpops>-2.5e9</p_fpops><p_iops>3</p_iops><p_features>SSE2 AVX</p_features>"
      "<timezone>3600</timezone><p_ncpus>8</p_ncpus><os_name>Win&amp;dows</os_name>"
      "<unknown_elem><p_ncpus>4</p_ncpus></unknown_elem>"
      "<coprocs><coproc_ati><count>1</count></coproc_ati></coprocs></host_info>", false));
  EXPECT_DOUBLE_EQ(2.5e9, h.p_fpops);
  EXPECT_STREQ("sse2 avx", h.p_features);
  EXPECT_EQ(3600, h.timezone);
  EXPECT_EQ(4, h.p_ncpus);  // tags inside an unknown element are seen one by one
  EXPECT_STREQ("Win&dows", h.os_name);
  // The count is 1 when no coprocessor was read, as the benchmarks-only test shows, so the single
  // ATI entry makes it 2.
  EXPECT_EQ(2, h.coprocs.n_rsc);
  EXPECT_EQ(1, h.coprocs.ati.count);
}

TEST(HostInfo, BenchmarksOnlyTakesTheSpeeds) {
  HOST_INFO h;
  // The skipped fields are placed among the accepted ones, so the test also shows that passing
  // over them does not stop host_cpid or the end tag from being seen.
  ASSERT_EQ(0, parse_after_start(h,
      "<timezone>5</timezone><p_membw>-7</p_membw><host_cpid>abc</host_cpid>"
      "<coprocs><coproc_cuda><count>1</count></coproc_cuda></coprocs>" + cpu_prop(0) +
      "</host_info>", true));
  EXPECT_EQ(0, h.timezone);
  EXPECT_DOUBLE_EQ(7, h.p_membw);
  EXPECT_STREQ("abc", h.host_cpid);
  EXPECT_EQ(1, h.coprocs.n_rsc);
  // The cuda element was present in the text, but its count stays 0 because the coprocessor parser
  // is not called in this mode.
  EXPECT_EQ(0, h.coprocs.nvidia.count);
  EXPECT_EQ(0, h.num_opencl_cpu_platforms);
}

TEST(HostInfo, BadInputIsBounded) {
  HOST_INFO h;
  std::string text;
  // Seven platforms are more than the table holds. The surplus must be consumed without being
  // counted, so that the host_cpid and p_ncpus that follow are still reached.
  for (int i = 0; i < 7; i++) text += cpu_prop(i);
  text += "<opencl_cpu_prop></opencl_cpu_prop>";  // no vendor: refused
  text += "<host_cpid>" + std::string(100, 'c') + "</host_cpid><p_ncpus>2</p_ncpus></host_info>";
  ASSERT_EQ(0, parse_after_start(h, text, false));
  EXPECT_EQ(MAX_OPENCL_CPU_PLATFORMS, h.num_opencl_cpu_platforms);
  // The first platforms are the ones kept: index 3 holds the fourth element, v3, and is not
  // overwritten by a later one.
  EXPECT_STREQ("v3", h.opencl_cpu_prop[3].platform_vendor);
  EXPECT_STREQ("", h.host_cpid);  // longer than its 64 bytes: dropped
  EXPECT_EQ(2, h.p_ncpus);
  // The text stops without the end tag, so the parse fails although its one element is complete.
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(h, std::string("<p_ncpus>1</p_ncpus>"), false));
}

TEST(HostInfo, WriteThenParseRoundTrip) {
  HOST_INFO a;
  a.timezone = -18000;
  strcpy(a.domain_name, "box");
  strcpy(a.ip_addr, "10.0.0.2");
  strcpy(a.host_cpid, "0123abcd");
  a.p_ncpus = 16;
  // Covers the three markup characters: the writer turns < and & into entities but leaves > as it
  // is, and the reader must restore the same string.
  strcpy(a.p_vendor, "Genuine<Intel>&");
  strcpy(a.p_model, "Core \xe9");
  strcpy(a.p_features, "fpu sse");
  a.p_fpops = 4e9;
  // This is 16 * 2^30, a whole number a double holds exactly, so printing it with six decimals and
  // reading it back loses nothing.
  a.m_nbytes = 17179869184.0;
  a.d_free = 1e11;
  strcpy(a.os_name, "Microsoft Windows 10");
  strcpy(a.virtualbox_version, "7.0");
  strcpy(a.mac_address, "00:11");
  a.coprocs.nvidia.count = 1;
  strcpy(a.coprocs.nvidia.name, "RTX");
  a.num_opencl_cpu_platforms = 1;
  strcpy(a.opencl_cpu_prop[0].platform_vendor, "PV");
  char buf[32768];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  a.write(out, true, true);
  std::string text = buf;
  EXPECT_NE(std::string::npos, text.find("<p_vendor>Genuine&lt;Intel>&amp;</p_vendor>"));
  EXPECT_NE(std::string::npos, text.find("    <mac_address>00:11</mac_address>\n"));

  HOST_INFO b;
  // Drops the 11 characters of the start tag, because parse expects to begin just after it.
  ASSERT_EQ(0, parse_after_start(b, text.substr(strlen("<host_info>")), false));
  EXPECT_EQ(-18000, b.timezone);
  EXPECT_STREQ("box", b.domain_name);
  EXPECT_STREQ("10.0.0.2", b.ip_addr);
  EXPECT_STREQ(a.host_cpid, b.host_cpid);
  EXPECT_EQ(16, b.p_ncpus);
  EXPECT_STREQ(a.p_vendor, b.p_vendor);
  EXPECT_STREQ(a.p_model, b.p_model);
  EXPECT_DOUBLE_EQ(4e9, b.p_fpops);
  EXPECT_DOUBLE_EQ(a.m_nbytes, b.m_nbytes);
  EXPECT_DOUBLE_EQ(1e11, b.d_free);
  EXPECT_STREQ(a.os_name, b.os_name);
  EXPECT_STREQ("7.0", b.virtualbox_version);
  EXPECT_STREQ("", b.mac_address);  // written, not parsed
  EXPECT_STREQ("RTX", b.coprocs.nvidia.name);
  EXPECT_EQ(1, b.num_opencl_cpu_platforms);
  EXPECT_STREQ("PV", b.opencl_cpu_prop[0].platform_vendor);

  // Attaching the buffer again starts a fresh output for the second write, this time with both
  // optional parts turned off.
  out.attach_buffer(buf, sizeof buf);
  a.write(out, false, false);
  text = buf;
  EXPECT_EQ(std::string::npos, text.find("domain_name"));
  EXPECT_EQ(std::string::npos, text.find("coprocs"));
  // The CPU platforms do not depend on the coprocessor flag, so they appear even though the
  // coprocs element does not.
  EXPECT_NE(std::string::npos, text.find("<opencl_cpu_prop>"));
}

TEST(HostInfo, BenchmarkFileRoundTrip) {
  // Taking the address of path inside its own initializer is allowed, since the storage already
  // exists; only the address is used, not the string's value.
  std::string path = "bench_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "_" + std::to_string((long)(size_t)&path) + ".xml";
  HOST_INFO a;
  a.p_fpops = 1.5e9;
  a.p_iops = 2.5e9;
  a.p_membw = 3;
  a.p_calculated = 1700000000;
  a.m_cache = 65536;
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  a.write_cpu_benchmarks(f);
  // A reader that went on past the end tag would replace 2.5e9 with 9, which the p_iops check
  // below would catch.
  fprintf(f, "<p_iops>9</p_iops>\n");  // after the end tag: not read
  fclose(f);
  HOST_INFO b;
  f = fopen(path.c_str(), "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(0, b.parse_cpu_benchmarks(f));
  fclose(f);
  remove(path.c_str());
  EXPECT_DOUBLE_EQ(1.5e9, b.p_fpops);
  EXPECT_DOUBLE_EQ(2.5e9, b.p_iops);
  EXPECT_DOUBLE_EQ(3, b.p_membw);
  EXPECT_DOUBLE_EQ(1700000000, b.p_calculated);
  EXPECT_DOUBLE_EQ(65536, b.m_cache);
}

TEST(ProxyInfo, ParseAndParseConfig) {
  // Gives a server name but neither a port nor a flag, so the same text shows how parse and
  // parse_config differ.
  const std::string text = "<http_server_name>proxy</http_server_name></proxy_info>";
  PROXY_INFO p;
  EXPECT_EQ(80, p.http_server_port);
  ASSERT_EQ(0, parse_after_start(p, text));
  EXPECT_TRUE(p.present);
  EXPECT_FALSE(p.use_http_proxy);
  // The constructor's 80 is gone because parse zeroes the record before reading, and the text has
  // no port to put in its place.
  EXPECT_EQ(0, p.http_server_port);
  // A new source and reader are needed because the helper calls parse, not parse_config, and keeps
  // its reader to itself.
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  ASSERT_EQ(0, p.parse_config(xp));
  EXPECT_TRUE(p.use_http_proxy);
  // Only the HTTP name was given, so the SOCKS and authentication flags, which depend on other
  // names, stay off.
  EXPECT_FALSE(p.use_socks_proxy);
  EXPECT_FALSE(p.use_http_auth);
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(p, std::string("<use_http_proxy/>")));
  // Reuses the record that earlier held a server name: parse wipes it, and a no_proxy entry alone
  // does not make the proxy present.
  ASSERT_EQ(0, parse_after_start(p, std::string("<no_proxy>a</no_proxy></proxy_info>")));
  EXPECT_FALSE(p.present);
}

// Every byte above 127 is written as a six-character reference, so a full-length localized
// value is six times its stored length on the way out and must still come back whole.
TEST(HostInfo, FullLengthNonAsciiTextsRoundTrip) {
  HOST_INFO a;
  // Pairs each array with its size, because sizeof on the bare pointer in the loop would give the
  // pointer's size instead.
  struct {
    char* field;
    int size;
  } texts[] = {{a.p_vendor, sizeof a.p_vendor},   {a.p_model, sizeof a.p_model},
               {a.p_features, sizeof a.p_features}, {a.os_name, sizeof a.os_name},
               {a.os_version, sizeof a.os_version}, {a.product_name, sizeof a.product_name},
               {a.virtualbox_version, sizeof a.virtualbox_version}};
  for (auto& t : texts) {
    // Fills everything but the last byte, which is kept for the terminator: 255 bytes in a
    // 256-byte field and 1023 in p_features.
    memset(t.field, '\xd0', t.size - 1);
    t.field[t.size - 1] = 0;
  }
  // Six 255-byte texts and one of 1023 bytes take (6 * 255 + 1023) * 6 = 15318 characters once
  // escaped, so the buffer has ample room for them and the tags.
  static char buf[65536];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  a.write(out, false, false);
  std::string text = buf;
  // Builds the expected text of 6 * 255 = 1530 characters, one reference per byte; 0xd0 is 208 in
  // decimal, hence &#208;.
  std::string product(6 * (sizeof a.product_name - 1), ' ');
  for (size_t i = 0; i < sizeof a.product_name - 1; i++) product.replace(6 * i, 6, "&#208;");
  EXPECT_NE(std::string::npos,
            text.find("<product_name>" + product + "</product_name>"));  // written, not parsed

  HOST_INFO b;
  ASSERT_EQ(0, parse_after_start(b, text.substr(strlen("<host_info>")), false));
  EXPECT_STREQ(a.p_vendor, b.p_vendor);
  EXPECT_STREQ(a.p_model, b.p_model);
  // Also depends on the lower-casing in parse leaving byte 0xd0 alone, as tolower does in the
  // default C locale.
  EXPECT_STREQ(a.p_features, b.p_features);
  EXPECT_STREQ(a.os_name, b.os_name);
  EXPECT_STREQ(a.os_version, b.os_version);
  EXPECT_STREQ(a.virtualbox_version, b.virtualbox_version);
}

TEST(ProxyInfo, WriteThenParseRoundTrip) {
  PROXY_INFO a;
  a.use_http_proxy = true;
  a.use_http_auth = true;
  strcpy(a.http_server_name, "proxy.lan");
  a.http_server_port = 3128;
  strcpy(a.http_user_name, "me&you");
  strcpy(a.http_user_passwd, "p<w>d");
  strcpy(a.socks5_user_passwd, "s5");
  strcpy(a.no_proxy, "localhost");
  // A non-empty name is what makes the writer emit the three autodetect elements. The port is not
  // set here, so the constructor's 80 is expected in the output.
  strcpy(a.autodetect_server_name, "auto");
  a.autodetect_protocol = 2;
  char buf[8192];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  a.write(out);
  std::string text = buf;
  // Position 0 means the text begins with this string. The missing use_socks_proxy tag between the
  // flags shows that a false flag leaves no trace.
  EXPECT_EQ(0u, text.find("<proxy_info>\n    <use_http_proxy/>\n    <use_http_auth/>\n"
                          "    <socks_server_name></socks_server_name>\n"));
  EXPECT_NE(std::string::npos, text.find("<http_user_passwd>p&lt;w>d</http_user_passwd>"));
  EXPECT_NE(std::string::npos, text.find("    <autodetect_port>80</autodetect_port>\n</proxy_info>\n"));
  PROXY_INFO b;
  ASSERT_EQ(0, parse_after_start(b, text.substr(strlen("<proxy_info>"))));
  // The present flag is not written; the reader derives it again from the HTTP server name.
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.use_http_proxy);
  EXPECT_TRUE(b.use_http_auth);
  EXPECT_FALSE(b.use_socks_proxy);
  EXPECT_STREQ("proxy.lan", b.http_server_name);
  EXPECT_EQ(3128, b.http_server_port);
  // The writer puts out the port even though no SOCKS server is named, so 80 survives here, while
  // a text without the element would give 0.
  EXPECT_EQ(80, b.socks_server_port);
  EXPECT_STREQ("me&you", b.http_user_name);
  EXPECT_STREQ("p<w>d", b.http_user_passwd);
  EXPECT_STREQ("s5", b.socks5_user_passwd);
  EXPECT_STREQ("localhost", b.no_proxy);
  EXPECT_STREQ("", b.autodetect_server_name);  // written only
}

TEST(ProxyInfo, WriterProducesTheTemplateInOrder) {
  PROXY_INFO p;
  p.use_http_proxy = true;
  p.use_http_auth = true;
  // A SOCKS server is named while its flag stays false, so the expected text has the name but no
  // use_socks_proxy tag: write does not derive flags from names as parse_config does.
  strcpy(p.socks_server_name, "socks.example");
  p.socks_server_port = 1080;
  strcpy(p.http_server_name, "http.example");
  p.http_server_port = 8080;
  strcpy(p.socks5_user_name, "su");
  strcpy(p.socks5_user_passwd, "s<p");
  strcpy(p.http_user_name, "hu");
  strcpy(p.http_user_passwd, "h&p");
  strcpy(p.no_proxy, "localhost");
  p.autodetect_protocol = 1;
  strcpy(p.autodetect_server_name, "auto.example");
  p.autodetect_port = 3128;
  char buf[4096];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  ASSERT_EQ(0, p.write(out));
  // Compares the complete output, so a changed order, indent or line break fails here even if the
  // reader would still accept the text.
  EXPECT_STREQ(
      "<proxy_info>\n"
      "    <use_http_proxy/>\n"
      "    <use_http_auth/>\n"
      "    <socks_server_name>socks.example</socks_server_name>\n"
      "    <socks_server_port>1080</socks_server_port>\n"
      "    <http_server_name>http.example</http_server_name>\n"
      "    <http_server_port>8080</http_server_port>\n"
      "    <socks5_user_name>su</socks5_user_name>\n"
      "    <socks5_user_passwd>s&lt;p</socks5_user_passwd>\n"
      "    <http_user_name>hu</http_user_name>\n"
      "    <http_user_passwd>h&amp;p</http_user_passwd>\n"
      "    <no_proxy>localhost</no_proxy>\n"
      "    <autodetect_protocol>1</autodetect_protocol>\n"
      "    <autodetect_server_name>auto.example</autodetect_server_name>\n"
      "    <autodetect_port>3128</autodetect_port>\n"
      "</proxy_info>\n",
      buf);
}

TEST(HostInfo, WriterProducesTheTemplateInOrder) {
  HOST_INFO h;
  // Nearly every field gets its own value, so two swapped printf arguments would show up in the
  // comparison below.
  h.timezone = -3600;
  strcpy(h.domain_name, "dn");
  strcpy(h.ip_addr, "1.2.3.4");
  strcpy(h.host_cpid, "cpid");
  h.p_ncpus = 4;
  strcpy(h.p_vendor, "V<");
  strcpy(h.p_model, "M&");
  strcpy(h.p_features, "f1 f2");
  h.p_fpops = 1e9;
  h.p_iops = 2e9;
  h.p_membw = 3e9;
  h.p_calculated = 1234;
  h.p_vm_extensions_disabled = true;
  h.m_nbytes = 8e9;
  h.m_cache = 1e6;
  h.m_swap = 2e9;
  h.d_total = 5e11;
  h.d_free = 1e11;
  strcpy(h.os_name, "Microsoft Windows");
  strcpy(h.os_version, "6.1");
  strcpy(h.product_name, "P<");
  strcpy(h.mac_address, "00:11");
  strcpy(h.virtualbox_version, "7&");
  char buf[8192];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  // With both flags on, an empty coprocessor set still writes its enclosing tags, whereas a
  // platform count of 0 writes nothing.
  ASSERT_EQ(0, h.write(out, true, true));
  EXPECT_STREQ(
      "<host_info>\n"
      "    <timezone>-3600</timezone>\n"
      "    <domain_name>dn</domain_name>\n"
      "    <ip_addr>1.2.3.4</ip_addr>\n"
      "    <host_cpid>cpid</host_cpid>\n"
      "    <p_ncpus>4</p_ncpus>\n"
      "    <p_vendor>V&lt;</p_vendor>\n"
      "    <p_model>M&amp;</p_model>\n"
      "    <p_features>f1 f2</p_features>\n"
      "    <p_fpops>1000000000.000000</p_fpops>\n"
      "    <p_iops>2000000000.000000</p_iops>\n"
      "    <p_membw>3000000000.000000</p_membw>\n"
      "    <p_calculated>1234.000000</p_calculated>\n"
      "    <p_vm_extensions_disabled>1</p_vm_extensions_disabled>\n"
      "    <m_nbytes>8000000000.000000</m_nbytes>\n"
      "    <m_cache>1000000.000000</m_cache>\n"
      "    <m_swap>2000000000.000000</m_swap>\n"
      "    <d_total>500000000000.000000</d_total>\n"
      "    <d_free>100000000000.000000</d_free>\n"
      "    <os_name>Microsoft Windows</os_name>\n"
      "    <os_version>6.1</os_version>\n"
      "    <product_name>P&lt;</product_name>\n"
      "    <mac_address>00:11</mac_address>\n"
      "    <virtualbox_version>7&amp;</virtualbox_version>\n"
      "    <coprocs>\n"
      "    </coprocs>\n"
      "</host_info>\n",
      buf);
}
