#include "host_records/xml_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_records/global_prefs.h"
#include "host_records/host_info.h"

namespace {

struct DOC {
  std::string text;
  CHAR_SOURCE src;
  XML_READER xp{&src};
  explicit DOC(const std::string& t) : text(t) { src.attach_text(text.c_str()); }
  // What the reader hands out next, as a tag.
  std::string next() { return xp.next_tag() ? "(end of input)" : xp.parsed_tag; }
};

struct BROKEN {
  std::string what, element;
};

// Values of element name that cannot be read, each as it would stand in the input.
std::vector<BROKEN> broken_values(const std::string& name) {
  const std::string start = "<" + name + ">", end = "</" + name + ">";
  const std::string long_text(20000, 'a');
  return {
      {"misspelt end tag", start + "x</" + name.substr(0, name.size() - 1) + ">"},
      {"missing end tag", start + "x"},
      {"less-than inside", start + "a<b" + end},
      {"markup inside", start + "a<b/>c" + end},
      {"no value, no end tag", start},
      {"another element inside", start + "a<b>c</b>" + end},
      {"longer than the reader takes", start + long_text + end},
      {"longer than the reader takes, no end tag", start + long_text},
  };
}

// A record reader run over text after its start tag, with the broken element put before a
// field that must still be read; checks what it read and returns the tag after the record.
struct READER {
  const char* what;
  const char* field;
  std::function<std::string(const std::string& element)> run;
};

std::string read_host_info(const std::string& element) {
  DOC d("<timezone>5</timezone>" + element + "<p_ncpus>4</p_ncpus></host_info><after/>");
  HOST_INFO h;
  EXPECT_EQ(0, h.parse(d.xp, false));
  EXPECT_EQ(5, h.timezone);
  EXPECT_EQ(4, h.p_ncpus);
  EXPECT_STREQ("", h.domain_name);
  return d.next();
}

std::string read_proxy(const std::string& element) {
  DOC d("<socks_server_name>s</socks_server_name>" + element +
        "<http_server_port>8080</http_server_port></proxy_info><after/>");
  PROXY_INFO p;
  EXPECT_EQ(0, p.parse(d.xp));
  EXPECT_STREQ("s", p.socks_server_name);
  EXPECT_STREQ("", p.http_server_name);
  EXPECT_EQ(8080, p.http_server_port);
  return d.next();
}

std::string read_opencl_in_ati(const std::string& element) {
  DOC d("<coproc_opencl>" + element +
        "<max_compute_units>7</max_compute_units></coproc_opencl><count>1</count></coproc_ati>"
        "<after/>");
  COPROC_ATI c;
  EXPECT_EQ(0, c.parse(d.xp));
  EXPECT_EQ(7u, c.opencl_prop.max_compute_units);
  EXPECT_STREQ("", c.opencl_prop.vendor);
  EXPECT_EQ(1, c.count);
  return d.next();
}

std::string read_cpu_platform(const std::string& element) {
  DOC d("<platform_vendor>v</platform_vendor><opencl_cpu_info>" + element +
        "<name>cpu</name></opencl_cpu_info></opencl_cpu_prop><after/>");
  OPENCL_CPU_PROP p;
  EXPECT_EQ(0, p.parse(d.xp));
  EXPECT_STREQ("v", p.platform_vendor);
  EXPECT_STREQ("cpu", p.opencl_prop.name);
  EXPECT_STREQ("", p.opencl_prop.extensions);
  return d.next();
}

std::string read_intel(const std::string& element) {
  DOC d(element + "<count>3</count></coproc_intel_gpu><after/>");
  COPROC_INTEL c;
  EXPECT_EQ(0, c.parse(d.xp));
  EXPECT_EQ(3, c.count);
  EXPECT_STREQ("", c.version);
  return d.next();
}

std::string read_prefs(const std::string& element) {
  DOC d("<global_preferences>" + element + "<max_cpus>3</max_cpus></global_preferences><after/>");
  GLOBAL_PREFS p;
  GLOBAL_PREFS_MASK mask;
  bool found;
  EXPECT_EQ(0, p.parse(d.xp, "", found, mask));
  EXPECT_STREQ("", p.source_project);
  EXPECT_EQ(3, p.max_cpus);
  return d.next();
}

}  // namespace

TEST(TextFields, ValueThatCannotBeReadLosesOnlyItsField) {
  const READER readers[] = {
      {"host info", "domain_name", read_host_info},
      {"proxy info", "http_server_name", read_proxy},
      {"opencl in ati", "vendor", read_opencl_in_ati},
      {"cpu platform", "extensions", read_cpu_platform},
      {"intel", "version", read_intel},
      {"preferences", "source_project", read_prefs},
  };
  for (const READER& r : readers) {
    for (const BROKEN& b : broken_values(r.field)) {
      SCOPED_TRACE(std::string(r.what) + ", " + b.what);
      EXPECT_EQ("after/", r.run(b.element));
    }
  }
  // The name of a cuda record, between two numbers.
  for (const BROKEN& b : broken_values("name")) {
    SCOPED_TRACE(std::string("cuda name, ") + b.what);
    std::string text = "<drvVersion>53112</drvVersion>" + b.element;
    DOC d(text + "<count>2</count></coproc_cuda><after/>");
    COPROC_NVIDIA c;
    EXPECT_EQ(0, c.parse(d.xp));
    EXPECT_EQ(53112, c.drvVersion);
    EXPECT_EQ(2, c.count);
    EXPECT_STREQ("", c.name);
    EXPECT_EQ("after/", d.next());
  }
}

TEST(TextFields, RecordEndMetInPlaceOfTheEndTagEndsTheRecord) {
  // The last field of a nested record without its end tag: the record ends where it should
  // and the reader of the enclosing element goes on after it.
  DOC d("<p_ncpus>4</p_ncpus><host_cpid>abc</host_info><after/>");
  HOST_INFO h;
  EXPECT_EQ(0, h.parse(d.xp, false));
  EXPECT_EQ(4, h.p_ncpus);
  EXPECT_STREQ("", h.host_cpid);
  EXPECT_EQ("after/", d.next());

  DOC p("<http_server_name>a<b</proxy_info><after/>");
  PROXY_INFO proxy;
  EXPECT_EQ(0, proxy.parse(p.xp));
  EXPECT_EQ("after/", p.next());
}

TEST(TextFields, TagMetInPlaceOfTheEndTagKeepsItsAttributes) {
  const std::string text =
      "<global_preferences><source_project>x<venue name=\"home\"><max_cpus>3</max_cpus>"
      "</venue><max_cpus>5</max_cpus></global_preferences>";
  struct CASE { const char* venue; bool found; int max_cpus; } cases[] = {
      {"home", true, 3},
      {"", false, 5},
  };
  for (const CASE& c : cases) {
    DOC d(text);
    GLOBAL_PREFS p;
    GLOBAL_PREFS_MASK mask;
    bool found = !c.found;
    EXPECT_EQ(0, p.parse(d.xp, c.venue, found, mask)) << c.venue;
    EXPECT_EQ(c.found, found) << c.venue;
    EXPECT_EQ(c.max_cpus, p.max_cpus) << c.venue;
  }
}

TEST(TextFields, ValuesAreTakenWhenTheirDecodedFormFits) {
  struct CASE { const char* what; std::string element; const char* want; } cases[] = {
      {"longer than the field decoded",
       "<host_cpid>" + std::string(63, 'x') + "&amp;</host_cpid>", "old"},
      {"cdata kept as it is", "<host_cpid><![CDATA[a&lt;b]]></host_cpid>", "a&lt;b"},
      {"empty element", "<host_cpid/>", ""},
      {"start and end tag", "<host_cpid></host_cpid>", ""},
  };
  for (const CASE& c : cases) {
    HOST_INFO h;
    strcpy(h.host_cpid, "old");
    DOC d(c.element + "<p_ncpus>2</p_ncpus></host_info>");
    ASSERT_EQ(0, h.parse(d.xp, false)) << c.what;
    EXPECT_EQ(2, h.p_ncpus) << c.what;
    EXPECT_STREQ(c.want, h.host_cpid) << c.what;
  }
  HOST_INFO h;
  DOC too_long("<host_cpid>" + std::string(64, 'x') + "</host_cpid></host_info>");
  ASSERT_EQ(0, h.parse(too_long.xp, false));
  EXPECT_STREQ("", h.host_cpid);
  DOC fits("<host_cpid>" + std::string(62, 'x') + "&amp;</host_cpid></host_info>");
  ASSERT_EQ(0, h.parse(fits.xp, false));
  EXPECT_EQ(std::string(62, 'x') + "&", h.host_cpid);
  DOC spaced("<host_cpid>" + std::string(200, ' ') + "a&lt;&#65;" + std::string(200, ' ') +
             "</host_cpid></host_info>");
  ASSERT_EQ(0, h.parse(spaced.xp, false));
  EXPECT_STREQ("a<A", h.host_cpid);
}

// ---- written records read back

namespace {

// Values that a field written as stored could not carry.
const char* const hostile_values[] = {
    "a<b&c>d", "x</host_info>", "<p_ncpus>9</p_ncpus>", "&lt;&amp;&#65;", "</coprocs>",
};

struct TEXT_REF {
  char* text;
  size_t size;
};

#define TEXT_OF(record, expr) \
  { #expr, [](record& r) { return TEXT_REF{r.expr, sizeof r.expr}; } }

template <class RECORD>
struct TEXT_CASE {
  const char* what;
  TEXT_REF (*field)(RECORD&);
};

template <class RECORD>
std::string written(const RECORD& r) {
  static char buf[65536];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  r.write(out);
  return buf;
}

std::string written(const HOST_INFO& h) {
  static char buf[65536];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  h.write(out, true, true);
  return buf;
}

HOST_INFO full_host_info() {
  HOST_INFO h;
  h.timezone = 3600;
  strcpy(h.domain_name, "dn");
  strcpy(h.ip_addr, "10.1.2.3");
  strcpy(h.host_cpid, "0a1b");
  h.p_ncpus = 8;
  strcpy(h.p_vendor, "vendor");
  strcpy(h.p_model, "model");
  strcpy(h.p_features, "fpu sse");
  h.p_fpops = 2e9;
  h.m_nbytes = 8e9;
  strcpy(h.os_name, "os");
  strcpy(h.os_version, "10");
  strcpy(h.virtualbox_version, "7.0");
  COPROC_NVIDIA& n = h.coprocs.nvidia;
  n.count = 1;
  strcpy(n.name, "gtx");
  n.peak_flops = 1e12;
  n.available_ram = 1e9;
  n.have_opencl = true;
  n.pci_infos[0].bus_id = 3;
  OPENCL_DEVICE_PROP& o = n.opencl_prop;
  strcpy(o.name, "cl");
  strcpy(o.vendor, "nv");
  strcpy(o.extensions, "cl_khr_fp64");
  strcpy(o.opencl_platform_version, "OpenCL 3.0");
  strcpy(o.opencl_device_version, "OpenCL 1.2");
  strcpy(o.opencl_driver_version, "531.1");
  h.coprocs.ati.count = 1;
  strcpy(h.coprocs.ati.name, "radeon");
  strcpy(h.coprocs.ati.CALVersion, "1.4.1848");
  h.coprocs.ati.peak_flops = 2e12;
  h.coprocs.ati.available_ram = 2e9;
  h.coprocs.intel_gpu.count = 1;
  strcpy(h.coprocs.intel_gpu.name, "hd");
  strcpy(h.coprocs.intel_gpu.version, "27");
  h.coprocs.intel_gpu.peak_flops = 3e11;
  h.coprocs.intel_gpu.available_ram = 1e8;
  h.num_opencl_cpu_platforms = 1;
  strcpy(h.opencl_cpu_prop[0].platform_vendor, "pv");
  strcpy(h.opencl_cpu_prop[0].opencl_prop.name, "cpu");
  return h;
}

template <class RECORD, class PARSE>
void check_each_field(RECORD base, const std::vector<TEXT_CASE<RECORD>>& cases,
                      void (*forget_unread)(RECORD&), PARSE parse) {
  for (const TEXT_CASE<RECORD>& c : cases) {
    for (const char* value : hostile_values) {
      SCOPED_TRACE(std::string(c.what) + " holding " + value);
      RECORD r = base;
      TEXT_REF f = c.field(r);
      strcpy(f.text, value);
      RECORD back;
      DOC d(written(r));
      d.next();  // the start tag
      ASSERT_EQ(0, parse(back, d.xp));
      forget_unread(r);
      EXPECT_EQ(written(r), written(back));
    }
  }
}

}  // namespace

TEST(WrittenRecords, ReadBackWhateverOneFieldHolds) {
  std::vector<TEXT_CASE<HOST_INFO>> host_fields = {
      TEXT_OF(HOST_INFO, domain_name),
      TEXT_OF(HOST_INFO, ip_addr),
      TEXT_OF(HOST_INFO, host_cpid),
      TEXT_OF(HOST_INFO, mac_address),
      TEXT_OF(HOST_INFO, product_name),
      TEXT_OF(HOST_INFO, p_vendor),
      TEXT_OF(HOST_INFO, coprocs.nvidia.name),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.name),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.vendor),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.extensions),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.opencl_platform_version),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.opencl_device_version),
      TEXT_OF(HOST_INFO, coprocs.nvidia.opencl_prop.opencl_driver_version),
      TEXT_OF(HOST_INFO, coprocs.ati.name),
      TEXT_OF(HOST_INFO, coprocs.ati.CALVersion),
      TEXT_OF(HOST_INFO, coprocs.intel_gpu.name),
      TEXT_OF(HOST_INFO, coprocs.intel_gpu.version),
      TEXT_OF(HOST_INFO, opencl_cpu_prop[0].platform_vendor),
      TEXT_OF(HOST_INFO, opencl_cpu_prop[0].opencl_prop.name),
  };
  check_each_field<HOST_INFO>(
      full_host_info(), host_fields,
      [](HOST_INFO& h) { h.mac_address[0] = h.product_name[0] = 0; },  // written, not read
      [](HOST_INFO& h, XML_READER& xp) { return h.parse(xp, false); });

  PROXY_INFO proxy;
  proxy.use_http_proxy = true;
  strcpy(proxy.http_server_name, "http");
  proxy.http_server_port = 3128;
  strcpy(proxy.socks_server_name, "socks");
  strcpy(proxy.http_user_name, "user");
  strcpy(proxy.socks5_user_passwd, "pw");
  strcpy(proxy.no_proxy, "localhost");
  strcpy(proxy.autodetect_server_name, "auto");
  std::vector<TEXT_CASE<PROXY_INFO>> proxy_fields = {
      TEXT_OF(PROXY_INFO, http_server_name),
      TEXT_OF(PROXY_INFO, socks_server_name),
      TEXT_OF(PROXY_INFO, no_proxy),
      TEXT_OF(PROXY_INFO, autodetect_server_name),
      TEXT_OF(PROXY_INFO, http_user_name),
  };
  check_each_field<PROXY_INFO>(
      proxy, proxy_fields,
      [](PROXY_INFO& p) {  // written, not read
        p.autodetect_server_name[0] = 0;
        p.autodetect_protocol = p.autodetect_port = 0;
      },
      [](PROXY_INFO& p, XML_READER& xp) { return p.parse(xp); });

  GLOBAL_PREFS prefs;
  prefs.max_cpus = 2;
  std::vector<TEXT_CASE<GLOBAL_PREFS>> prefs_fields = {TEXT_OF(GLOBAL_PREFS, source_project)};
  check_each_field<GLOBAL_PREFS>(
      prefs, prefs_fields, [](GLOBAL_PREFS&) {},
      [](GLOBAL_PREFS& p, XML_READER& xp) {
        bool found;
        GLOBAL_PREFS_MASK mask;
        return p.parse(xp, "", found, mask);
      });
}

TEST(WrittenRecords, GenericCoprocTypeReadsBack) {
  for (const char* value : hostile_values) {
    COPROC c;
    c.clear();
    strcpy(c.type, value);
    c.count = 4;
    char buf[1024];
    CHAR_SOURCE out;
    out.attach_buffer(buf, sizeof buf);
    c.write_xml(out);
    DOC d(std::string(buf) + "<after/>");
    d.next();
    COPROC back;
    ASSERT_EQ(0, back.parse(d.xp)) << value;
    EXPECT_STREQ(value, back.type);
    EXPECT_EQ(4, back.count) << value;
    EXPECT_EQ("after/", d.next()) << value;
  }
}
