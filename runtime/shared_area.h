// Named shared-memory segments holding a SHARED_AREA, and the client side's single-instance
// mutex. Handles are the platform's (platform/shared_memory.h), opaque here.
#pragma once

#include "runtime/message_slot.h"

// Opens "Global\<name>", else "<name>"; null when neither exists or the name is too long.
// With base_out, maps the whole segment and stores its address there.
void* attach_segment(const char* name, void** base_out);
// For the creating side: a new segment that every account may use (the client and a sandboxed
// application can run under different ones). null when it already exists or a step fails.
void* create_segment(const char* name, int size, void** base_out, bool try_global);
int detach_segment(void* handle, void* base);

// Attaches the block named "shm_<comm_obj_name>" into rt.area; 0, or -1 when it cannot.
int attach_client_area(const char* comm_obj_name);

bool global_names_supported();
// The client's one-instance guard under the machine-wide name "TarvoSingleInstance".
int acquire_single_instance();                 // 0 or -194
int wait_single_instance(double timeout_seconds);
// The same under another base name ("Global\" in front where supported): the mutex is
// created owned and kept while this process lives. 0, or -194 when another holder has it.
int acquire_single_instance_named(const char* name);
// Tries once a second until it succeeds or more than timeout_seconds have passed; 0 or -194.
int wait_single_instance_named(const char* name, double timeout_seconds);
