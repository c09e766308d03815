// The simulator's console: is it a terminal, and a key if one was pressed.
#pragma once

bool stdout_is_terminal();
bool stdin_is_terminal();
// The visible width of the console on standard output in columns; 0 when unknown.
int console_columns();
// Starts reading single key presses from standard input: the console's line editing and echo
// are switched off (back at stop_key_reader, or at Ctrl+C) and a thread reads what arrives.
// false when standard input cannot be read that way; then no key will arrive.
bool start_key_reader();
// Gives the console its line editing and echo back; every way out of the simulator calls it
// once the reader may have started. Keys that arrive later are still kept.
void stop_key_reader();
// The key pressed since the last call, or -1.
int poll_key();
