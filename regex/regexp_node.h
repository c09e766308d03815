// Reading the nodes of a compiled program; shared by the compiler, the matcher and substitution.
#pragma once

#include "regex/regexp.h"

namespace re_node {

constexpr int HEADER = 3;  // opcode and two link bytes

inline int op(const unsigned char* n) { return n[0]; }
inline int link(const unsigned char* n) { return ((n[1] & 0x7f) << 8) | n[2]; }
inline const unsigned char* operand(const unsigned char* n) { return n + HEADER; }
inline const unsigned char* next(const unsigned char* n) {
  int d = link(n);
  if (d == 0) return nullptr;
  return op(n) == OP_LOOP_BACK ? n - d : n + d;
}
inline bool intact(const regexp* re) { return re->program[0] == RE_MAGIC; }

// Writes the one "REGEXP ERROR: %s\n" line of a failure.
void report(const char* message);

}  // namespace re_node
