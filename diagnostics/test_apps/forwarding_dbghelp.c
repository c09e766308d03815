/* The system's debugging library behind a registration of the debugging-library callback that
   calls the callback at once with each kind of action, so its lines can be seen (the system's
   own library never calls it), and a set-up that reports the options it starts with. Every
   other function is forwarded (forwarding_dbghelp.def). */
#include <windows.h>

#include <stdio.h>
#include <string.h>

typedef BOOL(CALLBACK* LIBRARY_CALLBACK)(HANDLE process, ULONG action, ULONG64 data,
                                         ULONG64 context);
/* These types match exported functions of the system's library that are looked up by name, so
   arguments and calling convention must agree with the real ones. */
typedef BOOL(WINAPI* REGISTER_FN)(HANDLE, LIBRARY_CALLBACK, ULONG64);
typedef BOOL(WINAPI* INITIALIZE_FN)(HANDLE, PCSTR, BOOL);
typedef DWORD(WINAPI* OPTIONS_FN)(void);


/* Passed by address for action 0x10. It lives on call_back's stack, so it is valid only while the
   callback runs. */
struct EVENT_RECORD {
  DWORD severity;
  DWORD code;
  const char* desc;
  void* object;
};

/* WriteFile goes past the C runtime's stream buffers, so a line is handed to the system before the
   next callback starts. */
static void say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static void call_back(HANDLE process, LIBRARY_CALLBACK callback, ULONG64 context) {
  char line[128];
  struct EVENT_RECORD e = {0, 7, NULL, NULL};
  for (DWORD severity = 0; severity <= 4; severity++) {
    char desc[64];
    snprintf(desc, sizeof desc, "library event of severity %lu", (unsigned long)severity);
    e.severity = severity;
    e.desc = desc;
    /* The callback runs while the arguments are evaluated, so whatever it prints comes before this
       "answered" line. */
    snprintf(line, sizeof line, "fake dbghelp: event %lu answered %d\n", (unsigned long)severity,
             (int)callback(process, 0x10, (ULONG64)(UINT_PTR)&e, context));
    say(line);
  }
  snprintf(line, sizeof line, "fake dbghelp: debug text answered %d\n",
           (int)callback(process, 0x10000000, (ULONG64)(UINT_PTR) "text from the library",
                         context));
  say(line);
  snprintf(line, sizeof line, "fake dbghelp: action 1 answered %d\n",
           (int)callback(process, 1, 0, context));
  say(line);
}

/* The callback is exercised first and registered afterwards, and the caller gets the real
   library's result. Without the real function nothing is called back. */
BOOL WINAPI SymRegisterCallback64(HANDLE process, LIBRARY_CALLBACK callback,
                                  ULONG64 context) {
  /* This finds the library only if it is already loaded, and takes no reference to it. */
  HMODULE real = GetModuleHandleA("dbghelp_wine.dll");
  REGISTER_FN reg = real ? (REGISTER_FN)GetProcAddress(real, "SymRegisterCallback64") : NULL;
  if (!reg) {
    say("fake dbghelp: the system's library is not loaded\n");
    return FALSE;
  }
  char line[96];
  /* Prints 1 when the context equals the process handle's value, otherwise 0. */
  snprintf(line, sizeof line, "fake dbghelp: context is the process %d\n",
           (int)(context == (ULONG64)(UINT_PTR)process));
  say(line);
  call_back(process, callback, context);
  return reg(process, callback, context);
}

BOOL WINAPI SymInitialize(HANDLE process, PCSTR search_path, BOOL invade) {
  HMODULE real = GetModuleHandleA("dbghelp_wine.dll");
  INITIALIZE_FN init = real ? (INITIALIZE_FN)GetProcAddress(real, "SymInitialize") : NULL;
  OPTIONS_FN options = real ? (OPTIONS_FN)GetProcAddress(real, "SymGetOptions") : NULL;
  if (!init || !options) {
    say("fake dbghelp: the system's library is not loaded\n");
    return FALSE;
  }
  char line[96];
  /* The options are read before the real set-up runs, so the line shows what was in force when the
     caller came in. */
  snprintf(line, sizeof line, "fake dbghelp: set up with options 0x%08lx, invading %d\n",
           (unsigned long)options(), (int)invade);
  say(line);
  return init(process, search_path, invade);
}
