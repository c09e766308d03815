// Uncaught C++ exceptions and abort() end the process inside the runtime libraries, which with
// this toolchain never reach the unhandled-exception filter. These handlers raise an exception
// instead, so both take the crash path: a dump, and an exit status that says what happened.
#pragma once

#include <windows.h>

// The language-level exception code: an uncaught C++ exception ends with it.
constexpr DWORD DIAG_CXX_EXCEPTION_CODE = 0xE06D7363;
// The system's status for a program that ends itself on a fatal error: abort() ends with it.
constexpr DWORD DIAG_ABORT_CODE = 0xC0000409;

// The terminate handler and the SIGABRT handler (set at setup and by reinstall).
int diagnostics_install_fatal_handlers();
