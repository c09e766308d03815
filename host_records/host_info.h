// What the client says about the host (processor, memory, disk, system, measured speeds,
// coprocessors) and about its network proxy, with their XML readers and writers.
#pragma once

#include <cstdio>

#include "host_records/coprocs.h"
#include "util/xml_reader.h"

struct HOST_INFO {
  int timezone;
  char domain_name[256];
  char ip_addr[256];
  char host_cpid[64];
  int p_ncpus;
  char p_vendor[256];
  char p_model[256];
  char p_features[1024];  // lower case
  double p_fpops;         // the three speeds are never negative after parsing
  double p_iops;
  double p_membw;
  double p_calculated;
  bool p_vm_extensions_disabled;
  double m_nbytes;
  double m_cache;
  double m_swap;
  double d_total;
  double d_free;
  char os_name[256];
  char os_version[256];
  char product_name[256];  // written, not parsed
  char mac_address[256];   // written, not parsed
  char virtualbox_version[256];
  COPROCS coprocs;
  int num_opencl_cpu_platforms;
  OPENCL_CPU_PROP opencl_cpu_prop[MAX_OPENCL_CPU_PLATFORMS];

  HOST_INFO() { clear(); }
  void clear();
  // 0 at "/host_info", -112 at end of input. benchmarks_only: only the measured speeds and
  // host_cpid are taken.
  int parse(XML_READER& xp, bool benchmarks_only);
  int write(CHAR_SOURCE& out, bool include_net_info, bool include_coprocs) const;
  int parse_cpu_benchmarks(FILE* in);  // 0
  int write_cpu_benchmarks(FILE* out) const;  // 0
};

struct PROXY_INFO {
  bool present;  // a server name was given
  bool use_http_proxy;
  bool use_http_auth;
  char http_server_name[256];
  int http_server_port;
  char http_user_name[256];
  char http_user_passwd[256];
  bool use_socks_proxy;
  char socks_server_name[256];
  int socks_server_port;
  char socks5_user_name[256];
  char socks5_user_passwd[256];
  char no_proxy[256];
  int autodetect_protocol;  // written only
  char autodetect_server_name[256];
  int autodetect_port;

  PROXY_INFO() { clear(); }
  void clear();
  int parse(XML_READER& xp);         // 0, or -112 at end of input
  int parse_config(XML_READER& xp);  // parse, then the use flags follow the names given
  int write(CHAR_SOURCE& out) const;
};
