/*
 * Scans a job file once from left to right and records findings and output patterns in a JOB_LINT.
 * run() cuts the text into character data, comments, CDATA, declarations and tags; start and end
 * tags push and pop FRAMEs on a stack whose bottom frame is the document. The rules table, looked
 * up by parent and element name, gives a frame its kind. Values are judged when an element closes,
 * since its text is complete only then, so findings are not sorted by line. The quiet and broken
 * flags hold back follow-on messages.
 */
#include "client_sim/job_lint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "client_sim/slot_hazards.h"
#include "util/xml_escape.h"

namespace {

// K_DOC is the level outside the root element. It and K_UNKNOWN count neither as leaf nor as
// structure, so a new kind must be added to is_leaf or is_structure to get their checks.
enum KIND { K_DOC, K_UNKNOWN, K_JOB, K_TASK, K_UNZIP, K_ZIP, K_TEXT, K_NUMBER, K_BOOL, K_PATTERN };

struct RULE {
  const char* parent;
  const char* name;
  KIND kind;
  bool repeatable;
  const char* when_ignored;  // what the task keeps when the wrapper does not read the value
};

// The key is parent plus name: zipfilename may repeat in unzip_input but not in zip_output. Order
// matters to hint(), which takes the first entry when several match equally well. The last column
// is read for K_NUMBER and K_BOOL, so rows of those kinds need it filled in.
const RULE rules[] = {
    {"", "job_desc", K_JOB, false, ""},
    {"job_desc", "task", K_TASK, true, ""},
    {"job_desc", "unzip_input", K_UNZIP, true, ""},
    {"job_desc", "zip_output", K_ZIP, true, ""},
    {"task", "application", K_TEXT, false, ""},
    {"task", "exec_dir", K_TEXT, false, ""},
    {"task", "setenv", K_TEXT, true, ""},
    {"task", "stdin_filename", K_TEXT, false, ""},
    {"task", "stdout_filename", K_TEXT, false, ""},
    {"task", "stderr_filename", K_TEXT, false, ""},
    {"task", "command_line", K_TEXT, false, ""},
    {"task", "checkpoint_filename", K_TEXT, false, ""},
    {"task", "fraction_done_filename", K_TEXT, false, ""},
    {"task", "weight", K_NUMBER, false, "the weight stays 1"},
    {"task", "time_limit", K_NUMBER, false, "the task has no time limit"},
    {"task", "daemon", K_BOOL, false, "the task is not a daemon"},
    {"task", "multi_process", K_BOOL, false, "multi_process stays off"},
    {"task", "append_cmdline_args", K_BOOL, false, "append_cmdline_args stays off"},
    {"unzip_input", "zipfilename", K_TEXT, true, ""},
    {"zip_output", "zipfilename", K_TEXT, false, ""},
    {"zip_output", "filename", K_PATTERN, true, ""},
};

const size_t MAX_PATTERN = 255;  // the wrapper reads a pattern into 256 bytes

const RULE* find_rule(const std::string& parent, const std::string& name) {
  for (const RULE& r : rules) {
    if (parent == r.parent && name == r.name) return &r;
  }
  return nullptr;
}

bool is_leaf(KIND k) { return k == K_TEXT || k == K_NUMBER || k == K_BOOL || k == K_PATTERN; }
bool is_structure(KIND k) { return k == K_JOB || k == K_TASK || k == K_UNZIP || k == K_ZIP; }

// One open element, or the document at the bottom of the stack. rule stays null for the document,
// the root, and unknown or quiet elements; number() and boolean() may use it because their kinds
// are assigned together with a rule.
struct FRAME {
  std::string name;
  int line = 0;
  KIND kind = K_DOC;
  const RULE* rule = nullptr;
  std::string parent;        // the name of the element it is in
  std::string text;          // its text (and, inside an unknown element, that of its children)
  bool has_elements = false;
  bool quiet = false;        // inside something already reported: no findings of its own
  bool broken = false;       // the wrapper does not read its value
  std::map<std::string, int> seen;  // children that may appear once: first line
};

// unescape_xml_text rewrites a terminated buffer in place, hence the copy and the added zero,
// which also gives an empty string a valid buffer.
std::string decoded(const std::string& raw) {
  std::vector<char> buf(raw.begin(), raw.end());
  buf.push_back(0);
  unescape_xml_text(buf.data());
  return buf.data();
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// For a message: white space collapsed, cut to 60 characters.
std::string shown(const std::string& raw) {
  std::string in = decoded(raw), out;
  for (char c : in) {
    bool white = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (white && (out.empty() || out.back() == ' ')) continue;
    out += white ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // 57 characters plus the three dots make exactly 60.
  if (out.size() > 60) out = out.substr(0, 57) + "...";
  return out;
}

// Edit distance (insert, delete, replace) with a single row of the table. diag keeps the value up
// and to the left, which the row has already overwritten. From "comand_line" to "command_line" is
// one insertion, so 1.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1])});
      diag = up;
    }
  }
  return row[b.size()];
}

// Where a misplaced or misspelt element belongs.
std::string hint(const std::string& parent, const std::string& name) {
  // An exact name under another parent wins over a similar name under this one.
  for (const RULE& r : rules) {
    if (name == r.name && parent != r.parent) return std::string(" (<") + name + "> belongs inside <" + r.parent + ">)";
  }
  const char* best = nullptr;
  // Starting at 3 allows at most two edits, and the test below wants three letters of the name for
  // each edit. "tsk" is 1 away from "task" and 1 * 3 <= 3, so it is suggested; a two-letter name
  // never gets a suggestion.
  size_t best_d = 3;
  for (const RULE& r : rules) {
    if (parent != r.parent) continue;
    size_t d = distance(name, r.name);
    if (d < best_d && d * 3 <= name.size()) {
      best = r.name;
      best_d = d;
    }
  }
  return best ? std::string(" (did you mean <") + best + ">?)" : std::string();
}

class LINTER {
 public:
  // The default frame has kind K_DOC and an empty name. It is never popped, so stack_.back() is
  // valid throughout and a stack of size 1 means that no element is open. The members are not
  // reset, so one LINTER serves one run.
  explicit LINTER(JOB_LINT& out) : out_(out) { stack_.push_back(FRAME()); }

  void run(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] != '<') {
        size_t end = s.find('<', i);
        if (end == std::string::npos) end = s.size();
        text(s.substr(i, end - i), line_);
        advance(s, i, end);
        continue;
      }
      // The longer openings are tested first, because a comment and a CDATA section also begin
      // with "<!". An unclosed one returns without finish(), so the elements still open add no
      // findings of their own; an unclosed tag breaks out of the loop and does reach finish().
      if (s.compare(i, 4, "<!--") == 0) {
        if (!skip_to(s, i, "-->")) return add(line_, "a comment is never closed: the wrapper reads to the end of the file and refuses the job");
      } else if (s.compare(i, 9, "<![CDATA[") == 0) {
        size_t end = s.find("]]>", i);
        int at = line_;
        if (end == std::string::npos) return add(at, "a CDATA section is never closed: the wrapper refuses the job");
        cdata(s.substr(i + 9, end - i - 9));
        advance(s, i, end + 3);
      } else if (s.compare(i, 2, "<?") == 0) {
        if (!skip_to(s, i, "?>")) return add(line_, "a declaration is never closed");
      } else if (s.compare(i, 2, "<!") == 0) {
        if (!skip_to(s, i, ">")) return add(line_, "a declaration is never closed");
      } else {
        size_t end = s.find('>', i);
        int at = line_;
        if (end == std::string::npos) {
          add(at, "a tag is never closed (no '>'): the wrapper refuses the job");
          break;
        }
        // Handled before advance(), with the line saved in at, so a tag that spans lines is
        // reported where it begins.
        tag(s.substr(i + 1, end - i - 1), at);
        advance(s, i, end + 1);
      }
    }
    finish();
  }

 private:
  JOB_LINT& out_;
  std::vector<FRAME> stack_;
  int line_ = 1;
  bool root_seen_ = false, root_closed_ = false, after_root_said_ = false;

  void add(int line, const std::string& text) { out_.findings.push_back(LINT_FINDING{line, text}); }

  // Moves i and counts the newlines passed. Moving i by any other means would put later line
  // numbers off.
  void advance(const std::string& s, size_t& i, size_t to) {
    for (; i < to && i < s.size(); i++) line_ += s[i] == '\n';
  }
  // On failure i and line_ stay as they were, so the caller's message names the line of the
  // opening.
  bool skip_to(const std::string& s, size_t& i, const char* end) {
    size_t at = s.find(end, i);
    if (at == std::string::npos) return false;
    advance(s, i, at + strlen(end));
    return true;
  }

  void text(const std::string& t, int line) {
    FRAME& top = stack_.back();
    // Gathered even in a quiet frame, since an enclosing unknown element shows it in its message.
    // The quiet test must come before the kind tests, because a quiet frame keeps the default kind
    // K_DOC.
    top.text += t;
    if (top.quiet || trimmed(t).empty()) return;
    if (top.kind == K_DOC && !root_seen_ && t.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      add(line, "a byte-order mark before <job_desc>: the wrapper refuses the job (save the file without it)");
    } else if (top.kind == K_DOC && !root_seen_) {
      add(line, "text \"" + shown(t) + "\" before <job_desc>: the wrapper refuses the job");
    } else if (is_structure(top.kind)) {
      add(line, "text \"" + shown(t) + "\" directly inside <" + top.name +
                    ">: the wrapper reports it as unexpected and goes on");
    }
  }
  void cdata(const std::string& t) { stack_.back().text += t; }

  void tag(const std::string& raw, int line) {
    std::string t = trimmed(raw);
    if (!t.empty() && t[0] == '/') return end_tag(trimmed(t.substr(1)), line);
    bool self_closing = !t.empty() && t.back() == '/';
    if (self_closing) t.pop_back();
    // The name ends at the first white space, so attributes are dropped: "weight a='1'/" gives
    // "weight", self-closing.
    std::string name = t.substr(0, t.find_first_of(" \t\r\n"));
    start_tag(name, line, self_closing);
  }

  void start_tag(const std::string& name, int line, bool self_closing) {
    // p points into stack_, so it must not be used after the push_back at the end, which may move
    // the frames.
    FRAME& p = stack_.back();
    FRAME f;
    f.name = name;
    f.line = line;
    f.parent = p.name;
    p.has_elements = true;
    // One finding covers a whole unknown or quiet subtree: everything below is followed for
    // nesting but not judged.
    if (p.quiet || p.kind == K_UNKNOWN) {
      f.quiet = true;
    } else if (p.kind == K_DOC) {
      if (root_seen_) {
        if (!after_root_said_) add(line, "<" + name + "> after the end of <job_desc>: the wrapper stops reading at </job_desc>");
        after_root_said_ = true;
        f.quiet = true;
      } else if (name != "job_desc") {
        add(line, "the root element is <" + name + ">, not <job_desc>: the wrapper refuses the job");
        root_seen_ = true;
        f.quiet = true;
      } else {
        root_seen_ = true;
        f.kind = K_JOB;
      }
    } else if (is_leaf(p.kind)) {
      add(line, "element <" + name + "> inside <" + p.name + ">, which holds only text: the wrapper does not read this <" + p.name + ">");
      p.broken = true;
      f.quiet = true;
    } else if (const RULE* r = find_rule(p.name, name)) {
      f.kind = r->kind;
      f.rule = r;
      if (!r->repeatable) {
        auto it = p.seen.find(name);
        if (it != p.seen.end()) {
          add(line, "<" + name + "> given again (first on line " + std::to_string(it->second) + "): the later one counts");
        } else {
          p.seen[name] = line;
        }
      }
    } else {
      f.kind = K_UNKNOWN;
    }
    if (self_closing) {
      // A self-closing element is never pushed, so close() finds its parent on top of the stack,
      // just as it does after pop().
      close(f, true);
    } else {
      stack_.push_back(f);
    }
  }

  void end_tag(const std::string& name, int line) {
    if (stack_.size() == 1) {
      if (!root_closed_) add(line, "</" + name + "> closes nothing: no element is open");
      return;
    }
    size_t match = stack_.size();
    // Searches from the innermost element outwards and stops at index 1, leaving out the document.
    // Without a match, match keeps the stack size as its mark for "not found".
    for (size_t k = stack_.size(); k-- > 1;) {
      if (stack_[k].name == name) {
        match = k;
        break;
      }
    }
    if (match == stack_.size()) {
      // Most often a misspelt end tag: taken as the end of the open element.
      FRAME& top = stack_.back();
      std::string why = is_leaf(top.kind) ? ": the wrapper does not read this <" + top.name + ">" : "";
      if (!top.quiet)
        add(line, "</" + name + "> does not match <" + top.name + "> (opened on line " + std::to_string(top.line) + ")" + why);
      top.broken = true;
      pop();
      return;
    }
    // Elements opened inside the matched one end here too, innermost first. Marking them broken
    // keeps close() from judging text that may have run past its intended end.
    while (stack_.size() - 1 > match) {
      FRAME& f = stack_.back();
      if (!f.quiet)
        add(f.line, "<" + f.name + "> is not closed before </" + name + "> on line " + std::to_string(line));
      f.broken = true;
      pop();
    }
    pop();
  }

  void pop() {
    // Copied first, because pop_back destroys the frame and close() needs the parent on top.
    FRAME f = stack_.back();
    stack_.pop_back();
    if (stack_.size() == 1 && f.kind == K_JOB) root_closed_ = true;
    close(f, false);
  }

  void close(FRAME& f, bool self_closing) {
    FRAME& p = stack_.back();
    // Only shown cut short: deep nesting must not copy the same text at every level.
    if ((p.kind == K_UNKNOWN || p.quiet) && p.text.size() < 512) p.text += " " + f.text.substr(0, 512);
    if (f.quiet || f.broken) return;
    switch (f.kind) {
      case K_UNKNOWN: return unknown(f);
      case K_NUMBER: return number(f, self_closing);
      case K_BOOL: return boolean(f, self_closing);
      case K_PATTERN: return pattern(f);
      default: return;
    }
  }

  void unknown(const FRAME& f) {
    std::string held = shown(f.text);
    std::string holding = held.empty() ? ", empty" : ", holding \"" + held + "\"";
    std::string effect = "the wrapper reports it as an unexpected tag and goes on without it";
    add(f.line, "unknown element <" + f.name + "> inside <" + f.parent + ">" + holding + ": " + effect + hint(f.parent, f.name));
  }

  void number(const FRAME& f, bool self_closing) {
    std::string v = trimmed(decoded(f.text));
    if (self_closing) {
      add(f.line, "<" + f.name + "/> is not read: the wrapper wants <" + f.name + ">NUMBER</" + f.name + ">, so " + f.rule->when_ignored);
      return;
    }
    if (f.has_elements) return;
    if (v.empty()) {
      if (f.name == "weight") add(f.line, "an empty <weight></weight> reads as 0: the task counts for nothing in the fraction done");
      return;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would count
    // against a good number. "10s" leaves end at the 's' and "1e999" sets errno; both are
    // reported.
    errno = 0;
    double x = strtod(v.c_str(), &end);
    if (errno || *end) {
      add(f.line, "<" + f.name + "> holds \"" + shown(v) + "\", not a number: the wrapper ignores it, so " + f.rule->when_ignored);
    } else if (f.name == "time_limit" && x < 0) {
      add(f.line, "a negative <time_limit> ends the task at its first poll, counted as completed");
    } else if (f.name == "weight" && x < 0) {
      add(f.line, "a negative <weight> makes the job's fraction done go backwards");
    }
  }

  void boolean(const FRAME& f, bool self_closing) {
    if (self_closing || f.has_elements) return;
    std::string v = trimmed(decoded(f.text));
    char* end = nullptr;
    // Base 0 takes decimal, 0x hexadecimal and octal after a leading 0, so "08" stops at the 8 and
    // is reported. The number itself is not looked at. With empty text end stays null, so
    // v.empty() has to be tested before *end.
    if (!v.empty()) strtol(v.c_str(), &end, 0);
    if (v.empty() || *end) {
      std::string held = v.empty() ? "nothing" : "\"" + shown(v) + "\"";
      add(f.line, "<" + f.name + "> holds " + held + ", not a number: the wrapper ignores it, so " + f.rule->when_ignored +
                      " (write <" + f.name + "/> or <" + f.name + ">1</" + f.name + ">)");
    }
  }

  void pattern(const FRAME& f) {
    std::string v = trimmed(decoded(f.text));
    // Measured after decoding and trimming, so "&amp;" counts as one character. A pattern that is
    // too long is left out of the list, which keeps the places of the others in step with the
    // wrapper's.
    if (v.size() > MAX_PATTERN) {
      add(f.line, "the pattern is " + std::to_string(v.size()) + " characters, more than the " + std::to_string(MAX_PATTERN) +
                      " the wrapper reads: it is dropped and reported as an unexpected tag");
      return;
    }
    out_.patterns.push_back(LINT_PATTERN{f.line, v});
  }

  void finish() {
    // Broken frames skip their value checks in close(), so a pattern cut off by the end of the
    // file is not listed.
    while (stack_.size() > 1) {
      FRAME& f = stack_.back();
      if (!f.quiet) add(f.line, "<" + f.name + "> is never closed: the file ends inside it, and the wrapper refuses the job");
      f.broken = true;
      pop();
    }
    if (!root_seen_) add(line_, "no <job_desc> element: the wrapper refuses the job");
  }
};

}  // namespace

void lint_job_text(const std::string& text, JOB_LINT& out) {
  // Clears results from an earlier call, so a JOB_LINT can be used again.
  out = JOB_LINT();
  std::string encoding = foreign_text_encoding(text);
  if (!encoding.empty()) {  // read byte by byte it is noise: one finding says it all
    out.findings.push_back(LINT_FINDING{1, "the file is saved as " + encoding +
                                               ": the wrapper reads UTF-8 only and refuses the job (save it as UTF-8)"});
    return;
  }
  LINTER(out).run(text);
}
