#include "platform/win_text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {
const int64_t EPOCH_OFFSET_TICKS = 116444736000000000LL;  // 1601-01-01 to 1970-01-01
}

std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w((size_t)n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &w[0], n);
  return w;
}

std::string wide_to_utf8(const wchar_t* text, size_t units) {
  if (!text || units == 0) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, text, (int)units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string s((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, (int)units, &s[0], n, nullptr, nullptr);
  return s;
}

std::string wide_to_utf8(const std::wstring& wide) { return wide_to_utf8(wide.data(), wide.size()); }

uint64_t filetime_ticks(uint32_t low, uint32_t high) { return ((uint64_t)high << 32) | low; }

double ticks_to_unix_seconds(uint64_t ticks) {
  // The difference first: a product of today's tick count loses the microseconds.
  return (double)((int64_t)ticks - EPOCH_OFFSET_TICKS) * 1e-7;
}
