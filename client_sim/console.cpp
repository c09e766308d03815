#include "client_sim/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <deque>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

int console_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

HANDLE key_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
CRITICAL_SECTION key_lock;
std::deque<int> pressed;

void restore_mode() { SetConsoleMode(key_input, saved_mode); }

// Ctrl+C ends the simulator without its exit handlers: the terminal gets its echo back first.
BOOL WINAPI restore_on_break(DWORD) {
  restore_mode();
  return FALSE;
}

// Blocking reads, one byte at a time. Polling console input records instead sees nothing
// in a terminal under Wine, where input reaches the program only through a pending read.
DWORD WINAPI read_keys(void* input) {
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(input), &c, 1, &got, nullptr) || got == 0) return 0;
    if (c == '\r' || c == '\n') continue;
    EnterCriticalSection(&key_lock);
    pressed.push_back(static_cast<unsigned char>(c));
    LeaveCriticalSection(&key_lock);
  }
}

}  // namespace

bool start_key_reader() {
  if (key_input != INVALID_HANDLE_VALUE) return true;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) return false;
  // Each key on its own, not a line ended by Enter; Ctrl+C still ends the simulator.
  if (!SetConsoleMode(in, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) return false;
  InitializeCriticalSection(&key_lock);
  HANDLE t = CreateThread(nullptr, 0, read_keys, in, 0, nullptr);
  if (!t) {
    // Nothing is left behind, so a later call tries again instead of saying it runs.
    SetConsoleMode(in, mode);
    DeleteCriticalSection(&key_lock);
    return false;
  }
  CloseHandle(t);
  key_input = in;
  saved_mode = mode;
  atexit(restore_mode);
  SetConsoleCtrlHandler(restore_on_break, TRUE);
  return true;
}

int poll_key() {
  if (key_input == INVALID_HANDLE_VALUE) return -1;
  EnterCriticalSection(&key_lock);
  int key = -1;
  if (!pressed.empty()) {
    key = pressed.front();
    pressed.pop_front();
  }
  LeaveCriticalSection(&key_lock);
  return key;
}
