/*
 * Reads, writes and describes a host's coprocessor records: three vendor records (NVIDIA, ATI,
 * Intel), the OpenCL and PCI details nested in them, OpenCL on the CPU, and the table that gathers
 * them. The parse methods are entered with the start tag already consumed, take one tag per pass
 * and return 0 at the end tag; if the loop runs out first they return ERR_XML_PARSE. Values that
 * depend on several fields, such as version numbers and default speeds, are worked out at the end
 * tag, because the elements may come in any order. COPROCS drives the vendor parsers and copies
 * the common part of each good record into its table, where entry 0 is the CPU. Peak speeds are in
 * operations per second and available memory is in bytes; the describing texts divide these for
 * display.
 */
#include "host_records/coprocs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_records/xml_fields.h"
#include "util/error_codes.h"
#include "util/str_util.h"

namespace {

// Bytes in a megabyte: divides byte counts for display and turns localRAM, which is in megabytes,
// into bytes.
const double MEGA = 1048576.0;

// "a b c" into up to three integers; the ones not given stay as they are.
void parse_triple(const char* text, int* v) {
  // "512 256" sets v[0] and v[1] and leaves v[2] alone. Text with no number at its start gives 0,
  // as atoi does.
  v[0] = atoi(text);
  const char* p = text;
  for (int i = 1; i < 3; i++) {
    p = strchr(p, ' ');
    if (!p) return;
    p++;
    v[i] = atoi(p);
  }
}

// n integers separated by dots, as sscanf's "%d.%d..." reads them, but into a wider type: a
// number past the int range (undefined for %d) is no match, and the callers' sums cannot
// overflow.
bool scan_dotted(const char* p, long long* v, int n) {
  // Text after the last number is ignored, so "1.4.1848 beta" matches with n = 3. On failure the
  // first entries of v may already be overwritten, so callers use v only when the result is true.
  for (int i = 0; i < n; i++) {
    // If the text ends early this reads the terminator, which is not a dot, and returns before p
    // is used again.
    if (i && *p++ != '.') return false;
    char* end;
    // strtoll sets errno on overflow but does not reset it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    // strtoll skips leading blanks; that is what lets the caller pass the " 1.2" left after
    // "OpenCL".
    long long x = strtoll(p, &end, 10);
    if (end == p || errno || x < INT_MIN || x > INT_MAX) return false;
    v[i] = x;
    p = end;
  }
  return true;
}

// Checks numbers combined from scan_dotted parts before they are narrowed to int.
bool in_int_range(long long v) { return v >= INT_MIN && v <= INT_MAX; }

// False for NaN too: casting such a value to int is undefined.
bool in_int_range(double v) { return v > INT_MIN - 1.0 && v < INT_MAX + 1.0; }

// Bytes as whole megabytes, held to the int range (NaN as 0).
int whole_megabytes(double bytes) {
  // The fraction is dropped: 1.5 megabytes gives 1. NaN fails the range check and both comparisons
  // below, which is how it ends up as 0.
  double mb = bytes / MEGA;
  if (in_int_range(mb)) return (int)mb;
  return mb > 0 ? INT_MAX : mb < 0 ? INT_MIN : 0;
}

// Reads a "coproc_opencl" element if that is the current tag; rc receives its result.
bool take_opencl(XML_READER& xp, OPENCL_DEVICE_PROP& prop, int& rc) {
  // When this returns false rc is left untouched; the callers pass it uninitialised and may look
  // at it only after a true result.
  if (!xp.tag_is("coproc_opencl")) return false;
  rc = prop.parse(xp, "/coproc_opencl");
  return true;
}

// A flag written as an integer: stored as whether it is not 0.
bool take_int_flag(XML_READER& xp, const char* name, bool& flag) {
  // Returns true once the tag is the named one, even if its integer cannot be read; the flag then
  // keeps its earlier value and the caller still moves on to the next tag.
  if (!is_element(xp, name)) return false;
  int v;
  if (xp.read_int(name, v)) flag = v != 0;
  return true;
}

}  // namespace

// Names for use in XML. The three after "CPU" are the same strings the vendor clear() methods
// store in type, so the two places must change together.
const char* proc_type_name_xml(int index) {
  static const char* const names[] = {"CPU", "NVIDIA", "ATI", "intel_gpu"};
  return index >= 0 && index < 4 ? names[index] : "unknown";
}

// Names for people to read, in the same index order as proc_type_name_xml.
const char* proc_type_name(int index) {
  static const char* const names[] = {"CPU", "NVIDIA GPU", "AMD/ATI GPU", "Intel GPU"};
  return index >= 0 && index < 4 ? names[index] : "unknown";
}

// ---- PCI_INFO

void PCI_INFO::clear() { *this = PCI_INFO{false, 0, 0, 0}; }

// Starts from a cleared record, so an element that is absent leaves 0.
int PCI_INFO::parse(XML_READER& xp) {
  clear();
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/pci_info")) return 0;
    take_field<int>(xp, {{"bus_id", &bus_id}, {"device_id", &device_id}, {"domain_id", &domain_id}});
  }
  return ERR_XML_PARSE;
}

void PCI_INFO::write(CHAR_SOURCE& out) const {
  out.printf(
      "<pci_info>\n   <bus_id>%d</bus_id>\n   <device_id>%d</device_id>\n"
      "   <domain_id>%d</domain_id>\n</pci_info>\n",
      bus_id, device_id, domain_id);
}

// ---- OPENCL_DEVICE_PROP

void OPENCL_DEVICE_PROP::clear() { memset(this, 0, sizeof *this); }

// Does not clear the record first: the callers' clear() must have done so, or old values survive
// for elements that are absent. The end tag is a parameter because the same fields appear inside
// both coproc_opencl and opencl_cpu_info.
int OPENCL_DEVICE_PROP::parse(XML_READER& xp, const char* end_tag) {
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is(end_tag)) {
      // A version or revision past the int range is taken as none.
      long long v[2];
      // "OpenCL 1.2" gives 1 * 100 + 2 = 102 and "OpenCL 3.0 CUDA" gives 300. A text without the
      // prefix or the two numbers leaves the integer version as it was.
      if (strncmp(opencl_device_version, "OpenCL", 6) == 0 &&
          scan_dotted(opencl_device_version + 6, v, 2)) {
        // Both parts are within the int range, so the product and sum fit easily in long long;
        // only the result needs checking.
        long long n = v[0] * 100 + v[1];
        if (in_int_range(n)) opencl_device_version_int = (int)n;
      }
      // The revision comes from the last parenthesis in the device version, not from the driver
      // version. "OpenCL 1.2 AMD-APP (938.2)" gives 938.2 * 100 + 0.5, cut to 93820; the half
      // makes the cast round a positive value to nearest. Without a number there it stays 0.
      opencl_driver_revision = 0;
      const char* p = strrchr(opencl_device_version, '(');
      double rev;
      if (p && p > opencl_device_version && sscanf(p, "(%lf", &rev) == 1) {
        double revision = rev * 100 + 0.5;
        if (in_int_range(revision)) opencl_driver_revision = (int)revision;
      }
      return 0;
    }
    if (take_text(xp, {{"name", name, sizeof name},
                       {"vendor", vendor, sizeof vendor},
                       {"extensions", extensions, sizeof extensions},
                       {"opencl_platform_version", opencl_platform_version,
                        sizeof opencl_platform_version},
                       {"opencl_device_version", opencl_device_version,
                        sizeof opencl_device_version},
                       {"opencl_driver_version", opencl_driver_version,
                        sizeof opencl_driver_version}})) {
      continue;
    }
    // The 32-bit fields are read through a 64-bit variable. It is loaded with the current value
    // first, so storing it back changes nothing if the tag is taken but no number is delivered.
    // The cast keeps the low 32 bits: 4294967297 is stored as 1.
    uint64_t u64 = vendor_id;
    if (take_field<uint64_t>(xp, {{"vendor_id", &u64}})) { vendor_id = (uint32_t)u64; continue; }
    u64 = max_clock_frequency;
    if (take_field<uint64_t>(xp, {{"max_clock_frequency", &u64}})) {
      max_clock_frequency = (uint32_t)u64;
      continue;
    }
    u64 = max_compute_units;
    if (take_field<uint64_t>(xp, {{"max_compute_units", &u64}})) {
      max_compute_units = (uint32_t)u64;
      continue;
    }
    if (take_field<uint64_t>(xp, {{"half_fp_config", &half_fp_config},
                                  {"single_fp_config", &single_fp_config},
                                  {"double_fp_config", &double_fp_config},
                                  {"execution_capabilities", &execution_capabilities},
                                  {"global_mem_size", &global_mem_size},
                                  {"local_mem_size", &local_mem_size}})) {
      continue;
    }
    // These flags are written as 0 or 1 by write_xml, hence the integer form of reading.
    if (take_int_flag(xp, "available", available)) continue;
    if (take_int_flag(xp, "endian_little", endian_little)) continue;
    if (take_field<int>(xp, {{"device_num", &device_num},
                             {"is_used", &is_used},
                             {"opencl_device_index", &opencl_device_index}})) {
      continue;
    }
    // Last group in the chain, so whether the tag was taken no longer matters.
    take_field<double>(xp, {{"peak_flops", &peak_flops},
                            {"opencl_available_ram", &opencl_available_ram}});
  }
  return ERR_XML_PARSE;
}

// The caller picks the element name, which must match the end tag given to parse. The integer
// version and driver revision are not written, since parse derives them again from the device
// version. The ESCAPED temporaries live until the end of the printf statement, so their text must
// not be kept beyond it.
void OPENCL_DEVICE_PROP::write_xml(CHAR_SOURCE& out, const char* tag, bool with_usage) const {
  out.printf(
      "   <%s>\n      <name>%s</name>\n      <vendor>%s</vendor>\n"
      "      <vendor_id>%lu</vendor_id>\n      <available>%d</available>\n"
      "      <half_fp_config>%llu</half_fp_config>\n"
      "      <single_fp_config>%llu</single_fp_config>\n"
      "      <double_fp_config>%llu</double_fp_config>\n"
      "      <endian_little>%d</endian_little>\n"
      "      <execution_capabilities>%llu</execution_capabilities>\n"
      "      <extensions>%s</extensions>\n"
      "      <global_mem_size>%llu</global_mem_size>\n"
      "      <local_mem_size>%llu</local_mem_size>\n"
      "      <max_clock_frequency>%lu</max_clock_frequency>\n"
      "      <max_compute_units>%lu</max_compute_units>\n"
      "      <opencl_platform_version>%s</opencl_platform_version>\n"
      "      <opencl_device_version>%s</opencl_device_version>\n"
      "      <opencl_driver_version>%s</opencl_driver_version>\n",
      tag, ESCAPED(name).text, ESCAPED(vendor).text, (unsigned long)vendor_id, available ? 1 : 0,
      (unsigned long long)half_fp_config, (unsigned long long)single_fp_config,
      (unsigned long long)double_fp_config, endian_little ? 1 : 0,
      (unsigned long long)execution_capabilities, ESCAPED(extensions).text,
      (unsigned long long)global_mem_size, (unsigned long long)local_mem_size,
      (unsigned long)max_clock_frequency, (unsigned long)max_compute_units,
      ESCAPED(opencl_platform_version).text, ESCAPED(opencl_device_version).text,
      ESCAPED(opencl_driver_version).text);
  // Usage fields are left out unless asked for; the writers of the enclosing records here pass
  // false. parse accepts them in either case.
  if (with_usage) {
    out.printf(
        "      <is_used>%d</is_used>\n      <device_num>%d</device_num>\n"
        "      <peak_flops>%f</peak_flops>\n"
        "      <opencl_available_ram>%f</opencl_available_ram>\n"
        "      <opencl_device_index>%d</opencl_device_index>\n",
        is_used, device_num, peak_flops, opencl_available_ram, opencl_device_index);
  }
  out.printf("   </%s>\n", tag);
}

void OPENCL_DEVICE_PROP::description(char* out, int size, const char* type_name) const {
  // snprintf takes an unsigned size, so a negative one would turn into a huge limit. With no room,
  // out is not even terminated.
  if (size <= 0) return;
  char version[64];
  strlcpy(version, opencl_device_version, sizeof version);
  size_t n = strlen(version);
  // Drops a single trailing blank, which would otherwise show before the comma. The test on n
  // keeps an empty version from indexing before the array.
  if (n && version[n - 1] == ' ') version[n - 1] = 0;
  char text[1024];
  snprintf(text, sizeof text,
           "%s (driver version %s, device version %s, %.0fMB, %.0fMB available, %.0f GFLOPS peak)",
           name, opencl_driver_version, version, (double)global_mem_size / MEGA,
           opencl_available_ram / MEGA, peak_flops / 1e9);
  // 2 means in use and 1 means not used; other values, 0 included, read as ignored by config.
  const char* format = is_used == 2   ? "OpenCL: %s %d: %s"
                       : is_used == 1 ? "OpenCL: %s %d (not used): %s"
                                      : "OpenCL: %s %d (ignored by config): %s";
  snprintf(out, size, format, type_name, device_num, text);
}

// ---- OPENCL_CPU_PROP

void OPENCL_CPU_PROP::clear() {
  platform_vendor[0] = 0;
  opencl_prop.clear();
}

// The vendor is required: an element whose platform_vendor is absent or empty fails at its end
// tag, even if the OpenCL part was good.
int OPENCL_CPU_PROP::parse(XML_READER& xp) {
  clear();
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/opencl_cpu_prop")) return platform_vendor[0] ? 0 : ERR_XML_PARSE;
    if (take_text(xp, {{"platform_vendor", platform_vendor, sizeof platform_vendor}})) continue;
    if (xp.tag_is("opencl_cpu_info")) {
      int rc = opencl_prop.parse(xp, "/opencl_cpu_info");
      // A failure of the nested record ends this one too, leaving it partly filled.
      if (rc) return rc;
    }
  }
  return ERR_XML_PARSE;
}

void OPENCL_CPU_PROP::write_xml(CHAR_SOURCE& out) const {
  out.printf("<opencl_cpu_prop>\n   <platform_vendor>%s</platform_vendor>\n",
             ESCAPED(platform_vendor).text);
  opencl_prop.write_xml(out, "opencl_cpu_info", false);
  out.printf("</opencl_cpu_prop>\n");
}

// ---- COPROC

void COPROC::clear() { memset(this, 0, sizeof *this); }

// Reads the general form of a coprocessor, identified by its type text; the vendor records have
// parsers of their own.
int COPROC::parse(XML_READER& xp) {
  clear();
  // Without a device_nums list, instance i is device i. A list replaces only as many entries as it
  // has: "2 5" sets the first two, and entry 2 keeps the value 2.
  for (int i = 0; i < MAX_COPROC_INSTANCES; i++) device_nums[i] = i;
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    if (take_text(xp, {{"type", type, sizeof type}})) continue;
    if (take_field<int>(xp, {{"count", &count}})) continue;
    if (take_field<double>(xp, {{"peak_flops", &peak_flops}})) continue;
    // Emptied on each pass, and needed as a local copy because strtok writes terminators into the
    // text it splits.
    char list[257] = "";
    if (take_text(xp, {{"device_nums", list, sizeof list}})) {
      int n = 0;
      // Numbers past MAX_COPROC_INSTANCES are dropped, so a long list cannot run over the table.
      // An empty list yields no token and leaves the defaults.
      for (char* p = strtok(list, " "); p && n < MAX_COPROC_INSTANCES; p = strtok(nullptr, " ")) {
        device_nums[n++] = atoi(p);
      }
    }
  }
  return ERR_XML_PARSE;
}

// Writes less than parse reads: peak_flops and device_nums do not survive being written and read
// back.
void COPROC::write_xml(CHAR_SOURCE& out) const {
  out.printf("<coproc>\n   <type>%s</type>\n   <count>%d</count>\n</coproc>\n",
             ESCAPED(type).text, count);
}

// The work request part of a vendor element, written when scheduler_fields is set. parse_common
// reads the same three names back.
void COPROC::write_request(CHAR_SOURCE& out) const {
  out.printf(
      "   <req_secs>%f</req_secs>\n   <req_instances>%f</req_instances>\n"
      "   <estimated_delay>%f</estimated_delay>\n",
      req_secs, req_instances, estimated_delay);
}

// Takes the fields the vendor elements share. The groups are tried in turn and the first that
// takes the tag ends the test; false means the vendor parser should try its own fields.
bool COPROC::parse_common(XML_READER& xp) {
  return take_field<int>(xp, {{"count", &count}}) ||
         take_field<double>(xp, {{"peak_flops", &peak_flops},
                                 {"available_ram", &available_ram},
                                 {"req_secs", &req_secs},
                                 {"req_instances", &req_instances},
                                 {"estimated_delay", &estimated_delay}}) ||
         take_field<bool>(xp, {{"have_opencl", &have_opencl}});
}

// ---- COPROC_NVIDIA

void COPROC_NVIDIA::clear() {
  // The memset covers the whole vendor record, where COPROC::clear would reach only the base part,
  // and it relies on the record holding plain data only. type and estimated_delay must be set
  // after it.
  memset(this, 0, sizeof *this);
  strlcpy(type, "NVIDIA", sizeof type);
  estimated_delay = -1;
}

// Nested elements are tried before the plain fields, as they have to be read through to their own
// end tags.
int COPROC_NVIDIA::parse(XML_READER& xp) {
  clear();
  int n_pci = 0;
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coproc_cuda")) {
      // 0 counts as not given, so a record written with a zero speed or zero memory gets the
      // default as well. This has to wait for the end tag because the estimate uses the clock,
      // version and OpenCL fields.
      if (!peak_flops) set_peak_flops();
      if (!available_ram) available_ram = totalGlobalMem;
      return 0;
    }
    int rc;
    if (take_opencl(xp, opencl_prop, rc)) {
      if (rc) return rc;
      continue;
    }
    if (xp.tag_is("pci_info")) {
      // The result of the PCI parse is not looked at, so a bad pci_info does not fail the whole
      // record. Its slot is used up either way, which keeps later instances in position.
      PCI_INFO spare;  // instances past the table are read and dropped
      (n_pci < MAX_COPROC_INSTANCES ? pci_infos[n_pci++] : spare).parse(xp);
      continue;
    }
    if (parse_common(xp)) continue;
    if (take_field<int>(xp, {{"clockRate", &clockRate}, {"major", &major}, {"minor", &minor},
                             {"cudaVersion", &cudaVersion}, {"drvVersion", &drvVersion},
                             {"regsPerBlock", &regsPerBlock}, {"warpSize", &warpSize},
                             {"maxThreadsPerBlock", &maxThreadsPerBlock},
                             {"deviceOverlap", &deviceOverlap},
                             {"multiProcessorCount", &multiProcessorCount}})) {
      continue;
    }
    if (take_field<double>(xp, {{"totalGlobalMem", &totalGlobalMem},
                                {"sharedMemPerBlock", &sharedMemPerBlock},
                                {"memPitch", &memPitch}, {"totalConstMem", &totalConstMem},
                                {"textureAlignment", &textureAlignment}})) {
      continue;
    }
    if (take_field<bool>(xp, {{"have_cuda", &have_cuda}})) continue;
    if (take_text(xp, {{"name", name, sizeof name}})) continue;
    char triple[256] = "";
    if (take_text(xp, {{"maxThreadsDim", triple, sizeof triple}})) {
      // An empty element leaves the zeros from clear() in place.
      if (triple[0]) parse_triple(triple, maxThreadsDim);
      continue;
    }
    if (take_text(xp, {{"maxGridSize", triple, sizeof triple}})) {
      if (triple[0]) parse_triple(triple, maxGridSize);
    }
  }
  return ERR_XML_PARSE;
}

// Estimates speed from the clock and processor count, else from the OpenCL figures, else takes
// 5e10. A clockRate of 1000000 with 10 processors and version 2.0 gives 1e9 * 10 * 32 * 2 =
// 6.4e11.
void COPROC_NVIDIA::set_peak_flops() {
  double x = 0;
  if (clockRate) {
    int cores, ops;
    if (major == 1) {
      cores = 8, ops = 3;
    } else if (major == 2) {
      // Within major version 2, a minor version other than 0 means 48 cores per processor instead
      // of 32.
      cores = minor ? 48 : 32, ops = 2;
    } else {
      cores = 192, ops = 2;
    }
    // The factor 1000.0 comes early so that the rest of the product is computed in double and
    // cannot overflow an int.
    x = clockRate * 1000.0 * multiProcessorCount * cores * ops;
  } else if (opencl_prop.max_compute_units) {
    x = (double)opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 16 * 1e6;
  } else {
    x = 5e10;
  }
  // Catches a product of 0, as when the processor count is absent, and a negative one, so the
  // stored speed is above 0.
  peak_flops = x > 0 ? x : 5e10;
}

// scheduler_fields chooses between two forms: with it the request fields are written and the PCI
// records left out, without it the reverse.
void COPROC_NVIDIA::write_xml(CHAR_SOURCE& out, bool scheduler_fields) const {
  out.printf(
      "<coproc_cuda>\n   <count>%d</count>\n   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n   <have_cuda>%d</have_cuda>\n"
      "   <have_opencl>%d</have_opencl>\n",
      count, ESCAPED(name).text, available_ram, have_cuda ? 1 : 0, have_opencl ? 1 : 0);
  if (scheduler_fields) write_request(out);
  out.printf(
      "   <peak_flops>%f</peak_flops>\n   <cudaVersion>%d</cudaVersion>\n"
      "   <drvVersion>%d</drvVersion>\n   <totalGlobalMem>%f</totalGlobalMem>\n"
      "   <sharedMemPerBlock>%f</sharedMemPerBlock>\n   <regsPerBlock>%d</regsPerBlock>\n"
      "   <warpSize>%d</warpSize>\n   <memPitch>%f</memPitch>\n"
      "   <maxThreadsPerBlock>%d</maxThreadsPerBlock>\n"
      "   <maxThreadsDim>%d %d %d</maxThreadsDim>\n   <maxGridSize>%d %d %d</maxGridSize>\n"
      "   <clockRate>%d</clockRate>\n   <totalConstMem>%f</totalConstMem>\n"
      "   <major>%d</major>\n   <minor>%d</minor>\n"
      "   <textureAlignment>%f</textureAlignment>\n   <deviceOverlap>%d</deviceOverlap>\n"
      "   <multiProcessorCount>%d</multiProcessorCount>\n",
      peak_flops, cudaVersion, drvVersion, totalGlobalMem, sharedMemPerBlock, regsPerBlock,
      warpSize, memPitch, maxThreadsPerBlock, maxThreadsDim[0], maxThreadsDim[1],
      maxThreadsDim[2], maxGridSize[0], maxGridSize[1], maxGridSize[2], clockRate,
      totalConstMem, major, minor, textureAlignment, deviceOverlap, multiProcessorCount);
  if (have_opencl) opencl_prop.write_xml(out, "coproc_opencl", false);
  if (!scheduler_fields) {
    // count comes from the record and may exceed the table, so it is capped before indexing. A
    // negative count writes no PCI records.
    int n = count < MAX_COPROC_INSTANCES ? count : MAX_COPROC_INSTANCES;
    for (int i = 0; i < n; i++) pci_infos[i].write(out);
  }
  out.printf("</coproc_cuda>\n");
}

void COPROC_NVIDIA::description(char* out, int size) const {
  if (size <= 0) return;
  // A version of 0 shows as "unknown". Otherwise driver 53104 shows as 531.04 and CUDA 11020 as
  // 11.2: 11020 / 1000 is 11, and the remainder 20 / 10 is 2.
  char driver[32] = "unknown", cuda[32] = "unknown";
  if (drvVersion) snprintf(driver, sizeof driver, "%d.%02d", drvVersion / 100, drvVersion % 100);
  if (cudaVersion) {
    snprintf(cuda, sizeof cuda, "%d.%d", cudaVersion / 1000, (cudaVersion % 1000) / 10);
  }
  snprintf(out, size,
           "%s (driver version %s, CUDA version %s, compute capability %d.%d, %.0fMB, %.0fMB "
           "available, %.0f GFLOPS peak)",
           name, driver, cuda, major, minor, totalGlobalMem / MEGA, available_ram / MEGA,
           peak_flops / 1e9);
}

// ---- COPROC_ATI

void COPROC_ATI::clear() {
  memset(this, 0, sizeof *this);
  strlcpy(type, "ATI", sizeof type);
  estimated_delay = -1;
}

int COPROC_ATI::parse(XML_READER& xp) {
  clear();
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coproc_ati")) {
      // A version past the int range is taken as none.
      long long v[3];
      // "1.4.1848" becomes 1 * 10000000 + 4 * 10000 + 1848 = 10041848. "215.0.0" would be
      // 2150000000, past the int range, so version_num keeps the 0 from clear().
      if (CALVersion[0] && scan_dotted(CALVersion, v, 3)) {
        long long n = v[0] * 10000000 + v[1] * 10000 + v[2];
        if (in_int_range(n)) version_num = (int)n;
      }
      if (!peak_flops) set_peak_flops();
      // localRAM is in megabytes and available_ram in bytes. MEGA is a double, so the product
      // cannot overflow an int.
      if (!available_ram) available_ram = localRAM * MEGA;
      return 0;
    }
    int rc;
    if (take_opencl(xp, opencl_prop, rc)) {
      if (rc) return rc;
      continue;
    }
    if (parse_common(xp)) continue;
    if (take_field<int>(xp, {{"target", &target}, {"localRAM", &localRAM},
                             {"uncachedRemoteRAM", &uncachedRemoteRAM},
                             {"cachedRemoteRAM", &cachedRemoteRAM},
                             {"engineClock", &engineClock}, {"memoryClock", &memoryClock},
                             {"wavefrontSize", &wavefrontSize}, {"numberOfSIMD", &numberOfSIMD},
                             {"pitch_alignment", &pitch_alignment},
                             {"surface_alignment", &surface_alignment},
                             {"maxResource1DWidth", &maxResource1DWidth},
                             {"maxResource2DWidth", &maxResource2DWidth},
                             {"maxResource2DHeight", &maxResource2DHeight}})) {
      continue;
    }
    if (take_int_flag(xp, "doublePrecision", doublePrecision)) continue;
    if (take_field<bool>(xp, {{"have_cal", &have_cal},
                              {"amdrt_detected", &amdrt_detected},
                              {"atirt_detected", &atirt_detected}})) {
      continue;
    }
    take_text(xp, {{"name", name, sizeof name}, {"CALVersion", CALVersion, sizeof CALVersion}});
  }
  return ERR_XML_PARSE;
}

// 10 SIMD units, wavefront size 64 and clock 800 give 10 * 64 * 800 * 5 = 2560000, times 1e6 =
// 2.56e12. Both products use 32-bit unsigned arithmetic, which wraps at 2^32; a result of 0 falls
// back to 5e10.
void COPROC_ATI::set_peak_flops() {
  double x;
  if (numberOfSIMD) {
    uint32_t product = (uint32_t)numberOfSIMD * (uint32_t)wavefrontSize *
                       (uint32_t)engineClock * 5u;
    x = product * 1e6;
  } else if (opencl_prop.max_compute_units) {
    uint32_t product = opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 80u;
    x = product * 1e6;
  } else {
    x = 5e10;
  }
  peak_flops = x > 0 ? x : 5e10;
}

// version_num is not written, as parse rebuilds it from the CALVersion text.
void COPROC_ATI::write_xml(CHAR_SOURCE& out, bool scheduler_fields) const {
  out.printf(
      "<coproc_ati>\n   <count>%d</count>\n   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n   <have_cal>%d</have_cal>\n"
      "   <have_opencl>%d</have_opencl>\n",
      count, ESCAPED(name).text, available_ram, have_cal ? 1 : 0, have_opencl ? 1 : 0);
  if (scheduler_fields) write_request(out);
  out.printf(
      "   <peak_flops>%f</peak_flops>\n   <CALVersion>%s</CALVersion>\n"
      "   <target>%d</target>\n   <localRAM>%d</localRAM>\n"
      "   <uncachedRemoteRAM>%d</uncachedRemoteRAM>\n   <cachedRemoteRAM>%d</cachedRemoteRAM>\n"
      "   <engineClock>%u</engineClock>\n   <memoryClock>%d</memoryClock>\n"
      "   <wavefrontSize>%d</wavefrontSize>\n   <numberOfSIMD>%d</numberOfSIMD>\n"
      "   <doublePrecision>%d</doublePrecision>\n   <pitch_alignment>%d</pitch_alignment>\n"
      "   <surface_alignment>%d</surface_alignment>\n"
      "   <maxResource1DWidth>%d</maxResource1DWidth>\n"
      "   <maxResource2DWidth>%d</maxResource2DWidth>\n"
      "   <maxResource2DHeight>%d</maxResource2DHeight>\n",
      peak_flops, ESCAPED(CALVersion).text, target, localRAM, uncachedRemoteRAM, cachedRemoteRAM,
      (unsigned)engineClock, memoryClock, wavefrontSize, numberOfSIMD, doublePrecision ? 1 : 0,
      pitch_alignment, surface_alignment, maxResource1DWidth, maxResource2DWidth,
      maxResource2DHeight);
  // These two flags are bare elements, present only when set; when absent, the false from clear()
  // stands on reading.
  if (atirt_detected) out.printf("    <atirt_detected/>\n");
  if (amdrt_detected) out.printf("    <amdrt_detected/>\n");
  if (have_opencl) opencl_prop.write_xml(out, "coproc_opencl", false);
  out.printf("</coproc_ati>\n");
}

void COPROC_ATI::description(char* out, int size) const {
  if (size <= 0) return;
  // localRAM is already in megabytes and is printed as it is, while available_ram is converted
  // from bytes.
  snprintf(out, size, "%s (CAL version %s, %dMB, %.0fMB available, %.0f GFLOPS peak)", name,
           CALVersion, localRAM, available_ram / MEGA, peak_flops / 1e9);
}

// ---- COPROC_INTEL

void COPROC_INTEL::clear() {
  memset(this, 0, sizeof *this);
  strlcpy(type, "intel_gpu", sizeof type);
  estimated_delay = -1;
}

// The element has no memory size field of its own besides available_ram, so the fallback is the
// OpenCL global memory size, already in bytes.
int COPROC_INTEL::parse(XML_READER& xp) {
  clear();
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coproc_intel_gpu")) {
      if (!peak_flops) set_peak_flops();
      if (!available_ram) available_ram = (double)opencl_prop.global_mem_size;
      return 0;
    }
    int rc;
    if (take_opencl(xp, opencl_prop, rc)) {
      if (rc) return rc;
      continue;
    }
    if (parse_common(xp)) continue;
    take_text(xp, {{"name", name, sizeof name}, {"version", version, sizeof version}});
  }
  return ERR_XML_PARSE;
}

// 24 compute units at frequency 1000 give 24 * 1000 * 8 * 1e6 = 1.92e11. With no units, or a
// frequency of 0, the speed is 4.5e10.
void COPROC_INTEL::set_peak_flops() {
  double x = 4.5e10;
  if (opencl_prop.max_compute_units) {
    x = (double)opencl_prop.max_compute_units * opencl_prop.max_clock_frequency * 8 * 1e6;
    if (!(x > 0)) x = 4.5e10;
  }
  peak_flops = x;
}

void COPROC_INTEL::write_xml(CHAR_SOURCE& out, bool scheduler_fields) const {
  out.printf(
      "<coproc_intel_gpu>\n   <count>%d</count>\n   <name>%s</name>\n"
      "   <available_ram>%f</available_ram>\n   <have_opencl>%d</have_opencl>\n",
      count, ESCAPED(name).text, available_ram, have_opencl ? 1 : 0);
  if (scheduler_fields) write_request(out);
  out.printf("   <peak_flops>%f</peak_flops>\n   <version>%s</version>\n", peak_flops,
             ESCAPED(version).text);
  // The OpenCL part goes out only when have_opencl is set, although parse accepts it regardless of
  // that flag.
  if (have_opencl) opencl_prop.write_xml(out, "coproc_opencl", false);
  out.printf("</coproc_intel_gpu>\n");
}

// ---- COPROCS

void COPROCS::clear() {
  // Must be 0 before add() is called, so that the CPU lands in entry 0. A cleared table therefore
  // holds one entry, not none.
  n_rsc = 0;
  for (COPROC& c : coprocs) c.clear();
  nvidia.clear();
  ati.clear();
  intel_gpu.clear();
  COPROC cpu;
  cpu.clear();
  strlcpy(cpu.type, "CPU", sizeof cpu.type);
  add(cpu);
}

int COPROCS::add(const COPROC& c) {
  // Fullness is tested before duplicates, so a type already present in a full table reports
  // overflow.
  if (n_rsc >= MAX_RSC) return ERR_BUFFER_OVERFLOW;
  // Starts at 1 because entry 0 is the CPU placed there by clear(); its type is not compared.
  for (int i = 1; i < n_rsc; i++) {
    if (!strcmp(c.type, coprocs[i].type)) return ERR_COPROC_DUPLICATE;
  }
  coprocs[n_rsc++] = c;
  return 0;
}

// Only the three vendor elements are handled. A vendor record that fails to parse is not an error
// for the list: it is cleared, gets no entry, and reading goes on. Entries follow document order
// after the CPU and bypass add(), so a repeated vendor element gets a second entry.
int COPROCS::parse(XML_READER& xp) {
  clear();
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coprocs")) return 0;
    // Points at the common COPROC part, so the table receives a copy without the vendor fields.
    // Later changes to nvidia, ati or intel_gpu do not reach that copy.
    COPROC* vendor = nullptr;
    int rc = 0;
    if (xp.tag_is("coproc_cuda")) {
      vendor = &nvidia;
      // Resets count to 0 as well, which keeps a half-read record out of write_xml and
      // summary_string.
      if ((rc = nvidia.parse(xp)) != 0) nvidia.clear();
    } else if (xp.tag_is("coproc_ati")) {
      vendor = &ati;
      if ((rc = ati.parse(xp)) != 0) ati.clear();
    } else if (xp.tag_is("coproc_intel_gpu")) {
      vendor = &intel_gpu;
      if ((rc = intel_gpu.parse(xp)) != 0) intel_gpu.clear();
    }
    // More vendor elements than entries: the record keeps the last, the table stays full.
    if (vendor && rc == 0 && n_rsc < MAX_RSC) coprocs[n_rsc++] = *vendor;
  }
  return ERR_XML_PARSE;
}

// Writes from the vendor records, not the table, so entries put in with add() do not appear. A
// count of 0 stands for an absent vendor.
void COPROCS::write_xml(CHAR_SOURCE& out, bool scheduler_fields) const {
  out.printf("    <coprocs>\n");
  if (nvidia.count) nvidia.write_xml(out, scheduler_fields);
  if (ati.count) ati.write_xml(out, scheduler_fields);
  if (intel_gpu.count) intel_gpu.write_xml(out, scheduler_fields);
  out.printf("    </coprocs>\n");
}

void COPROCS::summary_string(char* out, int size) const {
  if (size <= 0) return;
  char part[1024];
  // strlcat looks for the end of the existing text, so out must be an empty string before the
  // first part; with no coprocessors it stays empty. Each call gets the full buffer size and cuts
  // what does not fit.
  out[0] = 0;
  if (nvidia.count) {
    // One card named gtx with 2147483648 bytes, driver 53104 and OpenCL 3.0 gives
    // "[CUDA|gtx|1|2048MB|53104|300]".
    snprintf(part, sizeof part, "[CUDA|%s|%d|%dMB|%d|%d]", nvidia.name, nvidia.count,
             whole_megabytes(nvidia.totalGlobalMem), nvidia.drvVersion,
             nvidia.opencl_prop.opencl_device_version_int);
    strlcat(out, part, size);
  }
  if (ati.count) {
    snprintf(part, sizeof part, "[CAL|%s|%d|%dMB|%s|%d]", ati.name, ati.count, ati.localRAM,
             ati.CALVersion, ati.opencl_prop.opencl_device_version_int);
    strlcat(out, part, size);
  }
  if (intel_gpu.count) {
    snprintf(part, sizeof part, "[INTEL|%s|%d|%dMB|%s|%d]", intel_gpu.name, intel_gpu.count,
             whole_megabytes((double)intel_gpu.opencl_prop.global_mem_size), intel_gpu.version,
             intel_gpu.opencl_prop.opencl_device_version_int);
    strlcat(out, part, size);
  }
}

// ---- COPROC_REQ

int COPROC_REQ::parse(XML_READER& xp) {
  // Resets both fields, so a reused record cannot pass the type check at the end tag with an old
  // type.
  type[0] = 0;
  count = 0;
  while (!next_field_tag(xp)) {
    if (!xp.is_tag) continue;
    if (xp.tag_is("/coproc")) return type[0] ? 0 : ERR_XML_PARSE;
    if (take_text(xp, {{"type", type, sizeof type}})) continue;
    // count is read as a double here, unlike in COPROC, so a request for 0.5 of a coprocessor
    // keeps its fraction.
    take_field<double>(xp, {{"count", &count}});
  }
  return ERR_XML_PARSE;
}
