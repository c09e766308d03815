// Where the last C++ exception of each thread was thrown. Every throw passes through here (the
// link redirects the runtime's throw entry to it), which keeps the return address into the
// throwing function: the dump names that function even where no walk can get through the C++
// runtime's frames to it (Windows' debugging library reads no call-frame data, and the runtime
// is built without frame pointers).
#pragma once

#include <cstdint>

// Tag of the throw-site parameter of the exception that an uncaught C++ exception raises: the
// record then carries {tag, return address into the throwing function}.
constexpr uintptr_t DIAG_THROW_SITE_TAG = 0x54687277;  // "wrhT"

// The calling thread's throw site of the object it is handling, or 0 when that object was not
// the last one this thread threw (rethrown from elsewhere) or nothing was thrown.
uintptr_t diagnostics_throw_site_of(const void* thrown_object);
