// The fixed texts of the crash dump that depend only on numbers, and the symbol search path.
// Pure: no Windows calls, so the tables are checked in the native build as well.
#pragma once

#include <cstddef>
#include <cstdint>

const char* thread_state_text(int32_t state);
const char* wait_reason_text(int32_t reason);
const char* thread_priority_text(int32_t priority);
const char* exception_reason_text(uint32_t code);
const char* symbol_type_text(uint32_t type, char* buf, size_t size);  // "symtype=%ld" fallback

// "read attempt to address 0x%8.8X" / "write attempt ..." for a record of exactly two
// parameters whose first is 0 or 1; empty otherwise. Returns buf.
char* access_violation_detail(uint32_t parameter_count, uint32_t kind, uint32_t address,
                              char* buf, size_t size);

// value as "%f" writes it (six decimals, ties to even; "inf", "nan"), without the runtime
// library's float formatting, which takes a lock that a suspended thread may hold. Returns buf.
char* fixed_point_text(double value, char* buf, size_t size);

// Where the dump tells the symbol handler to look for debug information.
struct SYMBOL_PATH_INPUT {
  const char* current_dir;       // empty when unreadable
  const char* exe_file;          // the executable's full file name
  const char* nt_symbol_path;    // null when the variable is unset
  const char* nt_alt_symbol_path;
  bool client_app;               // DIAG_CLIENT_APP
  const char* project_symstore;  // empty when unknown
};
// The executable's directory: cut at the last '\\', '/' or ':' (a ':' is kept). Returns buf.
char* executable_dir(const char* exe_file, char* buf, size_t size);
// Entries separated by ';', without a trailing one; cut at size - 1. Returns buf.
char* build_symbol_search_path(const SYMBOL_PATH_INPUT& in, char* buf, size_t size);

// Vendor's public server, and the store used outside the client.
extern const char* const public_symbol_server;
extern const char* const default_symbol_store;
