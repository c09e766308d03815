// The one process-wide diagnostics state, shared by setup and log rotation, read by the monitors.
#pragma once

#include <cstdint>
#include <cstdio>

struct DIAG_STATE {
  uint32_t flags;
  bool initialised;
  char stdout_path[4096];
  char stdout_old_path[4096];
  char stderr_path[4096];
  char stderr_old_path[4096];
  FILE* stdout_file;
  FILE* stderr_file;
  double stdout_size;
  double stderr_size;
  double stdout_max;
  double stderr_max;
  char data_dir[4096];
  char install_dir[4096];
  char symstore[256];
  bool uses_proxy;
  char proxy[256];
  volatile bool abort_flagged;
  bool early;          // the crash path is installed ahead of setup, which goes on from there
  void* early_stderr;  // the dump's file until setup redirects standard error itself
};

extern DIAG_STATE diag_state;

// Reopens a standard stream (stdout or stderr) on path and points the process's own standard
// handle at the file too, so that Win32 writers land there. Null on failure.
FILE* diagnostics_reopen_stream(FILE* stream, const char* path, const char* mode);
// Local date "MM/DD/YY" and time "HH:MM:SS".
void diagnostics_local_date_time(char date[16], char time[16]);
