#include "client_sim/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

int console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

// Console input records, read without waiting; only key presses count.
int poll_key() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD waiting = 0;
  if (in == INVALID_HANDLE_VALUE || !GetNumberOfConsoleInputEvents(in, &waiting)) return -1;
  while (waiting-- > 0) {
    INPUT_RECORD rec;
    DWORD got = 0;
    if (!ReadConsoleInputA(in, &rec, 1, &got) || got == 0) return -1;
    if (rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown && rec.Event.KeyEvent.uChar.AsciiChar)
      return static_cast<unsigned char>(rec.Event.KeyEvent.uChar.AsciiChar);
  }
  return -1;
}
