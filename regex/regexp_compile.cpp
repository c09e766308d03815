// The compiler: recursive descent run twice over the pattern, first only counting the program's
// bytes, then emitting them into a block of exactly that size.
#include "regex/regexp.h"
#include "regex/regexp_node.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace re_node;

// What a parsed piece can do; the checks on quantifiers and the optimisation facts rely on them.
enum { HAS_WIDTH = 1, SIMPLE = 2, STARTS_VARIABLE = 4 };

const char SPECIALS[] = "^$.[()|?+*\\";
// A letter's position is the class index that goes into the operand byte: d gives 4, w gives 12.
// The complement string must keep the same order, since \W is stored as 12 | 0x80 = 140.
const char CLASS_LETTERS[] = "mabcdglpnsuxw";
const char COMPLEMENT_LETTERS[] = "MABCDGLPNSUXW";
constexpr int COMPLEMENT = 0x80;

struct Compiler {
  const char* parse;
  int groups;
  unsigned char* code;  // null while sizing
  long long size;       // bytes emitted, or counted while sizing
  long long capacity;
  int error;
  const char* message;  // the first failure's text
};

bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

int fail(Compiler* c, int code, const char* message) {
  if (c->error == 0) {
    c->error = code;
    c->message = message;
    report(message);
  }
  return -1;
}

// Without a block the byte is still counted, which is how the sizing pass measures the program. On
// overflow nothing is stored or counted.
void put(Compiler* c, unsigned char byte) {
  if (c->code) {
    if (c->size >= c->capacity) {
      fail(c, RE_ERR_INTERNAL, "internal error: program overflow");
      return;
    }
    c->code[c->size] = byte;
  }
  c->size++;
}

int node(Compiler* c, int opcode) {
  int at = (int)c->size;
  put(c, (unsigned char)opcode);
  put(c, 0);
  put(c, 0);
  return at;
}

// Puts a bare node in front of the code that starts at `at` (the operand it will govern).
int insert(Compiler* c, int opcode, int at) {
  if (c->code) {
    if (c->size + HEADER > c->capacity) return fail(c, RE_ERR_INTERNAL, "internal error: program overflow");
    // Links are relative distances, so nodes that move together keep valid links among themselves.
    // Nothing before at may link past it yet: parse_alternative links the preceding piece after
    // parse_piece has returned.
    memmove(c->code + at + HEADER, c->code + at, (size_t)(c->size - at));
    c->code[at] = (unsigned char)opcode;
    c->code[at + 1] = 0;
    c->code[at + 2] = 0;
  }
  c->size += HEADER;
  return at;
}

int next_of(const Compiler* c, int at) {
  const unsigned char* n = next(c->code + at);
  return n ? (int)(n - c->code) : -1;
}

// Links the last node of the chain starting at p to target.
void tail(Compiler* c, int p, int target) {
  if (!c->code || c->error) return;
  int scan = p;
  for (long long steps = 0;; steps++) {
    // A node takes at least one byte, so a chain with more steps than the capacity must be running
    // in a circle.
    if (steps > c->capacity) {
      fail(c, RE_ERR_INTERNAL, "internal error: looping node chain");
      return;
    }
    int n = next_of(c, scan);
    if (n < 0) break;
    scan = n;
  }
  // The stored distance is positive in both directions, with OP_LOOP_BACK measured backwards. 0 is
  // refused because a zero link means there is no next node.
  int distance = c->code[scan] == OP_LOOP_BACK ? scan - target : target - scan;
  if (distance <= 0 || distance > 0x7fff) {
    fail(c, RE_ERR_INTERNAL, "internal error: link out of range");
    return;
  }
  c->code[scan + 1] = (unsigned char)((distance >> 8) & 0x7f);
  c->code[scan + 2] = (unsigned char)(distance & 0xff);
}

// Links the end of an alternative's operand to target.
void operand_tail(Compiler* c, int p, int target) {
  if (!c->code || c->error || c->code[p] != OP_ALTERNATIVE) return;
  tail(c, p + HEADER, target);
}

int group_node(Compiler* c, int base, int group) {
  if (group <= 9) return node(c, base + group);
  int at = node(c, base);
  put(c, (unsigned char)group);
  return at;
}

int parse_expression(Compiler* c, bool in_group, int* flags);

int parse_set(Compiler* c, int* flags) {
  int opcode = OP_IN_SET;
  if (*c->parse == '^') {
    opcode = OP_NOT_IN_SET;
    c->parse++;
  }
  int at = node(c, opcode);
  // A ] or - at the first position is a member; a - before the closing ] is one too.
  for (bool first = true; *c->parse && (first || *c->parse != ']'); first = false) {
    unsigned char low = (unsigned char)*c->parse++;
    // A range needs a character after the - that is neither ] nor the end. In "[a-" this test
    // fails, so a and - become members and the missing ] is reported below.
    if (c->parse[0] == '-' && c->parse[1] != ']' && c->parse[1] != '\0') {
      unsigned char high = (unsigned char)c->parse[1];
      if (high < low) return fail(c, RE_ERR_RANGE, "invalid [] range");
      // A range is spelled out in the program: x-z emits 3 bytes. The counter is an int because an
      // unsigned char could not pass a high of 255, and the loop would not end.
      for (int ch = low; ch <= high; ch++) put(c, (unsigned char)ch);
      c->parse += 2;
    } else {
      put(c, low);
    }
  }
  if (*c->parse != ']') return fail(c, RE_ERR_BRACKET, "unmatched []");
  c->parse++;
  put(c, 0);
  *flags = HAS_WIDTH | SIMPLE;
  return at;
}

int parse_escape(Compiler* c, int* flags) {
  char ch = *c->parse;
  // Must come before strchr, which would find a NUL at the end of either letter string and take it
  // for a class.
  if (ch == '\0') return fail(c, RE_ERR_ESCAPE, "trailing \\");
  c->parse++;
  const char* lower = strchr(CLASS_LETTERS, ch);
  const char* upper = strchr(COMPLEMENT_LETTERS, ch);
  if (lower || upper) {
    int index = lower ? (int)(lower - CLASS_LETTERS) : (int)(upper - COMPLEMENT_LETTERS) | COMPLEMENT;
    int at = node(c, OP_CHAR_CLASS);
    put(c, (unsigned char)index);
    *flags = HAS_WIDTH | SIMPLE;
    return at;
  }
  if (ch == '<' || ch == '>') {
    *flags = 0;
    return node(c, ch == '<' ? OP_WORD_START : OP_WORD_END);
  }
  int at = node(c, OP_LITERAL);
  put(c, (unsigned char)ch);
  put(c, 0);
  *flags = HAS_WIDTH | SIMPLE;
  return at;
}

// A run of ordinary characters; before a quantifier the last one is left to stand alone.
int parse_literal(Compiler* c, int* flags) {
  size_t len = strcspn(c->parse, SPECIALS);
  if (len == 0) return fail(c, RE_ERR_INTERNAL, "internal error: strcspn 0");
  // In "abc*" the run is cut to "ab" and the next call yields "c", so the star governs that one
  // character. A run of one stays whole.
  if (len > 1 && is_quantifier(c->parse[len])) len--;
  int at = node(c, OP_LITERAL);
  for (size_t i = 0; i < len; i++) put(c, (unsigned char)c->parse[i]);
  put(c, 0);
  c->parse += len;
  *flags = len == 1 ? HAS_WIDTH | SIMPLE : HAS_WIDTH;
  return at;
}

int parse_atom(Compiler* c, int* flags) {
  *flags = 0;
  char ch = *c->parse;
  if (ch == '\0' || ch == '|' || ch == ')') {
    return fail(c, RE_ERR_INTERNAL, "internal error: \\0|) unexpected");
  }
  if (is_quantifier(ch)) return fail(c, RE_ERR_QUANTIFIER, "?+* follows nothing");
  switch (ch) {
    case '^': c->parse++; return node(c, OP_LINE_START);
    case '$': c->parse++; return node(c, OP_LINE_END);
    case '.':
      c->parse++;
      *flags = HAS_WIDTH | SIMPLE;
      return node(c, OP_ANY_CHAR);
    case '[': c->parse++; return parse_set(c, flags);
    case '\\': c->parse++; return parse_escape(c, flags);
    case '(': {
      c->parse++;
      int inner;
      // A group loses SIMPLE even around one character, because a repeat node governs a single
      // node and a group is a chain of several. So (x)* goes to build_star while x* does not.
      int at = parse_expression(c, true, &inner);
      *flags = inner & (HAS_WIDTH | STARTS_VARIABLE);
      return at;
    }
    default: return parse_literal(c, flags);
  }
}

// x* on a complex atom: x: ALT(atom, LOOP_BACK to x) then ALT(EMPTY).
void build_star(Compiler* c, int at) {
  // For the pattern (x)* this node lands at offset 4 and pushes the group to 7. The loop node then
  // goes to 21 and links back 17 bytes to 4; the second alternative is at 24 and its operand,
  // EMPTY, at 27.
  insert(c, OP_ALTERNATIVE, at);
  // This hangs the loop node on the atom's end. It is then the last node of that chain, so the
  // next call sets its backward link; in the other order the atom's own end would be asked to link
  // backwards and fail.
  operand_tail(c, at, node(c, OP_LOOP_BACK));
  operand_tail(c, at, at);
  tail(c, at, node(c, OP_ALTERNATIVE));
  tail(c, at, node(c, OP_EMPTY));
}

// x+ on a complex atom: atom, then ALT(LOOP_BACK to atom) and ALT(EMPTY).
void build_plus(Compiler* c, int at) {
  // The atom stays in front, so it is matched once before the choice to loop. The loop node is
  // emitted right behind this alternative and is its operand by position.
  int loop = node(c, OP_ALTERNATIVE);
  tail(c, at, loop);
  tail(c, node(c, OP_LOOP_BACK), at);
  tail(c, loop, node(c, OP_ALTERNATIVE));
  tail(c, at, node(c, OP_EMPTY));
}

// x?: ALT(atom) then ALT(EMPTY), both ending at that EMPTY.
void build_optional(Compiler* c, int at) {
  insert(c, OP_ALTERNATIVE, at);
  tail(c, at, node(c, OP_ALTERNATIVE));
  int empty = node(c, OP_EMPTY);
  tail(c, at, empty);
  operand_tail(c, at, empty);
}

int parse_piece(Compiler* c, int* flags) {
  int atom_flags;
  int at = parse_atom(c, &atom_flags);
  if (at < 0) return -1;
  char q = *c->parse;
  if (!is_quantifier(q)) {
    *flags = atom_flags;
    return at;
  }
  // An operand that can match nothing would let the loop go round without advancing, so (a*)* is
  // refused. A ? tries its operand at most once and needs no such check.
  if (q != '?' && !(atom_flags & HAS_WIDTH)) return fail(c, RE_ERR_QUANTIFIER, "*+ operand could be empty");
  *flags = q == '+' ? (HAS_WIDTH | STARTS_VARIABLE) : STARTS_VARIABLE;
  if (q == '*' && (atom_flags & SIMPLE)) {
    insert(c, OP_REPEAT0, at);
  } else if (q == '+' && (atom_flags & SIMPLE)) {
    insert(c, OP_REPEAT1, at);
  } else if (q == '*') {
    build_star(c, at);
  } else if (q == '+') {
    build_plus(c, at);
  } else {
    build_optional(c, at);
  }
  c->parse++;
  if (is_quantifier(*c->parse)) return fail(c, RE_ERR_QUANTIFIER, "nested *?+");
  return c->error ? -1 : at;
}

int parse_alternative(Compiler* c, int* flags) {
  *flags = 0;
  int at = node(c, OP_ALTERNATIVE);
  int last = -1;
  while (*c->parse && *c->parse != '|' && *c->parse != ')') {
    int piece_flags;
    int piece = parse_piece(c, &piece_flags);
    if (piece < 0) return -1;
    *flags |= piece_flags & HAS_WIDTH;
    // A variable start counts for the first piece alone, while one piece with width gives width to
    // the whole alternative: ab? has width and a fixed start.
    if (last < 0) {
      *flags |= piece_flags & STARTS_VARIABLE;
    } else {
      tail(c, last, piece);
    }
    last = piece;
  }
  // An empty alternative, as in (a|), still needs a node here, since an operand is found by its
  // position.
  if (last < 0) node(c, OP_EMPTY);
  return at;
}

// Chains the group's opening node, the alternatives and the ender, and returns the first node's
// offset. Width survives if every alternative has it; a variable start is set if one alternative
// has it.
int parse_expression(Compiler* c, bool in_group, int* flags) {
  *flags = HAS_WIDTH;
  int first = -1;
  int group = 0;
  if (in_group) {
    if (c->groups >= RE_MAX_GROUPS) return fail(c, RE_ERR_INTERNAL, "Too many ()");
    group = ++c->groups;
    first = group_node(c, OP_GROUP_OPEN, group);
  }
  for (bool more = true; more;) {
    int alt_flags;
    int alt = parse_alternative(c, &alt_flags);
    if (alt < 0) return -1;
    if (first < 0) {
      first = alt;
    } else {
      tail(c, first, alt);
    }
    if (!(alt_flags & HAS_WIDTH)) *flags &= ~HAS_WIDTH;
    *flags |= alt_flags & STARTS_VARIABLE;
    more = *c->parse == '|';
    if (more) c->parse++;
  }
  int ender = in_group ? group_node(c, OP_GROUP_CLOSE, group) : node(c, OP_END);
  tail(c, first, ender);
  // The chain must already reach the ender, because this loop walks it to find the alternatives.
  for (int n = first; c->code && !c->error && n >= 0; n = next_of(c, n)) operand_tail(c, n, ender);
  if (in_group) {
    if (*c->parse != ')') return fail(c, RE_ERR_PAREN, "unterminated ()");
    c->parse++;
  } else if (*c->parse == ')') {
    return fail(c, RE_ERR_PAREN, "unmatched ()");
  } else if (*c->parse) {
    return fail(c, RE_ERR_INTERNAL, "internal error: junk on end");
  }
  return c->error ? -1 : first;
}

// Runs one pass; code null counts only.
int compile_pass(Compiler* c, const char* pattern, unsigned char* code, long long capacity, int* flags) {
  *c = Compiler{};
  // The state is cleared first so that both passes number groups from 1; a group past 9 takes
  // larger nodes, and the sizes would differ otherwise.
  c->parse = pattern;
  c->code = code;
  c->capacity = capacity;
  put(c, RE_MAGIC);
  if (parse_expression(c, false, flags) < 0 && c->error == 0) fail(c, RE_ERR_INTERNAL, "internal error!");
  return c->error;
}

// The facts regexec checks before backtracking, taken from a single top-level alternative.
void set_facts(regexp* re, int flags) {
  const unsigned char* top = re->program + 1;
  const unsigned char* after = next(top);
  // With a second alternative, that node would stand here instead of OP_END, and neither branch's
  // facts hold for the whole pattern, as in ^a|b.
  if (!after || op(after) != OP_END) return;
  const unsigned char* first = operand(top);
  // A quantified literal sits inside a repeat or alternative node, so one found here is required:
  // ab?c gives a, x* gives nothing.
  if (op(first) == OP_LITERAL) re->first_char = (char)*operand(first);
  if (op(first) == OP_LINE_START) re->anchored = 1;
  if (!(flags & STARTS_VARIABLE)) return;
  size_t longest = 0;
  // Following next skips operands, so literals inside groups, repeats and optional parts are left
  // out.
  for (const unsigned char* n = first; n; n = next(n)) {
    if (op(n) != OP_LITERAL) continue;
    const char* text = (const char*)operand(n);
    size_t len = strlen(text);
    if (len >= longest) {
      longest = len;
      re->must_text = text;
      re->must_len = (int32_t)len;
    }
  }
}

// A failure of its own: reported, and its text kept for the caller.
int refuse(const char** why, int code, const char* message) {
  report(message);
  if (why) *why = message;
  return code;
}

}  // namespace

int re_comp_w(regexp** out, const char* pattern, const char** why) {
  if (!out) return refuse(why, RE_ERR_ARGUMENT, "Invalid out regexp pointer");
  if (!pattern) return refuse(why, RE_ERR_ARGUMENT, "Invalid expression");
  Compiler c;
  int flags;
  int rc = compile_pass(&c, pattern, nullptr, 0, &flags);
  if (rc) {
    if (why) *why = c.message;
    return rc;
  }
  if (c.size > RE_MAX_PROGRAM) return refuse(why, RE_ERR_TOO_BIG, "regexp too big");
  long long size = c.size;
  regexp* re = (regexp*)malloc(offsetof(regexp, program) + (size_t)size);
  if (!re) return refuse(why, RE_ERR_MEMORY, "out of space");
  memset(re, 0, offsetof(regexp, program));
  rc = compile_pass(&c, pattern, re->program, size, &flags);
  if (rc == 0 && c.size != size) {
    fail(&c, RE_ERR_INTERNAL, "internal error: program size changed");
    rc = c.error;
  }
  if (rc) {
    free(re);
    if (why) *why = c.message;
    return rc;
  }
  re->group_count = c.groups + 1;
  set_facts(re, flags);
  *out = re;
  return RE_OK;
}

int re_nsubexp(const regexp* re) {
  if (!re) {
    report("NULL argument to re_nsubexp");
    return -1;
  }
  if (!intact(re)) {
    report("corrupted regexp");
    return -1;
  }
  return re->group_count;
}

// The nodes and must_text lie in the same block, so one free releases everything, and null is
// accepted.
void re_free_w(regexp* re) { free(re); }

namespace re_node {
void report(const char* message) { fprintf(stderr, "REGEXP ERROR: %s\n", message); }
}  // namespace re_node
