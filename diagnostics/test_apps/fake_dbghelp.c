/* A debugging library that lacks almost everything: the dump must go on without symbols. */
#include <windows.h>

__declspec(dllexport) void* WINAPI ImagehlpApiVersion(void) { return 0; }
__declspec(dllexport) BOOL WINAPI SymCleanup(HANDLE process) { (void)process; return TRUE; }
