// The texts a task launch is made of, kept apart from the process creation so that their bounds
// can be checked without Windows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum {
  PROGRAM_NAME_SIZE = 256,   // a copy of application
  PROGRAM_PATH_SIZE = 1024,  // the resolved program path
  INTERPRETER_SIZE = 1024,   // the command line given to the command interpreter
};

void to_backslashes(std::string& path);
bool ends_with(const std::string& text, const char* suffix);  // byte for byte
bool is_batch_file(const std::string& path);                  // ".bat" or ".cmd", lower case

// The program path of application: after the first "$PROJECT_DIR" the text is placed under
// project_dir (text before the macro dropped); otherwise the physical path of the logical name.
// 0; -118 when the name or the path does not fit its buffer (why is in message, when given).
int program_path(const std::string& application, const std::string& project_dir,
                 std::string& path, std::string* message);
// One blank and each of argv[1..argc-1].
void append_wrapper_args(std::string& command_line, int argc, char** argv);
// "\"path\" command_line"
std::string full_command(const std::string& path, const std::string& command_line);
// "/c \"full\"" into out of INTERPRETER_SIZE bytes. 0, or -118 when it does not fit.
int interpreter_command(const std::string& full, std::string& out);
