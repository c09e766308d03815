// Questions about the system and the session the program runs in, and the system's own text
// for an error code.
#pragma once

// "<system text> (0x<code>)", cut to size and terminated; "(unknown error)" when the system has
// no text. size must be at least 16. Returns buf.
char* system_error_text(unsigned long code, char* buf, int size);
// The code of the calling thread's last failed system call.
unsigned long last_system_error();

bool is_terminal_services_host();
bool product_suite_has(const char* name);  // HKLM ProductOptions "ProductSuite"
bool is_remote_session();
// Makes the client's data directory (HKLM "SOFTWARE\Quellmark\TARVO Setup", value "DATADIR",
// the 64-bit registry view first, then the 32-bit one) current. 0 on success; -1 when the key or value is missing or the directory cannot be entered,
// and then the current directory is unchanged.
int enter_client_data_dir();
