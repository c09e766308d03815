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
// ".bat" or ".cmd" in any case, as the system compares names.
bool is_batch_file(const std::string& path);

// The program path of application: after the first "$PROJECT_DIR" the text is placed under
// project_dir (text before the macro dropped); otherwise the physical path of the logical name.
// 0; -118 when the name or the path does not fit its buffer (why is in message, when given).
int program_path(const std::string& application, const std::string& project_dir,
                 std::string& path, std::string* message);
// The argument as a command line must spell it for the system's splitter (and the C runtime's)
// to give it back unchanged: as it is when it holds no blank, tab, line end or quote and is not
// empty; else in quotes, a quote as \", backslashes doubled before a quote and at the end.
std::string quoted_argument(const std::string& arg);
// One blank and each of argv[1..argc-1], quoted.
void append_wrapper_args(std::string& command_line, int argc, char** argv);
// The same for a batch file: the command interpreter acts on & | < > ^ % ! ( ) quotes and line
// ends wherever they stand, and no escape holds for all of them, so an argument holding one is
// refused. 0, or the index of the first such argument (nothing is appended then). An argument
// with a blank, comma, semicolon or equals sign, which split a batch file's arguments, is
// quoted.
int append_batch_args(std::string& command_line, int argc, char** argv);
// "\"path\" command_line"
std::string full_command(const std::string& path, const std::string& command_line);
// The line that says why a launch failed with the system's code error, beyond its text; "" when
// the code needs none. 740 (elevation required) is what Windows' installer detection gives a
// program named setup*, install*, update* or patch* without a manifest.
std::string launch_failure_hint(unsigned long error, const std::string& path);
// "/c \"full\"" into out of INTERPRETER_SIZE bytes. 0, or -118 when it does not fit.
int interpreter_command(const std::string& full, std::string& out);
