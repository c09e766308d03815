#include "wrapper/launch_text.h"

#include <cstring>

#include "runtime/logical_names.h"
#include "util/error_codes.h"

void to_backslashes(std::string& path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
}

bool ends_with(const std::string& text, const char* suffix) {
  size_t n = strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool is_batch_file(const std::string& path) {
  return ends_with(path, ".bat") || ends_with(path, ".cmd");
}

static int too_long(const char* what, size_t len, int size, std::string* message) {
  if (message) {
    *message = std::string(what) + " is " + std::to_string(len) + " bytes, more than the " +
               std::to_string(size - 1) + " that fit";
  }
  return ERR_BUFFER_OVERFLOW;
}

int program_path(const std::string& application, const std::string& project_dir,
                 std::string& path, std::string* message) {
  if (application.size() >= PROGRAM_NAME_SIZE) {
    return too_long("the application name", application.size(), PROGRAM_NAME_SIZE, message);
  }
  size_t at = application.find("$PROJECT_DIR");
  if (at != std::string::npos) {
    path = project_dir + application.substr(at + strlen("$PROJECT_DIR"));
  } else {
    resolve_logical_name_str(application.c_str(), path);
  }
  if (path.size() >= PROGRAM_PATH_SIZE) {
    return too_long("the program path", path.size(), PROGRAM_PATH_SIZE, message);
  }
  return 0;
}

void append_wrapper_args(std::string& command_line, int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    command_line += ' ';
    command_line += argv[i];
  }
}

std::string full_command(const std::string& path, const std::string& command_line) {
  return "\"" + path + "\" " + command_line;
}

int interpreter_command(const std::string& full, std::string& out) {
  std::string text = "/c \"" + full + "\"";
  if (text.size() >= INTERPRETER_SIZE) return ERR_BUFFER_OVERFLOW;
  out = text;
  return 0;
}
