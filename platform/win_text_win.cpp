#include "platform/win_text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {
const int64_t EPOCH_OFFSET_TICKS = 116444736000000000LL;  // 1601-01-01 to 1970-01-01

std::wstring to_wide(const char* text, size_t bytes, UINT code_page) {
  if (!text || bytes == 0) return std::wstring();
  int n = MultiByteToWideChar(code_page, 0, text, (int)bytes, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(code_page, 0, text, (int)bytes, &w[0], n);
  return w;
}

std::string from_wide(const wchar_t* text, size_t units, UINT code_page) {
  if (!text || units == 0) return std::string();
  int n = WideCharToMultiByte(code_page, 0, text, (int)units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(code_page, 0, text, (int)units, &s[0], n, nullptr, nullptr);
  return s;
}
}  // namespace

std::wstring utf8_to_wide(const std::string& text) {
  return to_wide(text.data(), text.size(), CP_UTF8);
}

std::string wide_to_utf8(const wchar_t* text, size_t units) {
  return from_wide(text, units, CP_UTF8);
}

std::string wide_to_utf8(const std::wstring& wide) { return wide_to_utf8(wide.data(), wide.size()); }

std::wstring ansi_to_wide(const std::string& text) {
  return to_wide(text.data(), text.size(), CP_ACP);
}

std::string wide_to_ansi(const std::wstring& wide) {
  return from_wide(wide.data(), wide.size(), CP_ACP);
}

uint64_t filetime_ticks(uint32_t low, uint32_t high) { return ((uint64_t)high << 32) | low; }

double ticks_to_unix_seconds(uint64_t ticks) {
  // The difference first: a product of today's tick count loses the microseconds.
  return (double)((int64_t)ticks - EPOCH_OFFSET_TICKS) * 1e-7;
}
