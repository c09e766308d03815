// Module list, registers and call stacks with symbols, through the system debugging library
// loaded by name at crash time: a missing library or function only shortens the dump.
#pragma once

#include <windows.h>

int diagnostics_init_symbols(const char* library_dir, const char* project_symstore,
                             bool uses_proxy, const char* proxy);  // 0 ready, 1 failed
int diagnostics_dump_modules();                                    // 0, or 1 when not ready
void diagnostics_walk_stack(HANDLE thread, CONTEXT* context);
// One line naming the call that a return address returns from: "ADDRESS module!function+0xN
// (file:line)". Nothing when symbols are not ready.
void diagnostics_print_return_address(DWORD64 return_address);
bool diagnostics_load_library(HMODULE* module, const char* name, const char* directory);
