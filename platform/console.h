// The console the standard streams are attached to: is there one, how wide is it, and single
// key presses read from it.
#pragma once

bool console_stdin_is_terminal();
bool console_stdout_is_terminal();
// The visible width of standard output's console in columns; 0 when unknown.
int console_output_columns();
// Puts standard input's console into single keys (no line editing, no echo; Ctrl+C still
// interrupts), keeps the former mode for console_restore_input, and starts a thread that hands
// each byte read to on_byte, blocking on the input, until the input ends. false, with the mode
// as it was, when standard input is no console or a step fails.
bool console_start_key_reader(void (*on_byte)(int byte));
// The mode kept by console_start_key_reader, back; nothing when none is kept. May run inside
// the interrupt handler.
void console_restore_input();
// on_interrupt runs at Ctrl+C or Ctrl+Break before the system's own handling ends the program.
// false when it cannot be installed.
bool console_on_interrupt(void (*on_interrupt)());
