// Inside the platform layer only (its _win.cpp files): the conversions every Windows call
// needs. Paths and texts are UTF-8 everywhere else in the program; only these convert, and only
// the wide-character functions are called with the result.
#pragma once

#include <cstdint>
#include <string>

// Invalid UTF-8 sequences become U+FFFD; an empty text gives an empty result.
std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& wide);
// A counted piece of UTF-16 (a system string that need not be terminated).
std::string wide_to_utf8(const wchar_t* text, size_t units);
// The same for text in the process's ANSI code page (command-line arguments, console output).
// A character that code page lacks becomes the system's closest fit.
std::wstring ansi_to_wide(const std::string& text);
std::string wide_to_ansi(const std::wstring& wide);

// A FILETIME's two halves as 100 ns ticks.
uint64_t filetime_ticks(uint32_t low, uint32_t high);
// 100 ns ticks since 1601 as seconds since 1970.
double ticks_to_unix_seconds(uint64_t ticks);
