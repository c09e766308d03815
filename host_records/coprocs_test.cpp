/*
 * Feeds short XML fragments to the coprocessor records' parse methods, or fills records by hand,
 * then checks the derived fields, the table of entries and the text written back. Vendor elements
 * are read into the typed records nvidia, ati and intel_gpu, while their common parts are appended
 * to the coprocs table after the CPU at entry 0, so many tests compare both places. Parsing starts
 * after the record's start tag, which the small helpers arrange. Expected numbers are mostly
 * worked out by hand from the formulas under test, with boundary values on both sides of the int
 * range.
 */
#include "host_records/coprocs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/error_codes.h"

namespace {

// Runs the parse of a record over text that follows its start tag.
template <class T>
int parse_after_start(T& rec, const std::string& text) {
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  return rec.parse(xp);
}

// Supplies the closing tag that makes COPROCS::parse return 0, so a case lists only the vendor
// elements inside it.
int parse_coprocs(COPROCS& c, const std::string& inner) {
  return parse_after_start(c, inner + "</coprocs>\n");
}

// Builds a nested OpenCL element to place inside a vendor element. The memory size is passed as
// text, so it is not bound by the int range of the other two numbers.
std::string opencl(const char* version, int units, int mhz, const char* mem = "0") {
  return std::string("<coproc_opencl>\n<name>dev</name>\n<opencl_device_version>") + version +
         "</opencl_device_version>\n<max_compute_units>" + std::to_string(units) +
         "</max_compute_units>\n<max_clock_frequency>" + std::to_string(mhz) +
         "</max_clock_frequency>\n<global_mem_size>" + mem + "</global_mem_size>\n" +
         "</coproc_opencl>\n";
}

}  // namespace

// The constructor runs clear(), so a fresh table already counts one entry. Code that looks for
// graphics processors therefore starts at index 1.
TEST(Coprocs, ClearLeavesOnlyTheCpuEntry) {
  COPROCS c;
  EXPECT_EQ(1, c.n_rsc);
  EXPECT_STREQ("CPU", c.coprocs[0].type);
  EXPECT_STREQ("NVIDIA", c.nvidia.type);
  EXPECT_DOUBLE_EQ(-1, c.ati.estimated_delay);
  EXPECT_STREQ("intel_gpu", c.intel_gpu.type);
}

// The table has eight entries. The CPU takes 0, NVIDIA takes 1 and t2 to t7 take 2 to 7, which
// makes the next add fail. That last type is a new name so that only the full table can explain
// the refusal.
TEST(Coprocs, AddRefusesDuplicatesAndOverflow) {
  COPROCS c;
  COPROC x;
  x.clear();
  strcpy(x.type, "NVIDIA");
  EXPECT_EQ(0, c.add(x));
  EXPECT_EQ(ERR_COPROC_DUPLICATE, c.add(x));
  for (int i = 2; i < MAX_RSC; i++) {
    snprintf(x.type, sizeof x.type, "t%d", i);
    EXPECT_EQ(0, c.add(x));
  }
  strcpy(x.type, "ninth");
  EXPECT_EQ(ERR_BUFFER_OVERFLOW, c.add(x));
  EXPECT_EQ(MAX_RSC, c.n_rsc);
}

TEST(Coprocs, CudaElementWithEstimatesAndPci) {
  COPROCS c;
  std::string pci;
  for (int i = 0; i < 70; i++) {
    // Each bus_id equals its position, so the check on slot 63 shows that the first 64 of the 70
    // elements were kept in order.
    pci += "<pci_info><bus_id>" + std::to_string(i) + "</bus_id><device_id>2</device_id>"
           "<domain_id>3</domain_id></pci_info>\n";
  }
  ASSERT_EQ(0, parse_coprocs(c,
      "<coproc_cuda>\n<count>2</count>\n<name>GeForce</name>\n<clockRate>1000000</clockRate>\n"
      "<multiProcessorCount>2</multiProcessorCount>\n<major>2</major>\n<minor>1</minor>\n"
      "<totalGlobalMem>1073741824</totalGlobalMem>\n<maxThreadsDim>1024 512 64</maxThreadsDim>\n"
      "<maxGridSize>7</maxGridSize>\n" + pci + "</coproc_cuda>\n"));
  EXPECT_EQ(2, c.n_rsc);
  EXPECT_STREQ("NVIDIA", c.coprocs[1].type);
  // Compute capability 2.1 counts 48 cores per multiprocessor and two operations per clock:
  // 1000000 kHz * 1000 * 2 * 48 * 2 = 1.92e11. The table entry shows the same figure, so the
  // estimate has to be made before the common part is copied there.
  EXPECT_DOUBLE_EQ(1.92e11, c.nvidia.peak_flops);
  EXPECT_DOUBLE_EQ(1.92e11, c.coprocs[1].peak_flops);
  // No available_ram was given, so the total memory stands in for it.
  EXPECT_DOUBLE_EQ(1073741824.0, c.nvidia.available_ram);
  EXPECT_EQ(512, c.nvidia.maxThreadsDim[1]);
  EXPECT_EQ(64, c.nvidia.maxThreadsDim[2]);
  // A list shorter than three numbers fills the leading dimensions and leaves the others 0.
  EXPECT_EQ(7, c.nvidia.maxGridSize[0]);
  EXPECT_EQ(0, c.nvidia.maxGridSize[1]);
  EXPECT_EQ(63, c.nvidia.pci_infos[63].bus_id);  // the 65th and later were dropped
  EXPECT_EQ(3, c.nvidia.pci_infos[0].domain_id);
}

TEST(Coprocs, PeakSpeedEstimates) {
  // CUDA clocks are in kHz, hence the factor 1000, and the cores per multiprocessor depend on the
  // capability: 8 for major 1, 32 for 2.0, 192 for 5. ATI clocks are in MHz, hence 1e6. A missing
  // factor makes the product 0 and selects the vendor's fixed default, while a peak_flops given in
  // the XML is kept. In the wrapping case 5e11 becomes 1783793664 before the scaling to 1e6.
  struct CASE { const char* element; double expected; } cases[] = {
      {"<coproc_cuda><clockRate>1000</clockRate><major>1</major>"
       "<multiProcessorCount>4</multiProcessorCount></coproc_cuda>", 1000 * 1000.0 * 4 * 8 * 3},
      {"<coproc_cuda><clockRate>1000</clockRate><major>2</major><minor>0</minor>"
       "<multiProcessorCount>4</multiProcessorCount></coproc_cuda>", 1000 * 1000.0 * 4 * 32 * 2},
      {"<coproc_cuda><clockRate>1000</clockRate><major>5</major>"
       "<multiProcessorCount>4</multiProcessorCount></coproc_cuda>", 1000 * 1000.0 * 4 * 192 * 2},
      {"<coproc_cuda><clockRate>1000</clockRate><major>5</major></coproc_cuda>", 5e10},
      {"<coproc_cuda><peak_flops>7</peak_flops></coproc_cuda>", 7},
      {"<coproc_cuda></coproc_cuda>", 5e10},
      {"<coproc_ati><numberOfSIMD>10</numberOfSIMD><wavefrontSize>64</wavefrontSize>"
       "<engineClock>750</engineClock></coproc_ati>", 10 * 64 * 750 * 5 * 1e6},
      {"<coproc_ati><numberOfSIMD>100000</numberOfSIMD><wavefrontSize>1000</wavefrontSize>"
       "<engineClock>1000</engineClock></coproc_ati>",  // the product wraps at 32 bits
       (double)(uint32_t)(100000u * 1000u * 1000u * 5u) * 1e6},
      {"<coproc_ati></coproc_ati>", 5e10},
      {"<coproc_intel_gpu></coproc_intel_gpu>", 4.5e10},
  };
  for (const CASE& c : cases) {
    COPROCS cs;
    ASSERT_EQ(0, parse_coprocs(cs, c.element)) << c.element;
    // The value -1 matches no expected speed, so a case that added no entry fails instead of
    // comparing an unused slot.
    double got = cs.n_rsc > 1 ? cs.coprocs[1].peak_flops : -1;
    EXPECT_DOUBLE_EQ(c.expected, got) << c.element;
  }
  // With only an OpenCL view present, the estimate is units * MHz * 1e6 times a vendor factor of
  // 16, 80 or 8. For 4 units at 1000 MHz that gives 6.4e10, 3.2e11 and 3.2e10. The Intel record
  // also takes its available memory from the OpenCL global size.
  COPROCS cs;
  ASSERT_EQ(0, parse_coprocs(cs, "<coproc_cuda>" + opencl("OpenCL 1.1", 4, 1000) +
                                 "</coproc_cuda><coproc_ati>" + opencl("OpenCL 1.1", 4, 1000) +
                                 "</coproc_ati><coproc_intel_gpu>" +
                                 opencl("OpenCL 1.1", 4, 1000, "268435456") +
                                 "</coproc_intel_gpu>"));
  EXPECT_DOUBLE_EQ(4 * 1000 * 16 * 1e6, cs.nvidia.peak_flops);
  EXPECT_DOUBLE_EQ(4 * 1000 * 80 * 1e6, cs.ati.peak_flops);
  EXPECT_DOUBLE_EQ(4 * 1000 * 8 * 1e6, cs.intel_gpu.peak_flops);
  EXPECT_DOUBLE_EQ(268435456.0, cs.intel_gpu.available_ram);
}

// localRAM is in MB, so 512 becomes 512 * 1048576 bytes. The version packs as 1 * 10000000 + 4 *
// 10000 + 1848 = 10041848. A flag reads as true from a nonzero number or an empty element, and
// stays false when its element is absent.
TEST(Coprocs, AtiDerivedValues) {
  COPROCS c;
  ASSERT_EQ(0, parse_coprocs(c,
      "<coproc_ati>\n<count>1</count>\n<localRAM>512</localRAM>\n"
      "<CALVersion>1.4.1848</CALVersion>\n<doublePrecision>5</doublePrecision>\n"
      "<atirt_detected/>\n</coproc_ati>\n"));
  EXPECT_DOUBLE_EQ(536870912.0, c.ati.available_ram);
  EXPECT_EQ(10041848, c.ati.version_num);
  EXPECT_TRUE(c.ati.doublePrecision);
  EXPECT_TRUE(c.ati.atirt_detected);
  EXPECT_FALSE(c.ati.amdrt_detected);
}

// Parses an OpenCL device version text into a record whose version starts as version_before.
static void expect_opencl_version(const char* version, int version_before, int version_int,
                                  int revision) {
  OPENCL_DEVICE_PROP p;
  p.clear();
  // A nonzero starting value tells a version that was left alone from one computed as 0.
  p.opencl_device_version_int = version_before;
  std::string text =
      std::string("<opencl_device_version>") + version + "</opencl_device_version></x>";
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  ASSERT_EQ(0, p.parse(xp, "/x")) << version;
  EXPECT_EQ(version_int, p.opencl_device_version_int) << version;
  EXPECT_EQ(revision, p.opencl_driver_revision) << version;
}

// The version is major * 100 + minor, so 1.2 gives 102, and the number in parentheses is scaled by
// 100, so 1084.4 gives 108440. The two are read separately: text in the parentheses that is no
// number gives revision 0 without losing the version.
TEST(Coprocs, OpenclVersionParsing) {
  struct CASE { const char* version; int version_int; int revision; } cases[] = {
      {"OpenCL 1.2 AMD-APP (1084.4)", 102, 108440},
      {"OpenCL 2.0 ", 200, 0},
      {"(123.4)", 0, 0},  // a parenthesis at the first byte does not count
      {"OpenCL x", 0, 0},
      {"OpenCL 3.0 CUDA (abc)", 300, 0},
  };
  for (const CASE& c : cases) expect_opencl_version(c.version, 0, c.version_int, c.revision);
}

// Numbers from the client that do not fit the derived ints give no version (the value stays as
// it was) and no revision (0), and sizes are held to the int range; values just in range are
// kept exactly.
TEST(Coprocs, HostileNumbersStayInRange) {
  // 21474836 * 100 + 47 is exactly the largest int, and a minor of 48 is one past it, so the
  // starting 7 remains. In 1.2147483647 each part fits an int but the sum does not, so checking
  // the parts alone is not enough. The revision cases keep version 102, since a rejected revision
  // must not undo it.
  struct OPENCL_CASE { const char* version; int version_int; int revision; } opencl_cases[] = {
      {"OpenCL 21474836.47", 2147483647, 0},
      {"OpenCL 21474836.48", 7, 0},
      {"OpenCL 30000000.0", 7, 0},
      {"OpenCL -30000000.0", 7, 0},
      {"OpenCL 1.2147483647", 7, 0},
      {"OpenCL 99999999999.0", 7, 0},
      {"OpenCL 1.2 (21474836.47)", 102, 2147483647},
      {"OpenCL 1.2 (21474836.48)", 102, 0},
      {"OpenCL 1.2 (1e300)", 102, 0},
      {"OpenCL 1.2 (-1e300)", 102, 0},
      {"OpenCL 1.2 (nan)", 102, 0},
      {"OpenCL 1.2 (inf)", 102, 0},
  };
  for (const OPENCL_CASE& c : opencl_cases) {
    expect_opencl_version(c.version, 7, c.version_int, c.revision);
  }

  // The limits are reached as 214 * 10000000 + 748 * 10000 + 3647 = 2147483647, and with negative
  // parts ending in 3648 for the lowest int. Other rows overflow in the first product, in the
  // second, or in the number itself. The record starts cleared, so a rejected version shows as 0.
  struct CAL_CASE { const char* version; int version_num; } cal_cases[] = {
      {"214.748.3647", 2147483647},
      {"-214.-748.-3648", -2147483647 - 1},
      {"214.748.3648", 0},
      {"300.0.0", 0},
      {"1.300000.0", 0},
      {"99999999999.0.0", 0},
  };
  for (const CAL_CASE& c : cal_cases) {
    COPROCS cs;
    ASSERT_EQ(0, parse_coprocs(cs, std::string("<coproc_ati><CALVersion>") + c.version +
                                       "</CALVersion></coproc_ati>"))
        << c.version;
    EXPECT_EQ(c.version_num, cs.ati.version_num) << c.version;
  }

  const double MB = 1048576.0;
  // The summary prints whole MB as an int. Larger and smaller sizes are held at the int limits and
  // NaN prints as 0. CUDA memory is a double and can be negative, whereas the Intel size is an
  // unsigned 64-bit count, so each needs its own path to the limit.
  struct SIZE_CASE { double cuda_bytes; uint64_t intel_bytes; const char* summary; } size_cases[] = {
      {2147483647.0 * MB, 2147483647ull * 1048576,
       "[CUDA|g|1|2147483647MB|0|0][INTEL|i|1|2147483647MB|v|0]"},
      {-2147483648.0 * MB, 0, "[CUDA|g|1|-2147483648MB|0|0][INTEL|i|1|0MB|v|0]"},
      {2147483648.0 * MB, UINT64_MAX,
       "[CUDA|g|1|2147483647MB|0|0][INTEL|i|1|2147483647MB|v|0]"},
      {1e300, 0, "[CUDA|g|1|2147483647MB|0|0][INTEL|i|1|0MB|v|0]"},
      {-1e300, 0, "[CUDA|g|1|-2147483648MB|0|0][INTEL|i|1|0MB|v|0]"},
      {NAN, 0, "[CUDA|g|1|0MB|0|0][INTEL|i|1|0MB|v|0]"},
  };
  for (const SIZE_CASE& c : size_cases) {
    COPROCS cs;
    // The summary leaves out a vendor whose count is 0, so both need a count, and ATI stays
    // absent.
    cs.nvidia.count = cs.intel_gpu.count = 1;
    strcpy(cs.nvidia.name, "g");
    strcpy(cs.intel_gpu.name, "i");
    strcpy(cs.intel_gpu.version, "v");
    cs.nvidia.totalGlobalMem = c.cuda_bytes;
    cs.intel_gpu.opencl_prop.global_mem_size = c.intel_bytes;
    char buf[256];
    cs.summary_string(buf, sizeof buf);
    EXPECT_STREQ(c.summary, buf) << c.cuda_bytes << " " << c.intel_bytes;
  }
}

TEST(Coprocs, MalformedOpenclNumbersKeepTheValueRead) {
  OPENCL_DEVICE_PROP p;
  p.clear();
  // Each field appears twice, first readable and then not. Storing 0 on a failed read would
  // replace the nonzero first value and fail the checks.
  std::string text =
      "<vendor_id>4318</vendor_id><vendor_id>x</vendor_id>"
      "<max_compute_units>12</max_compute_units><max_compute_units>-</max_compute_units>"
      "<global_mem_size>1024</global_mem_size><global_mem_size>q</global_mem_size></x>";
  CHAR_SOURCE src;
  src.attach_text(text.c_str());
  XML_READER xp(&src);
  ASSERT_EQ(0, p.parse(xp, "/x"));
  EXPECT_EQ(4318u, p.vendor_id);
  EXPECT_EQ(12u, p.max_compute_units);
  EXPECT_EQ(1024u, p.global_mem_size);
}

TEST(Coprocs, CutOffVendorElementLeavesRecordCleared) {
  COPROCS c;
  // The count and name are read before the input ends, yet neither survives and no entry is added.
  // A caller must not expect partial vendor data after -112.
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(c, "<coproc_cuda><count>3</count><name>x</name>"));
  EXPECT_EQ(1, c.n_rsc);
  EXPECT_EQ(0, c.nvidia.count);
  EXPECT_STREQ("", c.nvidia.name);
  // Here the input ends inside the nested OpenCL element, and that failure has to reach the caller
  // of the outer parse.
  COPROC_NVIDIA n;
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(n, "<count>1</count><coproc_opencl><name>a"));
}

// Repeated elements of one vendor each take an entry, unlike add(), which refuses a type already
// present. Counts 0 to 6 fill entries 1 to 7 and later ones find no room, though parse still
// returns 0. The single nvidia record is overwritten each time and so ends with count 11.
TEST(Coprocs, MoreVendorElementsThanEntriesStayInTheTable) {
  COPROCS c;
  std::string text;
  for (int i = 0; i < 12; i++) text += "<coproc_cuda><count>" + std::to_string(i) + "</count></coproc_cuda>";
  ASSERT_EQ(0, parse_coprocs(c, text));
  EXPECT_EQ(MAX_RSC, c.n_rsc);
  EXPECT_EQ(11, c.nvidia.count);
  EXPECT_EQ(6, c.coprocs[MAX_RSC - 1].count);
}

// Only the vendor records of a are filled and its table still holds just the CPU, so the writer
// must work from those records and their counts. Derived values such as the version numbers are
// left unset in a, which shows that reading computes them from the text.
TEST(Coprocs, WriteThenParseRoundTrip) {
  COPROCS a;
  a.nvidia.count = 2;
  strcpy(a.nvidia.name, "GTX");
  a.nvidia.have_opencl = true;
  a.nvidia.peak_flops = 3e12;
  a.nvidia.drvVersion = 53112;
  a.nvidia.maxGridSize[2] = 65535;
  a.nvidia.pci_infos[1].bus_id = 9;
  strcpy(a.nvidia.opencl_prop.opencl_device_version, "OpenCL 1.2 CUDA");
  a.nvidia.opencl_prop.global_mem_size = 1ull << 33;
  a.nvidia.opencl_prop.vendor_id = 4318;
  a.ati.count = 1;
  strcpy(a.ati.CALVersion, "2.3.4");
  a.ati.localRAM = 256;
  a.ati.amdrt_detected = true;
  a.intel_gpu.count = 0;  // not written
  char buf[16384];
  CHAR_SOURCE out;
  out.attach_buffer(buf, sizeof buf);
  a.write_xml(out, false);
  std::string text = buf;
  ASSERT_EQ(0u, text.find("    <coprocs>\n<coproc_cuda>\n"));
  EXPECT_EQ(std::string::npos, text.find("req_secs"));
  EXPECT_EQ(std::string::npos, text.find("coproc_intel_gpu"));

  COPROCS b;
  CHAR_SOURCE src;
  src.attach_text(buf);
  XML_READER xp(&src);
  // next_tag() returns false when it has found a tag. The start tag must be consumed here because
  // COPROCS::parse expects to begin just after it.
  ASSERT_TRUE(xp.next_tag() == false && xp.tag_is("coprocs"));
  ASSERT_EQ(0, b.parse(xp));
  // The CPU, NVIDIA and ATI make three entries, as the Intel record with count 0 was not written.
  EXPECT_EQ(3, b.n_rsc);
  EXPECT_EQ(2, b.nvidia.count);
  EXPECT_STREQ("GTX", b.nvidia.name);
  EXPECT_DOUBLE_EQ(3e12, b.nvidia.peak_flops);
  EXPECT_EQ(65535, b.nvidia.maxGridSize[2]);
  EXPECT_EQ(9, b.nvidia.pci_infos[1].bus_id);
  EXPECT_EQ(102, b.nvidia.opencl_prop.opencl_device_version_int);
  EXPECT_EQ(1ull << 33, b.nvidia.opencl_prop.global_mem_size);
  EXPECT_EQ(4318u, b.nvidia.opencl_prop.vendor_id);
  EXPECT_EQ(20030004, b.ati.version_num);
  EXPECT_TRUE(b.ati.amdrt_detected);
  EXPECT_DOUBLE_EQ(256 * 1048576.0, b.ati.available_ram);

  // The buffer can be reused now because b has been parsed and text holds its own copy. The
  // scheduler form adds the request fields and omits the PCI data.
  out.attach_buffer(buf, sizeof buf);
  a.write_xml(out, true);
  EXPECT_NE(std::string::npos, std::string(buf).find("   <estimated_delay>-1.000000</estimated_delay>\n"));
  EXPECT_EQ(std::string::npos, std::string(buf).find("<pci_info>"));
}

TEST(Coprocs, DescriptionsAndSummary) {
  COPROCS c;
  c.nvidia.count = 1;
  strcpy(c.nvidia.name, "GTX");
  // Packed versions are split for display: 53112 prints as 531.12, and 12020 as 12.2, from 12020 /
  // 1000 and then 20 / 10. Speeds are divided by 1e9, so 5e12 prints as 5000 GFLOPS.
  c.nvidia.drvVersion = 53112;
  c.nvidia.cudaVersion = 12020;
  c.nvidia.major = 8;
  c.nvidia.minor = 6;
  c.nvidia.totalGlobalMem = 2048 * 1048576.0;
  c.nvidia.available_ram = 1024 * 1048576.0;
  c.nvidia.peak_flops = 5e12;
  c.nvidia.opencl_prop.opencl_device_version_int = 300;
  char buf[512];
  c.nvidia.description(buf, sizeof buf);
  EXPECT_STREQ("GTX (driver version 531.12, CUDA version 12.2, compute capability 8.6, 2048MB, "
               "1024MB available, 5000 GFLOPS peak)", buf);
  // A version of 0 means not known and prints as a word instead of 0.0.
  c.nvidia.drvVersion = c.nvidia.cudaVersion = 0;
  c.nvidia.description(buf, sizeof buf);
  EXPECT_EQ(0, strncmp(buf, "GTX (driver version unknown, CUDA version unknown,", 50));
  c.ati.count = 2;
  strcpy(c.ati.name, "Radeon");
  strcpy(c.ati.CALVersion, "1.4");
  c.ati.localRAM = 512;
  c.ati.available_ram = 256 * 1048576.0;
  c.ati.peak_flops = 1e9;
  c.ati.description(buf, sizeof buf);
  EXPECT_STREQ("Radeon (CAL version 1.4, 512MB, 256MB available, 1 GFLOPS peak)", buf);
  c.summary_string(buf, sizeof buf);
  EXPECT_STREQ("[CUDA|GTX|1|2048MB|0|300][CAL|Radeon|2|512MB|1.4|0]", buf);
  // Ten bytes hold nine characters and the terminator, so the summary is cut short but still a
  // valid string.
  char small[10];
  c.summary_string(small, sizeof small);
  EXPECT_STREQ("[CUDA|GTX", small);

  OPENCL_DEVICE_PROP p;
  p.clear();
  strcpy(p.name, "dev");
  strcpy(p.opencl_driver_version, "1.0");
  // The trailing space must not show up before the comma in the description.
  strcpy(p.opencl_device_version, "OpenCL 1.2 ");
  p.global_mem_size = 1048576;
  p.device_num = 1;
  p.is_used = 1;
  p.description(buf, sizeof buf, "NVIDIA");
  EXPECT_STREQ("OpenCL: NVIDIA 1 (not used): dev (driver version 1.0, device version OpenCL 1.2, "
               "1MB, 0MB available, 0 GFLOPS peak)", buf);
}

// Slots that device_nums does not list hold their own index, so the third is 2 after two numbers
// were given. The second parse into c fails although the first had set a type, so an earlier type
// does not carry over.
TEST(Coprocs, GenericCoprocAndRequest) {
  COPROC c;
  EXPECT_EQ(0, parse_after_start(c, "<type>NVIDIA</type><count>2</count>"
                                    "<device_nums>4 7</device_nums></coproc>"));
  EXPECT_STREQ("NVIDIA", c.type);
  EXPECT_EQ(4, c.device_nums[0]);
  EXPECT_EQ(7, c.device_nums[1]);
  EXPECT_EQ(2, c.device_nums[2]);
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(c, "<count>2</count></coproc>"));
  COPROC_REQ r;
  EXPECT_EQ(0, parse_after_start(r, "<type>ATI</type><count>0.5</count></coproc>"));
  EXPECT_DOUBLE_EQ(0.5, r.count);
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(r, "<count>1</count></coproc>"));
  EXPECT_STREQ("unknown", proc_type_name(7));
  EXPECT_STREQ("AMD/ATI GPU", proc_type_name(2));
  EXPECT_STREQ("intel_gpu", proc_type_name_xml(3));
}

// The same record is parsed three times. The second run fails without a vendor even though the
// first had stored one, and the third fails despite having a vendor because the input ends inside
// the nested element.
TEST(Coprocs, CpuPlatformNeedsAVendor) {
  OPENCL_CPU_PROP p;
  EXPECT_EQ(0, parse_after_start(p, "<platform_vendor>V</platform_vendor><opencl_cpu_info>"
                                    "<max_compute_units>8</max_compute_units></opencl_cpu_info>"
                                    "</opencl_cpu_prop>"));
  EXPECT_EQ(8u, p.opencl_prop.max_compute_units);
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(p, "<opencl_cpu_info></opencl_cpu_info></opencl_cpu_prop>"));
  EXPECT_EQ(ERR_XML_PARSE, parse_after_start(p, "<platform_vendor>V</platform_vendor><opencl_cpu_info>"));
}
