// The simulator's console: is it a terminal, and a key if one was pressed.
#pragma once

bool stdout_is_terminal();
bool stdin_is_terminal();
// The visible width of the console on standard output in columns; 0 when unknown.
int console_columns();
// The key pressed since the last call, or -1.
int poll_key();
