// The host's coprocessors as the client describes them: graphics processors of the three vendor
// families with their OpenCL views, the OpenCL views of CPU platforms, and the table of entries.
#pragma once

#include <cstdint>

#include "util/xml_reader.h"

enum {
  MAX_COPROC_INSTANCES = 64,
  MAX_RSC = 8,
  MAX_OPENCL_CPU_PLATFORMS = 4,
  ERR_COPROC_DUPLICATE = -220,  // COPROCS::add of a type already present
};

// Resource types by index, and their names.
enum { PROC_TYPE_CPU = 0, PROC_TYPE_NVIDIA_GPU = 1, PROC_TYPE_AMD_GPU = 2, PROC_TYPE_INTEL_GPU = 3 };
const char* proc_type_name_xml(int index);  // "CPU", "NVIDIA", "ATI", "intel_gpu", "unknown"
const char* proc_type_name(int index);      // display names

struct PCI_INFO {
  bool present;
  int bus_id;
  int device_id;
  int domain_id;

  void clear();
  int parse(XML_READER& xp);  // 0 at "/pci_info", -112 at end of input
  void write(CHAR_SOURCE& out) const;
};

struct OPENCL_DEVICE_PROP {
  void* device;  // the OpenCL handle; never in XML
  char name[256];
  char vendor[256];
  uint32_t vendor_id;
  bool available;
  uint64_t half_fp_config;
  uint64_t single_fp_config;
  uint64_t double_fp_config;
  bool endian_little;
  uint64_t execution_capabilities;
  char extensions[1024];
  uint64_t global_mem_size;
  uint64_t local_mem_size;
  uint32_t max_clock_frequency;  // MHz
  uint32_t max_compute_units;
  char opencl_platform_version[64];
  char opencl_device_version[64];
  int opencl_device_version_int;  // major * 100 + minor
  int opencl_driver_revision;     // the parenthesised revision * 100
  char opencl_driver_version[32];
  int device_num;
  double peak_flops;
  int is_used;  // 0 ignored by configuration, 1 not used, 2 used
  double opencl_available_ram;
  int opencl_device_index;

  void clear();
  int parse(XML_READER& xp, const char* end_tag);  // 0 at end_tag, -112 at end of input
  void write_xml(CHAR_SOURCE& out, const char* tag, bool with_usage) const;
  void description(char* out, int size, const char* type_name) const;
};

struct OPENCL_CPU_PROP {
  char platform_vendor[256];
  OPENCL_DEVICE_PROP opencl_prop;

  void clear();
  int parse(XML_READER& xp);  // 0 at "/opencl_cpu_prop" with a vendor, else -112
  void write_xml(CHAR_SOURCE& out) const;
};

struct COPROC {
  char type[256];
  int count;
  double peak_flops;
  bool have_cuda;
  bool have_cal;
  bool have_opencl;
  double available_ram;
  double req_secs;
  double req_instances;
  double estimated_delay;
  int device_nums[MAX_COPROC_INSTANCES];
  PCI_INFO pci_infos[MAX_COPROC_INSTANCES];
  OPENCL_DEVICE_PROP opencl_prop;

  void clear();
  int parse(XML_READER& xp);  // the generic "coproc" element; -112 without a type
  void write_xml(CHAR_SOURCE& out) const;

 protected:
  void write_request(CHAR_SOURCE& out) const;
  // Reads the fields every vendor element shares; true when the tag was one of them.
  bool parse_common(XML_READER& xp);
};

struct COPROC_NVIDIA : COPROC {
  int cudaVersion;
  int drvVersion;
  char name[256];
  double totalGlobalMem;
  double sharedMemPerBlock;
  int regsPerBlock;
  int warpSize;
  double memPitch;
  int maxThreadsPerBlock;
  int maxThreadsDim[3];
  int maxGridSize[3];
  int clockRate;  // kHz
  double totalConstMem;
  int major;
  int minor;
  double textureAlignment;
  int deviceOverlap;
  int multiProcessorCount;

  void clear();
  int parse(XML_READER& xp);  // 0 at "/coproc_cuda"
  void write_xml(CHAR_SOURCE& out, bool scheduler_fields) const;
  void description(char* out, int size) const;
  void set_peak_flops();
};

struct COPROC_ATI : COPROC {
  char name[256];
  char CALVersion[50];
  int version_num;
  bool atirt_detected;
  bool amdrt_detected;
  int target;
  int localRAM;  // MB
  int uncachedRemoteRAM;
  int cachedRemoteRAM;
  int engineClock;  // MHz
  int memoryClock;
  int wavefrontSize;
  int numberOfSIMD;
  bool doublePrecision;
  int pitch_alignment;
  int surface_alignment;
  int maxResource1DWidth;
  int maxResource2DWidth;
  int maxResource2DHeight;

  void clear();
  int parse(XML_READER& xp);  // 0 at "/coproc_ati"
  void write_xml(CHAR_SOURCE& out, bool scheduler_fields) const;
  void description(char* out, int size) const;
  void set_peak_flops();
};

struct COPROC_INTEL : COPROC {
  char name[256];
  char version[50];

  void clear();
  int parse(XML_READER& xp);  // 0 at "/coproc_intel_gpu"
  void write_xml(CHAR_SOURCE& out, bool scheduler_fields) const;
  void set_peak_flops();
};

struct COPROCS {
  int n_rsc;                // entries used; entry 0 is the CPU
  COPROC coprocs[MAX_RSC];  // common parts only
  COPROC_NVIDIA nvidia;
  COPROC_ATI ati;
  COPROC_INTEL intel_gpu;

  COPROCS() { clear(); }
  void clear();
  int add(const COPROC& c);   // 0, -118 when full, -220 for a type already present
  int parse(XML_READER& xp);  // 0 at "/coprocs", -112 at end of input
  void write_xml(CHAR_SOURCE& out, bool scheduler_fields) const;
  void summary_string(char* out, int size) const;
};

struct COPROC_REQ {
  char type[256];
  double count;

  int parse(XML_READER& xp);  // 0 at "/coproc" with a type, else -112
};
