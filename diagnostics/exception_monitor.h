// The unhandled-exception path: the filter parks the faulting thread and wakes a monitor thread
// started at setup, which writes the dump into standard error and ends the process.
#pragma once

#include <windows.h>

extern HANDLE hExceptionMonitorThread;

int diagnostics_init_unhandled_exception_monitor();  // 0 or -124
int diagnostics_finish_unhandled_exception_monitor();
int diagnostics_print_exception_record(EXCEPTION_POINTERS* info);
int diagnostics_print_dump_header();
// Offers the exception to the handler set with signal(); true when it was handled (resume).
bool diagnostics_dispatch_signal(EXCEPTION_POINTERS* info);
