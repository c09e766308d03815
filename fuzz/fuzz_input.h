// Small helpers shared by the fuzz targets: turning the fuzzer's bytes into the C texts and
// streams the parsers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The input as a C text: it ends at the first NUL, as any text read from a file would for
// these parsers.
inline std::string as_text(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  s.resize(strlen(s.c_str()));
  return s;
}

// A read-only stream over the bytes (NULs included); null when there is nothing to read.
inline FILE* open_memory(const uint8_t* data, size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<uint8_t*>(data), size, "r");
}

// Splits the input at the first newline: head without it, tail after it.
inline void split_first_line(const std::string& text, std::string& head, std::string& tail) {
  size_t nl = text.find('\n');
  head = text.substr(0, nl);
  tail = nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

// A failed property check: reported like a sanitizer finding so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                             \
    }                                                                      \
  } while (0)
