#include "platform/console.h"

#include <windows.h>

#include <io.h>

#include <cstdio>

namespace {

HANDLE key_input = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;
void (*byte_sink)(int) = nullptr;
void (*interrupt_hook)() = nullptr;

// Blocking reads, one byte at a time. Polling console input records instead sees nothing
// in a terminal under Wine, where input reaches the program only through a pending read.
DWORD WINAPI read_keys(void* input) {
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(input), &c, 1, &got, nullptr) || got == 0) return 0;
    byte_sink(static_cast<unsigned char>(c));
  }
}

// FALSE: the next handler, in the end the system's, still ends the program.
BOOL WINAPI on_break(DWORD) {
  if (interrupt_hook) interrupt_hook();
  return FALSE;
}

}  // namespace

bool console_stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool console_stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

int console_output_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool console_start_key_reader(void (*on_byte)(int byte)) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr || !GetConsoleMode(in, &mode)) return false;
  if (!SetConsoleMode(in, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT))) return false;
  byte_sink = on_byte;
  HANDLE t = CreateThread(nullptr, 0, read_keys, in, 0, nullptr);
  if (!t) {
    SetConsoleMode(in, mode);
    return false;
  }
  CloseHandle(t);
  key_input = in;
  saved_mode = mode;
  return true;
}

void console_restore_input() {
  if (key_input != INVALID_HANDLE_VALUE) SetConsoleMode(key_input, saved_mode);
}

bool console_on_interrupt(void (*on_interrupt)()) {
  interrupt_hook = on_interrupt;
  return SetConsoleCtrlHandler(on_break, TRUE) != 0;
}
