// Records as the system writes them: each line of the input becomes the text of one field of
// a host, proxy or preferences record, the record is written and read back, and the record
// read must write the same text again, whatever any field holds.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host_records/global_prefs.h"
#include "host_records/host_info.h"
#include "util/mfile.h"

namespace {

struct TEXT_REF {
  char* text;
  size_t size;
};

// What the writers cannot carry is left out of a value: the control bytes the escaping drops
// and blanks at either end, which the reader trims. Values are kept short enough for the
// fixed escaping buffers of the fields written that way.
void set_text(TEXT_REF f, const std::string& value) {
  std::string v;
  for (unsigned char c : value) {
    if (c >= 32 || c == 9 || c == 10 || c == 13) v += (char)c;
  }
  size_t first = v.find_first_not_of(' '), last = v.find_last_not_of(' ');
  v = first == std::string::npos ? "" : v.substr(first, last - first + 1);
  size_t room = f.size - 1 < 40 ? f.size - 1 : 40;
  v.resize(v.size() < room ? v.size() : room);
  while (!v.empty() && v.back() == ' ') v.pop_back();
  memcpy(f.text, v.c_str(), v.size() + 1);
}

template <class RECORD>
std::string written(const RECORD& r) {
  MFILE m;
  CHAR_SOURCE out;
  out.attach_mfile(&m);
  r.write(out);
  return m.text() ? m.text() : "";
}

std::string written(const HOST_INFO& h) {
  MFILE m;
  CHAR_SOURCE out;
  out.attach_mfile(&m);
  h.write(out, true, true);
  return m.text() ? m.text() : "";
}

// Reads back a written record; its own start tag comes first.
template <class RECORD, class PARSE>
void check_read_back(const RECORD& r, const RECORD& expected, PARSE parse) {
  std::string text = written(r);
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  FUZZ_CHECK(!xp.next_tag());
  RECORD back;
  FUZZ_CHECK(parse(back, xp) == 0);
  FUZZ_CHECK(written(back) == written(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string all = as_text(data, size), line, rest;
  while (!all.empty()) {
    split_first_line(all, line, rest);
    lines.push_back(line);
    all = rest;
  }
  size_t next = 0;
  auto value = [&](TEXT_REF f, const char* base) {
    set_text(f, next < lines.size() ? lines[next++] : base);
  };

  static HOST_INFO h;
  h.clear();
  h.timezone = 60;
  h.p_ncpus = 2;
  COPROC_NVIDIA& n = h.coprocs.nvidia;
  n.count = 1;
  n.have_opencl = true;
  n.peak_flops = n.available_ram = 1e9;
  COPROC_ATI& a = h.coprocs.ati;
  a.count = 1;
  a.peak_flops = a.available_ram = 1e9;
  COPROC_INTEL& g = h.coprocs.intel_gpu;
  g.count = 1;
  g.peak_flops = g.available_ram = 1e9;
  h.num_opencl_cpu_platforms = 1;
  OPENCL_DEVICE_PROP& o = n.opencl_prop;
  const std::pair<TEXT_REF, const char*> host_texts[] = {
      {{h.domain_name, sizeof h.domain_name}, "dn"},
      {{h.ip_addr, sizeof h.ip_addr}, "1.2.3.4"},
      {{h.host_cpid, sizeof h.host_cpid}, "cpid"},
      {{h.p_vendor, sizeof h.p_vendor}, "vendor"},
      {{h.p_model, sizeof h.p_model}, "model"},
      {{h.p_features, sizeof h.p_features}, "fpu"},
      {{h.os_name, sizeof h.os_name}, "os"},
      {{h.os_version, sizeof h.os_version}, "10"},
      {{h.product_name, sizeof h.product_name}, "product"},
      {{h.mac_address, sizeof h.mac_address}, "00:11"},
      {{h.virtualbox_version, sizeof h.virtualbox_version}, "7"},
      {{n.name, sizeof n.name}, "gtx"},
      {{o.name, sizeof o.name}, "cl"},
      {{o.vendor, sizeof o.vendor}, "nv"},
      {{o.extensions, sizeof o.extensions}, "ext"},
      {{o.opencl_platform_version, sizeof o.opencl_platform_version}, "OpenCL 3.0"},
      {{o.opencl_device_version, sizeof o.opencl_device_version}, "OpenCL 1.2"},
      {{o.opencl_driver_version, sizeof o.opencl_driver_version}, "531"},
      {{a.name, sizeof a.name}, "radeon"},
      {{a.CALVersion, sizeof a.CALVersion}, "1.4.1848"},
      {{g.name, sizeof g.name}, "hd"},
      {{g.version, sizeof g.version}, "27"},
      {{h.opencl_cpu_prop[0].platform_vendor, sizeof h.opencl_cpu_prop[0].platform_vendor}, "pv"},
  };
  for (const auto& t : host_texts) value(t.first, t.second);
  if (!h.opencl_cpu_prop[0].platform_vendor[0]) strcpy(h.opencl_cpu_prop[0].platform_vendor, "v");
  static HOST_INFO host_expected;
  host_expected = h;
  host_expected.mac_address[0] = host_expected.product_name[0] = 0;  // written, not read
  for (char* c = host_expected.p_features; *c; c++) *c = (char)tolower((unsigned char)*c);
  check_read_back(h, host_expected, [](HOST_INFO& r, XML_READER& xp) { return r.parse(xp, false); });

  PROXY_INFO p;
  p.use_http_proxy = p.use_socks_proxy = true;
  const std::pair<TEXT_REF, const char*> proxy_texts[] = {
      {{p.http_server_name, sizeof p.http_server_name}, "http"},
      {{p.http_user_name, sizeof p.http_user_name}, "user"},
      {{p.http_user_passwd, sizeof p.http_user_passwd}, "pw"},
      {{p.socks_server_name, sizeof p.socks_server_name}, "socks"},
      {{p.socks5_user_name, sizeof p.socks5_user_name}, "su"},
      {{p.socks5_user_passwd, sizeof p.socks5_user_passwd}, "sp"},
      {{p.no_proxy, sizeof p.no_proxy}, "localhost"},
      {{p.autodetect_server_name, sizeof p.autodetect_server_name}, "auto"},
  };
  for (const auto& t : proxy_texts) value(t.first, t.second);
  PROXY_INFO proxy_expected = p;
  proxy_expected.autodetect_server_name[0] = 0;  // written, not read
  check_read_back(p, proxy_expected, [](PROXY_INFO& r, XML_READER& xp) { return r.parse(xp); });

  GLOBAL_PREFS prefs;
  value({prefs.source_project, sizeof prefs.source_project}, "project");
  check_read_back(prefs, prefs, [](GLOBAL_PREFS& r, XML_READER& xp) {
    bool found;
    GLOBAL_PREFS_MASK mask;
    return r.parse(xp, "", found, mask);
  });
  return 0;
}
