// The matcher: cheap pre-checks, then a recursive backtracking run of the program at each
// candidate position. Recursion happens only where a later failure must undo a choice
// (alternatives, repetitions, recorded groups) and its depth is bounded, as is the total work
// of one call, so neither a long text nor a pathological pattern exhausts the stack or runs on.
#include "regex/regexp.h"
#include "regex/regexp_node.h"

#include <cctype>
#include <climits>
#include <cstring>

namespace {

using namespace re_node;

// State of one regexec call, passed down through the recursion. steps_left is set once per call
// and shared by the attempts at all start positions, while attempt() resets depth.
struct Matcher {
  const char* text;
  RE_MATCH* pairs;
  int npairs;
  int depth;
  long long steps_left;
  const char* end;  // where OP_END was reached
};

// Takes unsigned char because isalnum is undefined for negative values, which plain char gives for
// bytes above 127 on many platforms.
bool is_word(unsigned char c) { return isalnum(c) || c == '_'; }

// The low seven bits of index choose the class and bit 0x80 asks for its complement, so index 0x84
// accepts what is not a digit. An unknown class accepts nothing, with or without the complement
// bit.
bool in_class(int index, unsigned char c) {
  bool in;
  switch (index & 0x7f) {
    case 0: in = isalnum(c); break;
    case 1: in = isalpha(c); break;
    case 2: in = c == ' ' || c == '\t'; break;
    case 3: in = iscntrl(c); break;
    case 4: in = isdigit(c); break;
    case 5: in = isgraph(c); break;
    case 6: in = islower(c); break;
    case 7: in = isprint(c); break;
    case 8: in = ispunct(c); break;
    case 9: in = isspace(c); break;
    case 10: in = isupper(c); break;
    case 11: in = isxdigit(c); break;
    case 12: in = is_word(c); break;
    default: return false;
  }
  return (index & 0x80) ? !in : in;
}

// Whether the single-character node n accepts c (never the terminator).
bool single_matches(const unsigned char* n, unsigned char c) {
  // strchr also finds the terminator of list, so without this test the end of the text would pass
  // as a member of a set, and repetitions could run past it.
  if (c == 0) return false;
  const char* list = (const char*)operand(n);
  switch (op(n)) {
    case OP_ANY_CHAR: return true;
    case OP_LITERAL: return (unsigned char)list[0] == c;
    case OP_IN_SET: return strchr(list, c) != nullptr;
    case OP_NOT_IN_SET: return strchr(list, c) == nullptr;
    case OP_CHAR_CLASS: return in_class(*operand(n), c);
    default: return false;
  }
}

bool is_single(const unsigned char* n) {
  switch (op(n)) {
    case OP_ANY_CHAR: case OP_IN_SET: case OP_NOT_IN_SET: case OP_CHAR_CLASS: return true;
    // A literal counts as single only with exactly one byte. A longer one would be judged by its
    // first byte alone in single_matches.
    case OP_LITERAL: return operand(n)[0] != 0 && operand(n)[1] == 0;
    default: return false;
  }
}

// How many times in a row the single-character node n matches from pos.
size_t count_run(const unsigned char* n, const char* pos) {
  if (!is_single(n)) {
    report("internal error: bad call of regrepeat");
    return 0;
  }
  // This node accepts all bytes but the terminator, so the run is the rest of the text.
  if (op(n) == OP_ANY_CHAR) return strlen(pos);
  size_t k = 0;
  while (single_matches(n, (unsigned char)pos[k])) k++;
  return k;
}

int too_much(const char* message) {
  report(message);
  return RE_ERR_TOO_BIG;
}

int run(Matcher* m, const unsigned char* n, const char* pos);

// Each choice that may have to be undone goes through here. depth is restored on errors as well as
// on success, so it equals the number of run_nested calls now active.
int run_nested(Matcher* m, const unsigned char* n, const char* pos) {
  if (m->depth >= RE_MAX_DEPTH) return too_much("match nesting too deep");
  m->depth++;
  int r = run(m, n, pos);
  m->depth--;
  return r;
}

int group_number(const unsigned char* n, int base) {
  // The opcode itself carries small group numbers as an offset from base. An opcode equal to base
  // means that the number is in the operand byte, which reaches up to 255.
  return op(n) == base ? *operand(n) : op(n) - base;
}

// Greedy repetition: takes the longest run first, then gives back one character at a time until
// the rest of the program matches.
int run_repeat(Matcher* m, const unsigned char* n, const char* pos) {
  size_t min = op(n) == OP_REPEAT1 ? 1 : 0;
  size_t count = count_run(operand(n), pos);
  // The scan is paid for by its length, so long runs rescanned from many places use up the work
  // limit too.
  m->steps_left -= (long long)count;
  if (m->steps_left < 0) return too_much("match too complex");
  const unsigned char* rest = next(n);
  // If a literal follows, only places where its first byte stands are worth a nested run. For a*b
  // on "aab" the count is 2, and k = 2 is tried at once because pos[2] is 'b'.
  int want = rest && op(rest) == OP_LITERAL ? (unsigned char)*operand(rest) : -1;
  // k goes from count down to min inclusive. With count 0 and min 1 the body is not entered and
  // the result is 0.
  for (size_t k = count + 1; k-- > min;) {
    if (want >= 0 && (unsigned char)pos[k] != want) continue;
    int r = run_nested(m, rest, pos + k);
    // Error codes are nonzero too, so they end the search like a match does instead of leading to
    // another try.
    if (r) return r;
  }
  return 0;
}

// Tries the alternatives in pattern order, not by length. A nested run goes on to OP_END, so an
// alternative counts as successful only if everything after it matches as well.
int run_alternatives(Matcher* m, const unsigned char* n, const char* pos) {
  for (; n && op(n) == OP_ALTERNATIVE; n = next(n)) {
    int r = run_nested(m, operand(n), pos);
    if (r) return r;
  }
  return 0;
}

// Runs the program from n at pos: 1 when OP_END is reached (m->end set), 0, or an error code.
int run(Matcher* m, const unsigned char* n, const char* pos) {
  while (n) {
    if (--m->steps_left < 0) return too_much("match too complex");
    const unsigned char* after = next(n);
    int code = op(n);
    switch (code) {
      case OP_END: m->end = pos; return 1;
      // Compares with the start of the whole text, not of this attempt, so a later start position
      // cannot satisfy it.
      case OP_LINE_START: if (pos != m->text) return 0; break;
      case OP_LINE_END: if (*pos) return 0; break;
      case OP_ANY_CHAR: case OP_IN_SET: case OP_NOT_IN_SET: case OP_CHAR_CLASS:
        if (!single_matches(n, (unsigned char)*pos)) return 0;
        pos++;
        break;
      case OP_LITERAL: {
        const char* lit = (const char*)operand(n);
        // Comparing one byte first spares most failing places the strlen. The strncmp below stops
        // at the end of the text, so a literal longer than what is left just fails.
        if (*lit != *pos) return 0;
        size_t len = strlen(lit);
        if (strncmp(lit, pos, len) != 0) return 0;
        pos += len;
        break;
      }
      case OP_WORD_START:
        // The character before pos may lie before the start of this attempt; only at the start of
        // the text is there none to look at.
        if (!is_word((unsigned char)*pos) || (pos > m->text && is_word((unsigned char)pos[-1]))) return 0;
        break;
      case OP_WORD_END: if (is_word((unsigned char)*pos)) return 0; break;
      case OP_ALTERNATIVE:
        // Only a real choice needs recursion. A lone alternative is followed by this same loop
        // through its operand.
        if (after && op(after) == OP_ALTERNATIVE) return run_alternatives(m, n, pos);
        after = operand(n);
        break;
      case OP_REPEAT0: case OP_REPEAT1: return run_repeat(m, n, pos);
      case OP_LOOP_BACK: case OP_EMPTY: break;
      default: {
        bool open = code >= OP_GROUP_OPEN && code <= OP_GROUP_OPEN + 9;
        bool close = code >= OP_GROUP_CLOSE && code <= OP_GROUP_CLOSE + 9;
        if (!open && !close) {
          report("regexp corruption");
          return RE_ERR_INTERNAL;
        }
        int g = group_number(n, open ? OP_GROUP_OPEN : OP_GROUP_CLOSE);
        if (g >= m->npairs) break;  // not recorded: no need to wait for the outcome
        int r = run_nested(m, after, pos);
        int32_t* slot = open ? &m->pairs[g].start : &m->pairs[g].end;
        // Slots are filled while the recursion unwinds, so the last repetition writes first and
        // earlier ones find the slot taken. For (a|b)+c on "xxabac", group 1 ends as 4..5, the
        // second 'a'.
        if (r == 1 && *slot == -1) *slot = (int32_t)(pos - m->text);
        return r;
      }
    }
    n = after;
  }
  report("corrupted pointers");
  return RE_ERR_INTERNAL;
}

// One run of the program with the match starting exactly at pos. The first program byte is the
// magic number, so the nodes start at program + 1.
int attempt(Matcher* m, const regexp* re, const char* pos) {
  int used = m->npairs < re->group_count ? m->npairs : re->group_count;
  for (int i = 0; i < used; i++) m->pairs[i] = RE_MATCH{-1, -1};
  m->depth = 0;
  int r = run(m, re->program + 1, pos);
  if (r == 1 && m->npairs > 0) {
    m->pairs[0] = RE_MATCH{(int32_t)(pos - m->text), (int32_t)(m->end - m->text)};
  }
  return r;
}

}  // namespace

int regexec(const regexp* re, const char* text, int nmatch, RE_MATCH* matches) {
  if (!re || !text) {
    report("NULL argument to regexec");
    return RE_ERR_ARGUMENT;
  }
  if (!intact(re)) {
    report("corrupted regexp");
    return RE_ERR_ARGUMENT;
  }
  if (nmatch < 0) {
    report("negative match count to regexec");
    return RE_ERR_ARGUMENT;
  }
  if (re->must_text && !strstr(text, re->must_text)) return 0;
  size_t len = strlen(text);
  // Spans are stored as int32_t offsets, so each position up to and including the terminator must
  // fit.
  if (len >= (size_t)INT32_MAX) {
    report("text too long for regexec");
    return RE_ERR_ARGUMENT;
  }
  Matcher m{};
  m.text = text;
  m.pairs = matches;
  m.npairs = matches ? nmatch : 0;
  // The limit grows linearly with the text, so long texts get more steps but backtracking cannot
  // grow exponentially.
  m.steps_left = RE_STEP_BASE + (long long)RE_STEPS_PER_CHAR * (long long)len;
  for (int i = 0; i < m.npairs; i++) m.pairs[i] = RE_MATCH{-1, -1};
  if (re->anchored) return attempt(&m, re, text);
  if (re->first_char) {
    // An attempt can only succeed where first_char stands.
    for (const char* p = strchr(text, re->first_char); p; p = strchr(p + 1, re->first_char)) {
      int r = attempt(&m, re, p);
      if (r) return r;
    }
    return 0;
  }
  // The terminator's position is tried too, since a pattern such as b?$ can match empty there. The
  // loop ends after that attempt.
  for (const char* p = text;; p++) {
    int r = attempt(&m, re, p);
    if (r || *p == 0) return r;
  }
}
