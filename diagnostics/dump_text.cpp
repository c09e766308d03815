/*
 * Turns numeric codes of a crash dump into fixed texts, formats floating-point values and
 * assembles the symbol search path. No function keeps state between calls: each hands back a
 * constant string or fills the caller's buffer, cut to its size. fixed_point_text splits a value
 * into whole part and millionths and leaves the whole part to whole_digits.
 * build_symbol_search_path takes the program's directory from executable_dir and appends local
 * entries before servers, because the check for repeated servers searches the text built so far.
 */
#include "diagnostics/dump_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/str_util.h"

const char* const public_symbol_server = "https://msdl.microsoft.com/download/symbols";
const char* const default_symbol_store = "https://symbols.quellmark.org/tarvo";

const char* thread_state_text(int32_t state) {
  static const char* const names[] = {"Initialized", "Ready",      "Running",   "Standby",
                                      "Terminated",  "Waiting",    "Transition"};
  if (state < 0 || state > 6) return "Unknown";
  return names[state];
}

const char* wait_reason_text(int32_t reason) {
  static const char* const first[] = {"Executive",      "FreePage",  "PageIn",
                                      "PoolAllocation", "ExecutionDelay", "Suspended",
                                      "UserRequest"};
  static const char* const rest[] = {"EventPairHigh", "EventPairLow", "LPCReceive",
                                     "LPCReply",      "VirtualMemory", "PageOut"};
  // Reasons 7 to 13 repeat the names of 0 to 6, so the remainder picks the entry: 13 % 7 = 6 gives
  // "UserRequest". From 14 on, 19 - 14 = 5 gives "PageOut".
  if (reason >= 0 && reason <= 13) return first[reason % 7];
  if (reason >= 14 && reason <= 19) return rest[reason - 14];
  return "Unknown";
}

const char* thread_priority_text(int32_t priority) {
  switch (priority) {
    case -15: return "Idle";
    case -2: return "Lowest";
    case -1: return "Below Normal";
    case 0: return "Normal";
    case 1: return "Above Normal";
    case 2: return "Highest";
    case 15: return "Time Critical";
    default: return "Unknown";
  }
}

const char* exception_reason_text(uint32_t code) {
  struct REASON {
    uint32_t code;
    const char* text;
  };
  static const REASON reasons[] = {
      {0x80000001, "Guard Page Violation"},     {0x80000002, "Data Type Misalignment"},
      {0x80000003, "Breakpoint Encountered"},   {0x80000004, "Single Instruction Executed"},
      {0xC0000005, "Access Violation"},         {0xC0000006, "In Page Error"},
      {0xC0000008, "Invalid Handle"},           {0xC000001D, "Illegal Instruction"},
      {0xC0000025, "Noncontinuable Exception"}, {0xC0000026, "Invalid Disposition"},
      {0xC000008C, "Array Bounds Exceeded"},    {0xC000008D, "Float Denormal Operand"},
      {0xC000008E, "Divide by Zero"},           {0xC000008F, "Float Inexact Result"},
      {0xC0000090, "Float Invalid Operation"},  {0xC0000091, "Float Overflow"},
      {0xC0000092, "Float Stack Check"},        {0xC0000093, "Float Underflow"},
      {0xC0000094, "Integer Divide by Zero"},   {0xC0000095, "Integer Overflow"},
      {0xC0000096, "Privileged Instruction"},   {0xC00000FD, "Stack Overflow"},
      {0xC000013A, "Ctrl+C Exit"},              {0xE06D7363, "Out Of Memory (C++ Exception)"},
  };
  for (const REASON& r : reasons) {
    if (r.code == code) return r.text;
  }
  return "Unknown exception";
}

// Types 0 to 6 return a constant and leave buf untouched, so callers must use the returned pointer
// and not read buf.
const char* symbol_type_text(uint32_t type, char* buf, size_t size) {
  static const char* const names[] = {"-nosymbols-", "COFF", "CV",  "PDB",
                                      "-exported-",  "-deferred-", "SYM"};
  if (type <= 6) return names[type];
  snprintf(buf, size, "symtype=%ld", (long)type);
  return buf;
}

char* access_violation_detail(uint32_t parameter_count, uint32_t kind, uint32_t address,
                              char* buf, size_t size) {
  if (size == 0) return buf;
  buf[0] = 0;
  if (parameter_count != 2 || kind > 1) return buf;
  snprintf(buf, size, "%s attempt to address 0x%8.8X", kind == 0 ? "read" : "write",
           (unsigned)address);
  return buf;
}

// Decimal digits of a whole, non-negative value, most significant first; returns their count.
// Above 2^53 the value is mantissa * 2^shift, doubled digit by digit so that it stays exact.
static size_t whole_digits(double whole, char* out) {
  unsigned char d[330];  // least significant first; DBL_MAX has 309 digits
  size_t n = 0;
  uint64_t mantissa;
  int shift = 0;
  if (whole < 9007199254740992.0) {
    mantissa = (uint64_t)whole;
  } else {
    // frexp gives m in [0.5, 1), so m * 2^53 is a whole number and the remaining power of two is
    // left as doublings. For 2^54, m is 0.5 and exponent 55: mantissa 2^52, shift 2.
    int exponent;
    double m = frexp(whole, &exponent);
    mantissa = (uint64_t)ldexp(m, 53);
    shift = exponent - 53;
  }
  do {
    d[n++] = (unsigned char)(mantissa % 10);
    mantissa /= 10;
  } while (mantissa);
  for (int s = 0; s < shift; s++) {
    int carry = 0;
    for (size_t i = 0; i < n; i++) {
      int v = d[i] * 2 + carry;
      d[i] = (unsigned char)(v % 10);
      carry = v / 10;
    }
    // A doubled digit plus carry is at most 19, so one pass adds at most one digit: 50 becomes
    // 100.
    if (carry) d[n++] = (unsigned char)carry;
  }
  for (size_t i = 0; i < n; i++) out[i] = (char)('0' + d[n - 1 - i]);
  return n;
}

char* fixed_point_text(double value, char* buf, size_t size) {
  if (size == 0) return buf;
  char text[340];
  size_t n = 0;
  // signbit instead of value < 0, so that -0.0 keeps its sign; a NaN is written without one.
  if (std::signbit(value) && !std::isnan(value)) {
    text[n++] = '-';
    value = -value;
  }
  if (std::isnan(value)) {
    strlcpy(text, "nan", sizeof text);
  } else if (std::isinf(value)) {
    strlcpy(text + n, "inf", sizeof text - n);
  } else {
    double whole = floor(value);
    // Below 2^53 the fraction is exact; its millionths are rounded half to even.
    double millionths = (value - whole) * 1e6, low = floor(millionths), rest = millionths - low;
    uint64_t frac = (uint64_t)low;
    // 0.0078125 gives 7812.5 and stays at the even 7812; 0.0234375 gives 23437.5 and goes up to
    // 23438.
    if (rest > 0.5 || (rest == 0.5 && (frac & 1))) frac++;
    // Rounding up can fill a whole unit: 0.99999951 gives 999999.51, then 1000000, and must print
    // as 1.000000. The whole digits are therefore written only after this carry.
    if (frac == 1000000) {
      frac = 0;
      whole += 1;
    }
    n += whole_digits(whole, text + n);
    text[n++] = '.';
    for (int i = 5; i >= 0; i--, frac /= 10) text[n + i] = (char)('0' + frac % 10);
    text[n + 6] = 0;
  }
  strlcpy(buf, text, size);
  return buf;
}

char* executable_dir(const char* exe_file, char* buf, size_t size) {
  if (size == 0) return buf;
  buf[0] = 0;
  const char* cut = nullptr;
  for (const char* p = exe_file; *p; p++) {
    if (*p == '\\' || *p == '/' || *p == ':') cut = p;
  }
  if (!cut) return buf;
  // "C:app.exe" has its colon at offset 1, so two characters are kept; "C:\x\app.exe" is cut at
  // offset 4, without the backslash.
  size_t len = (size_t)(cut - exe_file) + (*cut == ':' ? 1 : 0);
  if (len >= size) len = size - 1;
  memcpy(buf, exe_file, len);
  buf[len] = 0;
  return buf;
}

static void add_entry(char* buf, size_t size, const char* entry) {
  if (!entry || !entry[0]) return;
  strlcat(buf, entry, size);
  strlcat(buf, ";", size);
}

static void add_server(char* buf, size_t size, const char* cache, const char* server) {
  strlcat(buf, "srv*", size);
  strlcat(buf, cache, size);
  strlcat(buf, "*", size);
  strlcat(buf, server, size);
  strlcat(buf, ";", size);
}

char* build_symbol_search_path(const SYMBOL_PATH_INPUT& in, char* buf, size_t size) {
  if (size == 0) return buf;
  buf[0] = 0;
  char exe_dir[4096];
  executable_dir(in.exe_file ? in.exe_file : "", exe_dir, sizeof exe_dir);
  add_entry(buf, size, in.current_dir);
  add_entry(buf, size, exe_dir);
  add_entry(buf, size, in.nt_symbol_path);
  add_entry(buf, size, in.nt_alt_symbol_path);

  char cache[4200];
  // A client app caches beside its executable, other programs under the current directory. If that
  // directory is empty, the cache is just "\symbols".
  strlcpy(cache, in.client_app ? exe_dir : (in.current_dir ? in.current_dir : ""), sizeof cache);
  strlcat(cache, "\\symbols", sizeof cache);
  const char* store = in.project_symstore ? in.project_symstore : "";

  // A client app without a project store gets no server, so its path stays local. A server already
  // named in an environment path is found by strstr and not added again.
  if (!(in.client_app && !store[0]) && !strstr(buf, public_symbol_server)) {
    add_server(buf, size, cache, public_symbol_server);
  }
  if (in.client_app && store[0] && !strstr(buf, store)) add_server(buf, size, cache, store);
  if (!in.client_app && !strstr(buf, default_symbol_store)) {
    add_server(buf, size, cache, default_symbol_store);
  }
  size_t len = strlen(buf);
  // Entries are written with a closing ';', so the last one is surplus unless the buffer cut the
  // text before it.
  if (len > 0 && buf[len - 1] == ';') buf[len - 1] = 0;
  return buf;
}
