// The wrapper's entry point: a GUI-subsystem program, so it opens no console window.
#include <windows.h>

#include <cstring>
#include <vector>

#include "wrapper/run_loop.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const char* cmd = GetCommandLineA();
  static std::vector<char> line(cmd, cmd + strlen(cmd) + 1);
  static char* argv[WRAPPER_MAX_ARGS];
  bool dropped = false;
  int argc = split_wrapper_command_line(line.data(), argv, dropped);
  note_dropped_arguments(dropped);
  wrapper_main(argc, argv);
}
