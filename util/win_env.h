// Small wrappers over Windows facilities in a uniform form: system error texts, wall-clock
// seconds, fractional sleeps, random fractions, CPU times, text conversion, session questions.
#pragma once

#include <string>

// "<system text> (0x<code>)", cut to size and terminated; "(unknown error)" when the system has
// no text. size must be at least 16. Returns buf.
char* windows_error_text(unsigned long code, char* buf, int size);
double now_seconds();            // seconds since 1970-01-01 UTC
void tarvo_sleep(double seconds);  // truncated to whole milliseconds
double random_fraction();        // rand() / 32767.0
double day_start_seconds();
int get_process_cpu_seconds(void* process_handle, double& seconds);  // 0 or -1
int get_thread_cpu_seconds(void* thread_handle, double& seconds);    // 0 or -1
int current_thread_cpu_seconds(double& seconds);                      // 0
void elapsed_wall_seconds(double& seconds);
void update_decaying_average(double now, double work_start, double work, double half_life,
                             double& average, double& average_time);
std::string wide_to_utf8(const std::wstring& wide);
std::wstring ansi_to_wide(const std::string& text);
bool is_terminal_services_host();
bool product_suite_has(const char* name);
bool is_remote_session();
void enter_client_data_dir();
