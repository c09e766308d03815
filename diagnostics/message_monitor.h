// Captures the process's own debug-output messages (the last 50) when the registry asks for it
// and no debugger is attached; the crash dump prints them.
#pragma once

constexpr int DIAG_MAX_MESSAGES = 50;

int diagnostics_init_message_monitor();  // 0, or 50 when not started
int diagnostics_finish_message_monitor();
int diagnostics_dump_messages();
