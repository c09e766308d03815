/*
 * Reads and writes host and proxy records as XML, and the measured speeds also as a small
 * line-based file. Both parse methods begin after the start tag has been consumed, loop over tags
 * until their own end tag, and report ERR_XML_PARSE if the input runs out first. HOST_INFO::parse
 * leaves fields without a tag untouched, whereas PROXY_INFO::parse zeroes its record first. The
 * writers escape texts and leave out some optional elements, so a written record comes back
 * through the matching parse except for the fields that are only written.
 */
#include "host_records/host_info.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "host_records/xml_fields.h"
#include "util/error_codes.h"
#include "util/xml_escape.h"

// ---- HOST_INFO

void HOST_INFO::clear() {
  // Texts are emptied by zeroing their first byte, so bytes behind it may remain; code must treat
  // these arrays as terminated strings.
  timezone = 0;
  domain_name[0] = ip_addr[0] = host_cpid[0] = 0;
  p_ncpus = 0;
  p_vendor[0] = p_model[0] = p_features[0] = 0;
  p_fpops = p_iops = p_membw = p_calculated = 0;
  p_vm_extensions_disabled = false;
  m_nbytes = m_cache = m_swap = d_total = d_free = 0;
  os_name[0] = os_version[0] = product_name[0] = mac_address[0] = virtualbox_version[0] = 0;
  coprocs.clear();
  num_opencl_cpu_platforms = 0;
  for (OPENCL_CPU_PROP& p : opencl_cpu_prop) p.clear();
}

// Does not call clear(), so a field whose tag is missing keeps its earlier value, and CPU
// platforms are appended after those already counted. Call clear() before reusing a record for an
// unrelated host.
int HOST_INFO::parse(XML_READER& xp, bool benchmarks_only) {
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/host_info")) return 0;
    if (take_field<double>(xp, {{"p_fpops", &p_fpops}, {"p_iops", &p_iops},
                                {"p_membw", &p_membw}})) {
      // Runs over the three speeds whichever one was read, which is harmless because fabs leaves a
      // non-negative value alone: -2.5e9 becomes 2.5e9 and stays so.
      for (double* v : {&p_fpops, &p_iops, &p_membw}) *v = fabs(*v);
      continue;
    }
    if (take_field<double>(xp, {{"p_calculated", &p_calculated}})) continue;
    if (take_field<bool>(xp, {{"p_vm_extensions_disabled", &p_vm_extensions_disabled}})) continue;
    if (take_text(xp, {{"host_cpid", host_cpid, sizeof host_cpid}})) continue;
    // The position of this test decides what a benchmarks-only parse takes: the branches above
    // still run, including p_calculated and p_vm_extensions_disabled. A field moved across it
    // changes that set. Coprocessor and OpenCL elements are not handed to their parsers here, so
    // their inner tags pass through this loop one by one.
    if (benchmarks_only) continue;
    if (take_field<int>(xp, {{"timezone", &timezone}, {"p_ncpus", &p_ncpus}})) continue;
    if (take_text(xp, {{"p_features", p_features, sizeof p_features}})) {
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF, which bytes above 127 are where char is signed.
      for (char* p = p_features; *p; p++) *p = (char)tolower((unsigned char)*p);
      continue;
    }
    if (take_text(xp, {{"domain_name", domain_name, sizeof domain_name},
                       {"ip_addr", ip_addr, sizeof ip_addr},
                       {"p_vendor", p_vendor, sizeof p_vendor},
                       {"p_model", p_model, sizeof p_model},
                       {"os_name", os_name, sizeof os_name},
                       {"os_version", os_version, sizeof os_version},
                       {"virtualbox_version", virtualbox_version, sizeof virtualbox_version}})) {
      continue;
    }
    if (take_field<double>(xp, {{"m_nbytes", &m_nbytes}, {"m_cache", &m_cache},
                                {"m_swap", &m_swap}, {"d_total", &d_total},
                                {"d_free", &d_free}})) {
      continue;
    }
    if (xp.tag_is("coprocs")) {
      coprocs.parse(xp);
      continue;
    }
    if (xp.tag_is("opencl_cpu_prop")) {
      // Platforms past the table are read (to keep the reader in step) and dropped.
      OPENCL_CPU_PROP spare;
      // The bound is checked before the slot is chosen, so the array is not indexed past its end.
      // The count grows only when the element's parse returns 0, so a refused element leaves its
      // slot to the next one.
      bool room = num_opencl_cpu_platforms < MAX_OPENCL_CPU_PLATFORMS;
      OPENCL_CPU_PROP& target = room ? opencl_cpu_prop[num_opencl_cpu_platforms] : spare;
      if (target.parse(xp) == 0 && room) num_opencl_cpu_platforms++;
    }
  }
  // Input ended before "/host_info". Values read up to then stay in the record.
  return ERR_XML_PARSE;
}

int HOST_INFO::write(CHAR_SOURCE& out, bool include_net_info, bool include_coprocs) const {
  out.printf("<host_info>\n    <timezone>%d</timezone>\n", timezone);
  if (include_net_info) {
    out.printf("    <domain_name>%s</domain_name>\n    <ip_addr>%s</ip_addr>\n",
               ESCAPED(domain_name).text, ESCAPED(ip_addr).text);
  }
  // Arguments must follow the order of the conversions. The ESCAPED temporaries last until the end
  // of the full expression, so their text is used in the statement that makes them. %f prints six
  // decimals, so 1e9 becomes 1000000000.000000.
  out.printf(
      "    <host_cpid>%s</host_cpid>\n    <p_ncpus>%d</p_ncpus>\n"
      "    <p_vendor>%s</p_vendor>\n    <p_model>%s</p_model>\n"
      "    <p_features>%s</p_features>\n    <p_fpops>%f</p_fpops>\n"
      "    <p_iops>%f</p_iops>\n    <p_membw>%f</p_membw>\n"
      "    <p_calculated>%f</p_calculated>\n"
      "    <p_vm_extensions_disabled>%d</p_vm_extensions_disabled>\n"
      "    <m_nbytes>%f</m_nbytes>\n    <m_cache>%f</m_cache>\n    <m_swap>%f</m_swap>\n"
      "    <d_total>%f</d_total>\n    <d_free>%f</d_free>\n"
      "    <os_name>%s</os_name>\n    <os_version>%s</os_version>\n",
      ESCAPED(host_cpid).text, p_ncpus, ESCAPED(p_vendor).text, ESCAPED(p_model).text,
      ESCAPED(p_features).text, p_fpops, p_iops, p_membw, p_calculated,
      p_vm_extensions_disabled ? 1 : 0, m_nbytes, m_cache, m_swap, d_total, d_free,
      ESCAPED(os_name).text, ESCAPED(os_version).text);
  if (product_name[0]) {
    out.printf("    <product_name>%s</product_name>\n", ESCAPED(product_name).text);
  }
  if (mac_address[0]) {
    out.printf("    <mac_address>%s</mac_address>\n", ESCAPED(mac_address).text);
  }
  if (virtualbox_version[0]) {
    out.printf("    <virtualbox_version>%s</virtualbox_version>\n",
               ESCAPED(virtualbox_version).text);
  }
  if (include_coprocs) coprocs.write_xml(out, false);
  // Limits the loop to the table even if the public count was set higher by hand. These platforms
  // are written whatever include_coprocs says.
  int n = num_opencl_cpu_platforms < MAX_OPENCL_CPU_PLATFORMS ? num_opencl_cpu_platforms
                                                              : MAX_OPENCL_CPU_PLATFORMS;
  for (int i = 0; i < n; i++) opencl_cpu_prop[i].write_xml(out);
  out.printf("</host_info>\n");
  return 0;
}

int HOST_INFO::parse_cpu_benchmarks(FILE* in) {
  char line[256];
  // The first line is read and dropped, which loses nothing with write_cpu_benchmarks because its
  // start tag stands alone there. An empty file returns 0 with the fields unchanged.
  if (!fgets(line, sizeof line, in)) return 0;
  while (fgets(line, sizeof line, in)) {
    // Tested before the values, so a value on the same line as the end tag is not read; the writer
    // puts that tag on its own line.
    if (strstr(line, "</cpu_benchmarks>")) break;
    if (strstr(line, "<cpu_benchmarks>")) continue;
    // Each line is tried against all five tags, relying on find_double to leave a value alone when
    // its tag is absent.
    find_double(line, "<p_fpops>", p_fpops);
    find_double(line, "<p_iops>", p_iops);
    find_double(line, "<p_membw>", p_membw);
    find_double(line, "<p_calculated>", p_calculated);
    find_double(line, "<m_cache>", m_cache);
  }
  return 0;
}

int HOST_INFO::write_cpu_benchmarks(FILE* out) const {
  fprintf(out,
          "<cpu_benchmarks>\n    <p_fpops>%f</p_fpops>\n    <p_iops>%f</p_iops>\n"
          "    <p_membw>%f</p_membw>\n    <p_calculated>%f</p_calculated>\n"
          "    <m_cache>%f</m_cache>\n</cpu_benchmarks>\n",
          p_fpops, p_iops, p_membw, p_calculated, m_cache);
  return 0;
}

// ---- PROXY_INFO

void PROXY_INFO::clear() {
  // Zeroing the whole object works because its members are plain numbers, flags and character
  // arrays. The default ports must be set afterwards.
  memset(this, 0, sizeof *this);
  http_server_port = 80;
  socks_server_port = 80;
  autodetect_port = 80;
}

int PROXY_INFO::parse(XML_READER& xp) {
  // Unlike clear(), this leaves the ports at 0, so a port missing from the text reads as 0, not
  // 80.
  memset(this, 0, sizeof *this);
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/proxy_info")) {
      // Worked out at the end tag because the names may come in any order. After a failed parse it
      // stays false.
      present = http_server_name[0] || socks_server_name[0];
      return 0;
    }
    if (take_field<bool>(xp, {{"use_http_proxy", &use_http_proxy},
                              {"use_socks_proxy", &use_socks_proxy},
                              {"use_http_auth", &use_http_auth}})) {
      continue;
    }
    if (take_field<int>(xp, {{"http_server_port", &http_server_port},
                             {"socks_server_port", &socks_server_port}})) {
      continue;
    }
    take_text(xp, {{"http_server_name", http_server_name, sizeof http_server_name},
                   {"http_user_name", http_user_name, sizeof http_user_name},
                   {"http_user_passwd", http_user_passwd, sizeof http_user_passwd},
                   {"socks_server_name", socks_server_name, sizeof socks_server_name},
                   {"socks5_user_name", socks5_user_name, sizeof socks5_user_name},
                   {"socks5_user_passwd", socks5_user_passwd, sizeof socks5_user_passwd},
                   {"no_proxy", no_proxy, sizeof no_proxy}});
  }
  return ERR_XML_PARSE;
}

int PROXY_INFO::parse_config(XML_READER& xp) {
  int rc = parse(xp);
  if (rc) return rc;
  // Flags are only switched on here, so one given explicitly in the text survives even without a
  // name.
  if (http_server_name[0]) use_http_proxy = true;
  if (socks_server_name[0]) use_socks_proxy = true;
  if (http_user_name[0]) use_http_auth = true;
  return 0;
}

int PROXY_INFO::write(CHAR_SOURCE& out) const {
  // A false flag is written as no tag at all, which parse reads back as false because it zeroes
  // the record first.
  out.printf(
      "<proxy_info>\n%s%s%s    <socks_server_name>%s</socks_server_name>\n"
      "    <socks_server_port>%d</socks_server_port>\n"
      "    <http_server_name>%s</http_server_name>\n"
      "    <http_server_port>%d</http_server_port>\n"
      "    <socks5_user_name>%s</socks5_user_name>\n"
      "    <socks5_user_passwd>%s</socks5_user_passwd>\n"
      "    <http_user_name>%s</http_user_name>\n"
      "    <http_user_passwd>%s</http_user_passwd>\n"
      "    <no_proxy>%s</no_proxy>\n",
      use_http_proxy ? "    <use_http_proxy/>\n" : "",
      use_socks_proxy ? "    <use_socks_proxy/>\n" : "",
      use_http_auth ? "    <use_http_auth/>\n" : "", ESCAPED(socks_server_name).text,
      socks_server_port, ESCAPED(http_server_name).text, http_server_port,
      ESCAPED(socks5_user_name).text, ESCAPED(socks5_user_passwd).text,
      ESCAPED(http_user_name).text, ESCAPED(http_user_passwd).text, ESCAPED(no_proxy).text);
  if (autodetect_server_name[0]) {
    out.printf(
        "    <autodetect_protocol>%d</autodetect_protocol>\n"
        "    <autodetect_server_name>%s</autodetect_server_name>\n"
        "    <autodetect_port>%d</autodetect_port>\n",
        autodetect_protocol, ESCAPED(autodetect_server_name).text, autodetect_port);
  }
  out.printf("</proxy_info>\n");
  return 0;
}
