// Small wrappers over Windows facilities in a uniform form: system error texts, wall-clock
// seconds, fractional sleeps, random fractions, CPU times, text conversion, session questions.
#pragma once

#include <string>

// "<system text> (0x<code>)", cut to size and terminated; "(unknown error)" when the system has
// no text. size must be at least 16. Returns buf.
char* windows_error_text(unsigned long code, char* buf, int size);
double now_seconds();            // seconds since 1970-01-01 UTC
void tarvo_sleep(double seconds);  // truncated to whole milliseconds; negative sleeps 0
double random_fraction();        // rand() / 32767.0
double day_start_seconds();      // start of the current UTC day
int get_process_cpu_seconds(void* process_handle, double& seconds);  // 0 or -1
int get_thread_cpu_seconds(void* thread_handle, double& seconds);    // 0 or -1
int current_thread_cpu_seconds(double& seconds);                      // 0
// Wall-clock seconds since the previous call (0 on the first); process-wide.
void elapsed_wall_seconds(double& seconds);
// Work per day (86400 s), decaying with half_life seconds. average_time 0 means no average yet.
void update_decaying_average(double now, double work_start, double work, double half_life,
                             double& average, double& average_time);
// Conversions; the results hold no terminator of their own.
std::string wide_to_utf8(const std::wstring& wide);
std::wstring ansi_to_wide(const std::string& text);
bool is_terminal_services_host();
bool product_suite_has(const char* name);  // HKLM ProductOptions "ProductSuite"
bool is_remote_session();
// Makes the client's data directory (HKLM "SOFTWARE\Quellmark\TARVO Setup", value "DATADIR")
// current. 0 on success; -1 when the key or value is missing or the directory cannot be entered,
// and then the current directory is unchanged.
int enter_client_data_dir();
