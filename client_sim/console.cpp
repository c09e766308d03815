#include "client_sim/console.h"

#include <conio.h>
#include <io.h>

#include <cstdio>

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }
bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

int poll_key() {
  if (!_kbhit()) return -1;
  return _getch();
}
