// Named blocks of memory shared between processes, and named mutexes that keep a second
// instance out. Names are UTF-8; on Windows a "Global\" in front names the machine-wide
// namespace.
#pragma once

#include <string>

enum SHARED_CREATE { SHARED_CREATED, SHARED_EXISTS, SHARED_DENIED, SHARED_FAILED };

// A new block of size bytes, with full access for every account (the client and a sandboxed
// application can run under different ones). SHARED_CREATED and the handle; SHARED_EXISTS when
// a block of that name exists already (nothing is kept); SHARED_DENIED when the caller may not
// create names there; SHARED_FAILED otherwise, with a line on standard error when the access
// rules cannot be built.
SHARED_CREATE shared_memory_create(const std::string& name, int size, void*& handle);
// An existing block; null when there is none of that name or it cannot be opened.
void* shared_memory_open(const std::string& name);
// The whole block in the caller's memory; null on failure.
void* shared_memory_map(void* handle);
void shared_memory_unmap(void* handle, void* base);
// The block goes with the last handle to it.
void shared_memory_close(void* handle);

// A new mutex of that name, owned by the caller and held while the handle is open (the life
// of the process, unless closed). Null when one of that name exists already, held or not, or
// it cannot be made: no handle is kept then, so an ended holder's mutex does not live on.
void* named_mutex_take(const std::string& name);
