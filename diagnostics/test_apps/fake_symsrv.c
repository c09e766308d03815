/* A symbol-server library that reports every option it is given and, once it has a callback,
   calls it with each kind of action; the proxy option fails with a known error code.
   FAKE_SYMSRV_BUSY_MS keeps it asking whether to cancel, as during a slow download, for that
   long; FAKE_SYMSRV_STALL_MS makes it hang without a sign of life for that long. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef BOOL(CALLBACK* SERVER_CALLBACK)(UINT_PTR action, ULONG64 data, ULONG64 context);

struct EVENT_RECORD {
  DWORD severity;
  DWORD code;
  const char* desc;
  void* object;
};

static void say(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
}

static void call_back(SERVER_CALLBACK callback) {
  char line[128];
  struct EVENT_RECORD e = {0, 7, "event of severity 0", NULL};
  callback(1, (ULONG64)(UINT_PTR) "trace from the server", 0);
  for (DWORD severity = 0; severity <= 4; severity++) {
    char desc[64];
    snprintf(desc, sizeof desc, "event of severity %lu", (unsigned long)severity);
    e.severity = severity;
    e.desc = desc;
    snprintf(line, sizeof line, "fake symsrv: event %lu answered %d\n", (unsigned long)severity,
             (int)callback(3, (ULONG64)(UINT_PTR)&e, 0));
    say(line);
  }
  snprintf(line, sizeof line, "fake symsrv: action 2 answered %d\n", (int)callback(2, 0, 0));
  say(line);
}

static DWORD milliseconds_from(const char* name) {
  char value[32];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? (DWORD)strtoul(value, NULL, 10) : 0;
}

static void take_time(SERVER_CALLBACK callback) {
  DWORD busy = milliseconds_from("FAKE_SYMSRV_BUSY_MS");
  DWORD stall = milliseconds_from("FAKE_SYMSRV_STALL_MS");
  for (DWORD start = GetTickCount(); busy && GetTickCount() - start < busy;) {
    callback(2, 0, 0);  /* the cancel query: prints nothing */
    Sleep(200);
  }
  if (busy) say("fake symsrv: busy until done\n");
  if (stall) Sleep(stall);
  if (stall) say("fake symsrv: stalled until done\n");
}

__declspec(dllexport) BOOL WINAPI SymbolServerSetOptions(UINT_PTR option, ULONG64 data) {
  char line[512];
  snprintf(line, sizeof line, "fake symsrv: option 0x%lx\n", (unsigned long)option);
  say(line);
  if (option == 0x1) {
    call_back((SERVER_CALLBACK)(UINT_PTR)data);
    take_time((SERVER_CALLBACK)(UINT_PTR)data);
  }
  if (option == 0x1000) {
    snprintf(line, sizeof line, "fake symsrv: proxy '%s'\n",
             data ? (const char*)(UINT_PTR)data : "(none)");
    say(line);
    SetLastError(4321);
    return FALSE;
  }
  return TRUE;
}
