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
  // The size is tested first because the unsigned text.size() - n would wrap for a text shorter
  // than the suffix.
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool is_batch_file(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return ext == ".bat" || ext == ".cmd";
}

// size includes the terminator, so a size of 256 is reported as 255 that fit.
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
  // path is already assigned here, so after this refusal it holds the overlong path.
  if (path.size() >= PROGRAM_PATH_SIZE) {
    return too_long("the program path", path.size(), PROGRAM_PATH_SIZE, message);
  }
  return 0;
}

static std::string quoted(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    // Before a quote each backslash is doubled and the quote escaped; elsewhere they are plain.
    size_t n = c == '"' ? 2 * backslashes + 1 : backslashes;
    out.append(n, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  return out + "\"";
}

std::string quoted_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  return quoted(arg);
}

void append_wrapper_args(std::string& command_line, int argc, char** argv) {
  for (int i = 1; i < argc; i++) command_line += " " + quoted_argument(argv[i]);
}

int append_batch_args(std::string& command_line, int argc, char** argv) {
  std::string text;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    bool control = false;
    for (char c : arg) {
      if ((unsigned char)c < 0x20) control = true;
    }
    if (control || arg.find_first_of("&|<>^%!()\"") != std::string::npos) return i;
    bool split = arg.empty() || arg.find_first_of(" ,;=") != std::string::npos;
    text += " " + (split ? quoted(arg) : arg);
  }
  command_line += text;
  return 0;
}

std::string launch_failure_hint(unsigned long error, const std::string& path) {
  if (error != 740) return "";
  return "can't run app: " + path + " asks for administrator rights (error 740): Windows "
         "takes a program named setup*, install*, update* or patch* for an installer; rename "
         "it, or give it a manifest that asks for asInvoker";
}

std::string full_command(const std::string& path, const std::string& command_line) {
  return "\"" + path + "\" " + command_line;
}

int interpreter_command(const std::string& full, std::string& out) {
  // The outer quotes are for the interpreter to strip, which leaves those round the program path
  // in place.
  std::string text = "/c \"" + full + "\"";
  if (text.size() >= INTERPRETER_SIZE) return ERR_BUFFER_OVERFLOW;
  out = text;
  return 0;
}
