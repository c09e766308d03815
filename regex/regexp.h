// A small backtracking regular-expression engine. A pattern compiles into one heap block holding
// a compact program of nodes; a recursive matcher runs it over NUL-terminated text. Every error
// is returned as a negative code and also written to standard error as "REGEXP ERROR: %s\n".
// Nothing is global: a compiled expression may be shared by concurrent matches, each with its
// own match record.
//
// Syntax: ordinary characters, . ^ $ [list] [^list] (group) a|b and the greedy * + ?.
// \ with one of "mabcdglpnsuxw" is one character of that class (alnum, alpha, blank, cntrl,
// digit, graph, lower, print, punct, space, upper, xdigit, word); the upper-case letter is the
// complement (any character outside the class). \< and \> are word start and word end; a
// backslash before anything else stands for that character.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  RE_OK = 0,
  RE_ERR_ARGUMENT = -1,   // also a corrupted expression and a too-small destination
  RE_ERR_TOO_BIG = -2,    // program over 32,766 bytes; also a match that exceeds its limits
  RE_ERR_MEMORY = -3,
  RE_ERR_PAREN = -4,
  RE_ERR_RANGE = -5,
  RE_ERR_BRACKET = -6,
  RE_ERR_QUANTIFIER = -7,
  RE_ERR_ESCAPE = -8,
  RE_ERR_INTERNAL = -99,
};

// Node opcodes. A node is the opcode byte, a two-byte link to the next node (high byte first,
// 7 bits of it used; 0 = none; backwards for OP_LOOP_BACK), then the operand.
enum {
  OP_END = 0,
  OP_LINE_START = 1,
  OP_LINE_END = 2,
  OP_ANY_CHAR = 3,
  OP_IN_SET = 4,        // NUL-terminated list
  OP_NOT_IN_SET = 5,    // NUL-terminated list
  OP_ALTERNATIVE = 6,   // operand: the alternative's first node
  OP_LOOP_BACK = 7,
  OP_LITERAL = 8,       // NUL-terminated string
  OP_EMPTY = 9,
  OP_REPEAT0 = 10,      // operand: one single-character node
  OP_REPEAT1 = 11,
  OP_CHAR_CLASS = 12,   // operand byte: class index, high bit set for the complement
  OP_WORD_START = 13,
  OP_WORD_END = 14,
  OP_GROUP_OPEN = 20,   // operand byte: group number (10 to 255); 21-29 open groups 1-9
  OP_GROUP_CLOSE = 30,  // operand byte: group number (10 to 255); 31-39 close groups 1-9
};

enum {
  RE_MAGIC = 156,           // first program byte of every compiled expression
  RE_MAX_PROGRAM = 32766,   // program bytes, magic byte included
  RE_MAX_GROUPS = 255,      // what the one-byte group operand carries
  RE_SUB_PAIRS = 10,        // pairs used by substitution: & and \0 to \9
};

// Limits of one regexec call; past them it fails with RE_ERR_TOO_BIG. The depth counts nested
// backtracking points (an alternative tried, a repetition, a recorded group); its bound keeps
// the matcher well inside a 2 MB thread stack. The step budget (nodes visited plus characters
// counted by repetitions) stops patterns whose backtracking would grow exponentially.
enum {
  RE_MAX_DEPTH = 4000,
  RE_STEP_BASE = 20000000,
  RE_STEPS_PER_CHAR = 1000,
};

struct regexp {
  int32_t group_count;      // groups + 1 (pair 0 is the whole match)
  char first_char;          // when not 0, every match starts with it
  char anchored;            // 1 when a match can only start at the text's start
  const char* must_text;    // a literal inside program that every match contains, or null
  int32_t must_len;
  unsigned char program[1]; // RE_MAGIC, then the nodes; the block is sized to the program
};

// Offsets into the text; -1 for a group that took no part.
struct RE_MATCH {
  int32_t start;
  int32_t end;
};

// 0 and a new expression in *out, or a negative code with *out untouched and nothing allocated.
// On failure *why, when given, is the text reported (a static string): a caller that keeps its
// own log can name the pattern beside it.
int re_comp_w(regexp** out, const char* pattern, const char** why = nullptr);
// 1 on a match, 0 on none, negative on error. With matches, its first nmatch pairs are filled
// (groups past the expression's own stay -1).
int regexec(const regexp* re, const char* text, int nmatch = 0, RE_MATCH* matches = nullptr);
// group_count, or -1 for a null or corrupted expression.
int re_nsubexp(const regexp* re);

// Substitution templates: & is the whole match, \0 to \9 a group, \\ and \& those characters;
// every other character (other backslashes included) is copied.
//
// Matches text and puts the substituted text in a new heap block (free it) in *out: 1, 0 on no
// match, negative on error; *out is null unless 1 is returned.
int regsub(const regexp* re, const char* text, const char* templ, char** out);
// Matches text filling RE_SUB_PAIRS pairs of matches (may be null); on a match the bytes the
// substituted text needs, terminator included; 0 on no match; negative on error.
int regsub_size(const regexp* re, const char* text, const char* templ, RE_MATCH* matches);
// Writes the substituted text for an earlier match (RE_SUB_PAIRS pairs) into dest of dest_size
// bytes: 1; negative when it does not fit (-1) or a group lies past the text's end (-99).
int regsub_into(const char* text, const char* templ, const RE_MATCH* matches, char* dest,
                size_t dest_size);

// Puts the text of a code into buf, cut to len - 1 characters; returns the full text's length.
int re_error_text(int code, char* buf, size_t len);
void re_free_w(regexp* re);
