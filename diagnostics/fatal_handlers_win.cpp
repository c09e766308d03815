#include "diagnostics/fatal_handlers.h"

#include <cxxabi.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "diagnostics/dump_output.h"
#include "diagnostics/throw_site.h"

// The same lines the C++ runtime's own handler would have written, before the dump.
static void report_current_exception() {
  std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) {
    dump_text("terminate called without an active exception\n");
    return;
  }
  int status = -1;
  char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  dump_printf("terminate called after throwing an instance of '%s'\n",
              status == 0 && name ? name : type->name());
  free(name);
  try {
    throw;
  } catch (const std::exception& e) {
    const char* what = nullptr;
    try {
      what = e.what();
    } catch (...) {
    }
    if (what) dump_printf("  what():  %s\n", what);
  } catch (...) {
  }
}

// The object of the exception being handled, or null: the C++ runtime's exception_ptr is the
// thrown object's address and nothing else.
static const void* current_thrown_object() {
  std::exception_ptr current = std::current_exception();
  const void* object = nullptr;
  static_assert(sizeof current == sizeof object, "exception_ptr holds one address");
  memcpy(&object, (const void*)&current, sizeof object);
  return object;
}

[[noreturn]] static void on_terminate() {
  // Taken first: a throw while the exception is reported would replace the site.
  ULONG_PTR site[2] = {DIAG_THROW_SITE_TAG, diagnostics_throw_site_of(current_thrown_object())};
  report_current_exception();
  RaiseException(DIAG_CXX_EXCEPTION_CODE, EXCEPTION_NONCONTINUABLE, site[1] ? 2 : 0, site);
  TerminateProcess(GetCurrentProcess(), DIAG_CXX_EXCEPTION_CODE);  // the filter passed it on
  for (;;) Sleep(INFINITE);
}

static void on_abort_signal(int) {
  dump_text("abort() was called\n");
  RaiseException(DIAG_ABORT_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  TerminateProcess(GetCurrentProcess(), DIAG_ABORT_CODE);
}

int diagnostics_install_fatal_handlers() {
  std::set_terminate(on_terminate);
  signal(SIGABRT, on_abort_signal);
  return 0;
}
