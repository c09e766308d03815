// Module list, registers and call stacks with symbols, through the system debugging library
// loaded by name at crash time: a missing library or function only shortens the dump.
#pragma once

#include <windows.h>

int diagnostics_init_symbols(const char* library_dir, const char* project_symstore,
                             bool uses_proxy, const char* proxy);  // 0 ready, 1 failed
int diagnostics_dump_modules();                                    // 0, or 1 when not ready
void diagnostics_walk_stack(HANDLE thread, CONTEXT* context);
bool diagnostics_load_library(HMODULE* module, const char* name, const char* directory);
