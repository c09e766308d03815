#include "diagnostics/throw_site.h"

#include <typeinfo>

namespace {
// Written by the thread itself only, read by it at terminate: no lock needed.
struct THROW_SITE {
  const void* object;
  uintptr_t return_address;
};
thread_local THROW_SITE last_throw = {nullptr, 0};
}  // namespace

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void* destructor);

// Named so by the linker's --wrap=__cxa_throw: every call of the runtime's throw lands here.
[[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type, void* destructor) {
  last_throw.object = object;
  last_throw.return_address = (uintptr_t)__builtin_return_address(0);
  __real___cxa_throw(object, type, destructor);
}
}

uintptr_t diagnostics_throw_site_of(const void* thrown_object) {
  if (!thrown_object || last_throw.object != thrown_object) return 0;
  return last_throw.return_address;
}
