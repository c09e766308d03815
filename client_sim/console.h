// The simulator's console: is it a terminal, and a key if one was pressed.
#pragma once

bool stdout_is_terminal();
bool stdin_is_terminal();
// The key pressed since the last call, or -1.
int poll_key();
