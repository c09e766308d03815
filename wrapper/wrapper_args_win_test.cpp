// The splitter against the system's own, on lines that mix every rule.
#include "wrapper/wrapper_args.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace {

typedef LPWSTR*(WINAPI* SplitFn)(LPCWSTR, int*);

std::vector<std::string> system_split(SplitFn fn, const std::string& line) {
  std::wstring wide(line.begin(), line.end());  // ASCII only
  int n = 0;
  LPWSTR* argv = fn(wide.c_str(), &n);
  std::vector<std::string> out;
  for (int i = 0; argv && i < n; i++) {
    std::wstring a = argv[i];
    out.push_back(std::string(a.begin(), a.end()));
  }
  LocalFree(argv);
  return out;
}

std::vector<std::string> ours(const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back(0);
  char* argv[WRAPPER_MAX_ARGS];
  bool dropped;
  int argc = split_wrapper_command_line(line.data(), argv, dropped);
  return std::vector<std::string>(argv, argv + argc);
}

TEST(SplitWrapperCommandLine, AgreesWithTheSystem) {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  ASSERT_TRUE(shell);
  SplitFn fn = (SplitFn)(void*)GetProcAddress(shell, "CommandLineToArgvW");
  ASSERT_TRUE(fn);
  const char alphabet[] = {'a', 'b', ' ', '\t', '"', '\\', '\''};
  std::mt19937 random(12345);
  for (int i = 0; i < 20000; i++) {
    std::string line = random() % 2 ? "w.exe " : "\"w x.exe\"";
    size_t n = random() % 14;
    for (size_t k = 0; k < n; k++) line += alphabet[random() % sizeof alphabet];
    ASSERT_EQ(ours(line), system_split(fn, line)) << "[" << line << "]";
  }
}

}  // namespace
