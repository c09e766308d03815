// Diagnostics of an application run by the client: standard streams redirected to files in the
// slot directory, trace lines, and on a crash a dump (exception record, threads, registers, call
// stacks with symbols, captured debug messages) written into the stderr file by a monitor thread
// started at setup. One process-wide state; every operation is a free function.
#pragma once

#include <cstdint>

struct _EXCEPTION_POINTERS;

// Flag bits are part of the interface: the runtime passes them as a number.
constexpr uint32_t DIAG_WALK_STACKS = 0x0001;       // registers and call stack of each thread
constexpr uint32_t DIAG_KEEP_OLD_STDERR = 0x0008;   // copy stderr file over its ".old" at setup
constexpr uint32_t DIAG_KEEP_OLD_STDOUT = 0x0010;
constexpr uint32_t DIAG_STDERR_APPEND = 0x0020;     // append, unbuffered, counted for rotation
constexpr uint32_t DIAG_STDOUT_APPEND = 0x0040;
constexpr uint32_t DIAG_STDERR_TRUNCATE = 0x0080;
constexpr uint32_t DIAG_STDOUT_TRUNCATE = 0x0100;
constexpr uint32_t DIAG_TRACE_TO_STDERR = 0x0200;
constexpr uint32_t DIAG_TRACE_TO_STDOUT = 0x0400;
constexpr uint32_t DIAG_CLIENT_APP = 0x1000;        // runs under the client: init_data.xml, registry
// 0x0002 and 0x0004 are accepted and stored without effect.
constexpr uint32_t DIAG_DEFAULT_FLAGS = 0x0227;

// Setup and state. Results are 0 or a negative status code (-178 bad flags or second setup,
// -108 a stream could not be reopened).
int diagnostics_setup(uint32_t flags, const char* stdout_prefix, const char* stderr_prefix);
// Only the crash path (the exception filter and its monitor, the terminate and abort
// handlers), ahead of setup: a dump then goes to stderr_prefix + ".txt" through the system's
// standard-error handle, the runtime library's streams untouched. A later setup goes on from
// there. 0, -178 after either, or -108 when the file cannot be opened (the crash path is in
// place all the same, its dump going to standard error as it is).
int diagnostics_setup_early(uint32_t flags, const char* stderr_prefix);
int diagnostics_setup_app(uint32_t flags);           // flags | DIAG_CLIENT_APP, "stdout", "stderr"
int diagnostics_setup_graphics_app(uint32_t flags);  // ... "stdoutgfx", "stderrgfx"
int diagnostics_shutdown();                          // stops the monitors; streams stay open
bool diagnostics_is_ready();
int diagnostics_has_flag(uint32_t mask);             // mask & flags

// Never null; empty when unknown.
const char* diagnostics_data_dir();
const char* diagnostics_install_dir();
const char* diagnostics_symstore();
const char* diagnostics_proxy();
bool diagnostics_uses_proxy();
int diagnostics_set_symstore(const char* symstore);  // only while no symbol store is known

// The abort path: flag the request, then raise a breakpoint; the dump ends the process with -197.
int diagnostics_set_abort_requested();
bool diagnostics_abort_requested();

int diagnostics_reinstall_handlers();
// One value of the diagnostics registry key; type and size in/out as for the registry query.
bool diagnostics_get_registry_value(const char* name, unsigned long* type, unsigned long* size,
                                    void* data);

// Log rotation and trace lines.
int diagnostics_rotate_logs();  // 0 or -108
void diagnostics_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void diagnostics_set_max_file_sizes(int32_t stdout_max, int32_t stderr_max);  // 0 keeps a limit

// False only for diagnostics' own monitor threads: thread suspension of the application skips
// them. Safe to call before setup (answers true).
bool diagnostics_is_app_thread(unsigned long thread_id);

// The handlers setup installs (exposed so an application can put them back).
#ifdef _WIN32
long __stdcall diagnostics_exception_filter(struct _EXCEPTION_POINTERS* info);
#endif
void diagnostics_invalid_parameter_handler(const wchar_t* expression, const wchar_t* function,
                                           const wchar_t* file, unsigned int line,
                                           uintptr_t reserved);
