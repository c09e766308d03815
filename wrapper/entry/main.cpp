// The wrapper's entry point: a GUI-subsystem program, so it opens no console window.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "wrapper/run_loop.h"

// The system's own command line, as UTF-8 like every text inside the program; the ANSI one
// the entry point is given would lose what the code page cannot spell.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  suppress_error_dialogs();  // first: a box that waits for a user would hold the job for good
  std::string cmd = process_command_line_utf8();
  static std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  static char* argv[WRAPPER_MAX_ARGS];
  bool dropped = false;
  int argc = split_wrapper_command_line(line.data(), argv, dropped);
  note_dropped_arguments(dropped);
  wrapper_main(argc, argv);
}
