// Only what a terminal is: the simulator's single keys are a Windows console's.
#include "platform/console.h"

#include <unistd.h>

bool console_stdin_is_terminal() { return isatty(STDIN_FILENO) != 0; }
bool console_stdout_is_terminal() { return isatty(STDOUT_FILENO) != 0; }
int console_output_columns() { return 0; }
bool console_start_key_reader(void (*)(int)) { return false; }
void console_restore_input() {}
bool console_on_interrupt(void (*)()) { return false; }
