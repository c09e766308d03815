// Test helper: plays a user at a console. Starts a program in a console of its own, waits until
// the program's screen shows a given text, then presses keys on a schedule, waits for the
// program to end and writes its exit status, whether the console's line editing and echo are on
// again, and the screen's text to a result file.
//
//   console_driver RESULT READY_TEXT SECONDS:KEY... -- COMMAND LINE...
//
// It needs a desktop that can show windows (the console is one): the tests run it under Wine's
// explorer with a virtual desktop on a virtual X display.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct KEY_PRESS {
  double at;  // seconds after the ready text appeared
  char key;
};

void press(HANDLE input, char key) {
  INPUT_RECORD r[2] = {};
  for (int i = 0; i < 2; i++) {
    r[i].EventType = KEY_EVENT;
    r[i].Event.KeyEvent.bKeyDown = i == 0;
    r[i].Event.KeyEvent.wRepeatCount = 1;
    r[i].Event.KeyEvent.uChar.AsciiChar = key;
  }
  DWORD written = 0;
  WriteConsoleInputA(input, r, 2, &written);
}

// The rows of the attached console from the top down to the cursor, trailing blanks dropped.
std::string screen_text() {
  HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return "";
  std::string text;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(out, &info)) {
    std::vector<char> row(info.dwSize.X > 0 ? info.dwSize.X : 1);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; y++) {
      DWORD got = 0;
      ReadConsoleOutputCharacterA(out, row.data(), (DWORD)row.size(), COORD{0, y}, &got);
      std::string line(row.data(), got);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      text += line + "\n";
    }
  }
  CloseHandle(out);
  return text;
}

bool parse_press(const char* arg, KEY_PRESS& p) {
  const char* colon = strchr(arg, ':');
  if (!colon || !colon[1] || colon[2]) return false;
  p.at = atof(arg);
  p.key = colon[1];
  return true;
}

int usage() {
  fprintf(stderr, "usage: console_driver RESULT READY_TEXT SECONDS:KEY... -- COMMAND LINE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const char* result_path = argv[1];
  const char* ready_text = argv[2];
  std::vector<KEY_PRESS> presses;
  int i = 3;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    KEY_PRESS p;
    if (!parse_press(argv[i], p)) return usage();
    presses.push_back(p);
  }
  if (i + 1 >= argc) return usage();
  std::string command;
  for (i++; i < argc; i++) {
    std::string arg = argv[i];
    if (arg.find(' ') != std::string::npos) arg = "\"" + arg + "\"";
    command += (command.empty() ? "" : " ") + arg;
  }

  FreeConsole();
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      nullptr, &si, &pi)) {
    fprintf(stderr, "console_driver: cannot start %s (%lu)\n", command.c_str(), GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  // The console exists once the program runs; staying attached keeps it after the program ends.
  bool attached = false;
  for (int tries = 0; tries < 100 && !attached; tries++) {
    attached = AttachConsole(pi.dwProcessId) != 0;
    if (!attached) Sleep(100);
  }
  HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD ready_at = 0;
  for (int waited = 0; attached && waited < 600; waited++) {
    if (screen_text().find(ready_text) != std::string::npos) {
      ready_at = GetTickCount();
      break;
    }
    if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
  }
  for (const KEY_PRESS& p : presses) {
    if (!ready_at) break;
    DWORD due = ready_at + (DWORD)(p.at * 1000);
    DWORD now = GetTickCount();
    if ((LONG)(due - now) > 0 && WaitForSingleObject(pi.hProcess, due - now) == WAIT_OBJECT_0) break;
    press(input, p.key);
  }
  DWORD code = 259;
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
  WaitForSingleObject(pi.hProcess, 5000);
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  // The console outlives the program: whether it was given its line editing and echo back.
  DWORD mode = 0;
  const DWORD typed = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  bool echo = GetConsoleMode(input, &mode) && (mode & typed) == typed;

  FILE* f = fopen(result_path, "wb");
  if (!f) return 1;
  fprintf(f, "attached %d ready %d exit %ld echo %d\n%s", attached ? 1 : 0, ready_at ? 1 : 0,
          (long)code, echo ? 1 : 0, attached ? screen_text().c_str() : "");
  fclose(f);
  return 0;
}
